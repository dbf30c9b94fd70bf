/*
 * Implements the loopback sockets with Winsock, converting between SOCKET and Handle at each call.
 * Connecting and listening start Winsock before they make a socket; the other functions take a
 * handle that came from one of these or from accept(), so they need no start of their own.
 */
#include "rawsocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace rawsocket {

namespace {

SOCKET socketOf(Handle socket) {
    return static_cast<SOCKET>(socket);
}

// Winsock counts its users: each socket made here takes a reference, which the test's
// process gives back when it ends.
bool startWinsock() {
    WSADATA data;
    // Asks for Winsock 2.2; the call returns zero on success.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// SOCKET is unsigned, so failure cannot be tested as a negative value; it is compared with
// INVALID_SOCKET and mapped to kInvalid.
Handle handleOf(SOCKET socket) {
    return socket == INVALID_SOCKET ? kInvalid : static_cast<Handle>(socket);
}

}  // namespace

Handle connectLoopback(std::uint16_t port, bool ipv6) {
    // Must come first: socket() fails in a process where Winsock has not been started.
    if (!startWinsock())
        return kInvalid;
    const SOCKET s = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return kInvalid;
    int rc;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The socket is closed here because the caller gets only kInvalid and could not close it.
    if (rc != 0) {
        ::closesocket(s);
        return kInvalid;
    }
    return handleOf(s);
}

Handle listenLoopback(std::uint16_t* port) {
    if (!startWinsock())
        return kInvalid;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return kInvalid;
    // With the port left at zero, bind chooses a free one, and getsockname writes it back into
    // this structure for the caller.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s, 16) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        return kInvalid;
    }
    *port = ntohs(address.sin_port);
    return handleOf(s);
}

Handle accept(Handle listener) {
    return handleOf(::accept(socketOf(listener), nullptr, nullptr));
}

long send(Handle socket, const char* data, std::size_t size) {
    // Winsock takes the length as an int, hence the cast. No flag against signals is needed, as
    // Windows has no SIGPIPE.
    return ::send(socketOf(socket), data, static_cast<int>(size), 0);
}

long receive(Handle socket, char* buffer, std::size_t size) {
    return ::recv(socketOf(socket), buffer, static_cast<int>(size), 0);
}

bool waitReadable(Handle socket, int timeoutMs) {
    WSAPOLLFD p{socketOf(socket), POLLRDNORM, 0};
    // The count is positive for readable data and also for a hang-up or error, which WSAPoll
    // reports unasked; a timeout gives 0, a failure a negative value.
    return WSAPoll(&p, 1, timeoutMs) > 0;
}

// Ends only the sending direction, so an answer can still be received.
void shutdownWrite(Handle socket) {
    ::shutdown(socketOf(socket), SD_SEND);
}

void shutdownBoth(Handle socket) {
    ::shutdown(socketOf(socket), SD_BOTH);
}

// A SOCKET is no C runtime file descriptor, so it needs closesocket.
void close(Handle socket) {
    ::closesocket(socketOf(socket));
}

}  // namespace rawsocket
