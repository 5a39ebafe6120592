/*
 * Gives tests blocking IPv4 loopback sockets behind one interface on Winsock and BSD sockets;
 * small helpers absorb the differences in start-up, error codes and polling. A server calls
 * Listen, asks LocalPort which port it got when it passed 0, then uses Accept, Recv and SendAll; a
 * client begins with Connect. Sockets are plain values without an owner, so whoever receives one
 * must pass it to Close.
 */
#include "support/net.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/winsock.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>

#include "base/format.h"

namespace hm::testsupport::net {
namespace {

#ifdef _WIN32
void startup() {
  platform::StartWinsock();
}
int lastError() {
  return WSAGetLastError();
}
int pollOne(Socket s, int timeoutMs) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeoutMs);
}
#else
void startup() {}
int lastError() {
  return errno;
}
int pollOne(Socket s, int timeoutMs) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, timeoutMs);
}
#endif

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

Result<Socket> Listen(int port) {
  startup();
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return Errorf("socket: error %d", lastError());
#ifndef _WIN32
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  // On Windows the same option would let two sockets share a port, so it is left out there.
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in a = loopback(port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
    // Read before Close, which can overwrite the last error.
    int code = lastError();
    Close(s);
    return Errorf("listen on port %d: error %d", port, code);
  }
  return s;
}

int LocalPort(Socket s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

Socket Accept(Socket listener, int timeoutMs) {
  // Polling first bounds the wait, which accept alone would not; 0 (time-out) and negative (error)
  // end the same way.
  if (pollOne(listener, timeoutMs) <= 0) return kNoSocket;
  Socket c = ::accept(listener, nullptr, nullptr);
  if (c != kNoSocket) {
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  return c;
}

Result<Socket> Connect(int port) {
  startup();
  Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoSocket) return Errorf("socket: error %d", lastError());
  sockaddr_in a = loopback(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int code = lastError();
    Close(s);
    return Errorf("connect to port %d: error %d", port, code);
  }
  return s;
}

bool SendAll(Socket s, std::string_view data) {
  // send may take part of the data: if it accepts 4 of 10 bytes, the next round sends the
  // remaining 6.
  while (!data.empty()) {
#ifdef _WIN32
    int n = ::send(s, data.data(), static_cast<int>(data.size()), 0);
#else
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
#endif
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long Recv(Socket s, char* buf, size_t n) {
  return ::recv(s, buf, static_cast<int>(n), 0);
}

bool WaitReadable(Socket s, int timeoutMs) {
  return pollOne(s, timeoutMs) > 0;
}

void Shutdown(Socket s) {
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

void Close(Socket s) {
  if (s == kNoSocket) return;
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

}  // namespace hm::testsupport::net
