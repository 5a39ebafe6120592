// Minimal loopback TCP sockets over BSD sockets and Winsock, for the test
// servers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::testsupport::net {

#ifdef _WIN32
using Socket = uintptr_t;
#else
using Socket = int;
#endif
inline constexpr Socket kNoSocket = static_cast<Socket>(-1);

// Listens on 127.0.0.1 at port (0 picks a free one).
Result<Socket> Listen(int port = 0);
int LocalPort(Socket s);
// Waits up to timeoutMs for a connection; kNoSocket on time-out or error.
Socket Accept(Socket listener, int timeoutMs);
Result<Socket> Connect(int port);
// Sends everything; false when the peer is gone.
bool SendAll(Socket s, std::string_view data);
// Receives up to n bytes: >0 bytes, 0 on orderly close, <0 on error.
long Recv(Socket s, char* buf, size_t n);
// Waits until s is readable (or closed) for at most timeoutMs; true if so.
bool WaitReadable(Socket s, int timeoutMs);
void Shutdown(Socket s);
void Close(Socket s);

}  // namespace hm::testsupport::net
