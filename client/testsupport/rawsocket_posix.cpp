/*
 * Implements the loopback sockets with BSD calls, carrying the file descriptor inside the wider
 * Handle. The functions that make sockets return kInvalid on failure and close a half-made
 * descriptor first; on success the caller owns the handle and ends it with close().
 */
#include "rawsocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rawsocket {

namespace {

int fdOf(Handle socket) {
    return static_cast<int>(socket);
}

}  // namespace

Handle connectLoopback(std::uint16_t port, bool ipv6) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return kInvalid;
    int rc;
    if (ipv6) {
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
        return kInvalid;
    }
    return fd;
}

Handle listenLoopback(std::uint16_t* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return kInvalid;
    // The port stays zero, so bind picks a free one. getsockname then overwrites this structure
    // with the real address, from which the port is read in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return kInvalid;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

Handle accept(Handle listener) {
    const int fd = ::accept(fdOf(listener), nullptr, nullptr);
    return fd < 0 ? kInvalid : fd;
}

long send(Handle socket, const char* data, std::size_t size) {
    // MSG_NOSIGNAL turns a write to a closed connection into a -1 result; the default signal would
    // end the test process.
    return static_cast<long>(::send(fdOf(socket), data, size, MSG_NOSIGNAL));
}

long receive(Handle socket, char* buffer, std::size_t size) {
    return static_cast<long>(::recv(fdOf(socket), buffer, size, 0));
}

bool waitReadable(Handle socket, int timeoutMs) {
    pollfd p{fdOf(socket), POLLIN, 0};
    // A hang-up or socket error also makes poll return a positive count, so true promises only
    // that receive() will not block. A timeout gives 0 and a failed poll -1, both false.
    return ::poll(&p, 1, timeoutMs) > 0;
}

// The peer reads end of file after the data already sent, while this side can still receive.
void shutdownWrite(Handle socket) {
    ::shutdown(fdOf(socket), SHUT_WR);
}

void shutdownBoth(Handle socket) {
    ::shutdown(fdOf(socket), SHUT_RDWR);
}

void close(Handle socket) {
    ::close(fdOf(socket));
}

}  // namespace rawsocket
