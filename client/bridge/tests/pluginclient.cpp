#include "pluginclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace plugin {

Reply exchange(quint16 port, const Call& call) {
    using Clock = std::chrono::steady_clock;
    std::this_thread::sleep_for(call.delayBeforeConnect);
    Reply reply;
    const int fd = ::socket(call.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return reply;
    int rc;
    if (call.ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0) {
        ::close(fd);
        return reply;
    }
    reply.connected = true;
    const auto start = Clock::now();
    for (const std::string& segment : call.segments) {
        std::this_thread::sleep_for(call.pause);
        size_t sent = 0;
        while (sent < segment.size()) {
            const ssize_t n =
                ::send(fd, segment.data() + sent, segment.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;  // the server may close on an oversized request
            sent += static_cast<size_t>(n);
        }
    }
    if (call.halfClose)
        ::shutdown(fd, SHUT_WR);
    if (call.closeAfterSending) {
        ::close(fd);
        return reply;
    }
    // Generous: the suite runs on loaded machines.
    const auto deadline = start + std::chrono::seconds(30);
    char buffer[65536];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            reply.answer.append(buffer, static_cast<size_t>(n));
            continue;
        }
        reply.closedByServer = true;  // orderly close (0) or reset (-1)
        break;
    }
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ::close(fd);
    return reply;
}

std::vector<Reply> serve(quint16 port, const std::vector<Call>& calls) {
    std::vector<std::future<Reply>> pending;
    for (const Call& call : calls) {
        pending.push_back(
            std::async(std::launch::async, [port, call] { return exchange(port, call); }));
    }
    std::vector<Reply> replies;
    for (auto& future : pending)
        replies.push_back(waitServing(std::move(future)));
    return replies;
}

}  // namespace plugin
