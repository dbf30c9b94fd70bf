#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

// A plugin as the bridge sees it: blocking sockets on a thread of their own, so the
// test thread can keep turning the event loop that serves them.
namespace plugin {

struct Reply {
    bool connected = false;
    std::string answer;  // everything read until the server closed
    bool closedByServer = false;
    std::chrono::milliseconds elapsed{0};  // from connecting to the close
};

struct Call {
    std::vector<std::string> segments;   // sent one after another
    std::chrono::milliseconds pause{0};  // between segments (and before the first one)
    std::chrono::milliseconds delayBeforeConnect{0};
    bool ipv6 = false;
    // Shuts the sending side once the request is out: the bridge then knows that no more comes.
    bool halfClose = false;
    // close() once the request is out, without waiting for an answer.
    bool closeAfterSending = false;
};

Reply exchange(quint16 port, const Call& call);

// Runs the calls on threads while the event loop serves them; returns their replies in order.
std::vector<Reply> serve(quint16 port, const std::vector<Call>& calls);

inline Reply ask(quint16 port, const std::string& request) {
    return serve(port, {Call{{request}}}).front();
}

// Turns the event loop until fn's future is ready.
template <typename T>
T waitServing(std::future<T> future) {
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return future.get();
}

}  // namespace plugin
