#pragma once

#include <cstddef>
#include <cstdint>

// Blocking TCP sockets on the loopback interface, for test peers that must misbehave at the
// byte level (half-closed requests, answers cut short) where no library peer would. One small
// file per system implements it: BSD sockets, or Winsock.
namespace rawsocket {

using Handle = std::intptr_t;
inline constexpr Handle kInvalid = -1;

// A socket connected to the loopback address (::1 when ipv6) at port, or kInvalid.
Handle connectLoopback(std::uint16_t port, bool ipv6);
// A socket listening on 127.0.0.1 at a free port, which *port receives; kInvalid on failure.
Handle listenLoopback(std::uint16_t* port);
// The next connection, or kInvalid once the listener is shut down.
Handle accept(Handle listener);

// Bytes sent or received; 0 or less when the peer has gone (never a SIGPIPE).
long send(Handle socket, const char* data, std::size_t size);
long receive(Handle socket, char* buffer, std::size_t size);
// Something can be read (or the peer has closed) within timeoutMs.
bool waitReadable(Handle socket, int timeoutMs);

void shutdownWrite(Handle socket);
void shutdownBoth(Handle socket);
void close(Handle socket);

}  // namespace rawsocket
