/*
 * Plays the plugin's side of a connection with blocking sockets: exchange connects, sends the
 * segments and reads until the server closes or 30 seconds have passed since connecting. serve
 * runs one exchange per thread and turns the event loop on the calling thread meanwhile. Calling
 * exchange directly on the thread that serves the port would block the very loop that has to
 * answer it.
 */
#include "pluginclient.h"

#include <thread>

#include "rawsocket.h"

namespace plugin {

Reply exchange(quint16 port, const Call& call) {
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(call.delayBeforeConnect);
    Reply reply;
    const rawsocket::Handle socket = rawsocket::connectLoopback(port, call.ipv6);
    if (socket == rawsocket::kInvalid)
        return reply;
    reply.connected = true;
    // Taken after connecting, so elapsed leaves out delayBeforeConnect but includes the pauses
    // between segments.
    const auto start = Clock::now();
    for (const std::string& segment : call.segments) {
        std::this_thread::sleep_for(call.pause);
        size_t sent = 0;
        while (sent < segment.size()) {
            const long n = rawsocket::send(socket, segment.data() + sent, segment.size() - sent);
            if (n <= 0)
                break;  // the server may close on an oversized request
            sent += static_cast<size_t>(n);
        }
    }
    if (call.halfClose)
        rawsocket::shutdownWrite(socket);
    if (call.closeAfterSending) {
        rawsocket::close(socket);
        return reply;
    }
    // Generous: the suite runs on loaded machines.
    const auto deadline = start + std::chrono::seconds(30);
    char buffer[65536];
    while (Clock::now() < deadline) {
        if (!rawsocket::waitReadable(socket, 100))
            continue;
        const long n = rawsocket::receive(socket, buffer, sizeof buffer);
        if (n > 0) {
            reply.answer.append(buffer, static_cast<size_t>(n));
            continue;
        }
        reply.closedByServer = true;  // orderly close (0) or reset (-1)
        break;
    }
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    rawsocket::close(socket);
    return reply;
}

std::vector<Reply> serve(quint16 port, const std::vector<Call>& calls) {
    std::vector<std::future<Reply>> pending;
    for (const Call& call : calls) {
        // Without std::launch::async the call could be deferred; its future would then never
        // report ready and waitServing would loop for good. The lambda copies call, so the thread
        // does not depend on the caller's vector.
        pending.push_back(
            std::async(std::launch::async, [port, call] { return exchange(port, call); }));
    }
    std::vector<Reply> replies;
    for (auto& future : pending)
        replies.push_back(waitServing(std::move(future)));
    return replies;
}

}  // namespace plugin
