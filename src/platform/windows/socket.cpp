/*
 * Provides TCP connections, a listener, a connect probe and a console stop flag over Winsock.
 * Connect, Listen and ProbeConnect start Winsock before they create a socket, and the connection
 * and listener objects own their socket and close it on destruction. Reads wait by polling, so
 * they notice a shutdown or a deadline rather than sit in recv. The probe stands apart: it answers
 * with an outcome instead of an error and keeps no socket.
 */
#include "platform/socket.h"
#include "platform/windows/winsock.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <new>
#include <string>

#include "base/format.h"
#include "base/oserror.h"

namespace hm::platform {
namespace {

// Reads Winsock's last error, so it must run straight after the failed call; a cleanup call such
// as closesocket could replace the code.
Error sysError(const char* op) {
  return Errorf("%s: %w", op, MakeError(SysError{WSAGetLastError(), true}));
}

SOCKET sock(intptr_t fd) {
  return static_cast<SOCKET>(fd);
}

// Written on the console handler's thread and read from others, hence atomic.
std::atomic<bool> gStop{false};

// Windows runs this on a thread of its own. TRUE marks the event as handled, so the default
// handler does not end the process on Ctrl+C.
BOOL WINAPI onConsoleEvent(DWORD) {
  gStop = true;
  return TRUE;
}

}  // namespace

TcpConn::~TcpConn() {
  closesocket(sock(fd_));
}

Result<std::unique_ptr<TcpConn>> TcpConn::Connect(std::string_view ip, uint16_t port) {
  if (!StartWinsock()) return NewError("connect: winsock did not start");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton takes a numeric address, so a host name ends here as a bad address. The copy into a
  // string supplies the closing null that a string_view may lack.
  if (inet_pton(AF_INET, std::string(ip).c_str(), &addr.sin_addr) != 1)
    return Errorf("connect: bad address %q", ip);
  // The flag keeps child processes from inheriting the socket, which would hold the connection
  // open after this side closes it.
  SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return sysError("socket");
  // The object owns the socket before connect is tried, so a failure closes it. The error is built
  // before conn is destroyed and keeps connect's code.
  auto conn = std::make_unique<TcpConn>(static_cast<intptr_t>(fd));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return sysError("connect");
  return conn;
}

// Waits in slices of 100 ms, so a Shutdown or the deadline is noticed within about that time. The
// result is 0 both after Shutdown and when the peer has closed its side. With a timeout of zero or
// less the loop has no deadline.
Result<size_t> TcpConn::Read(char* buf, size_t n) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + timeout_;
  for (;;) {
    if (shut_) return size_t{0};
    WSAPOLLFD p{sock(fd_), POLLRDNORM, 0};
    int ready = WSAPoll(&p, 1, 100);
    if (ready < 0) return sysError("poll");
    if (ready > 0) break;
    if (timeout_.count() > 0 && steady_clock::now() >= deadline) {
      // A poll that runs out of time sets no error code, so it is set by hand for sysError to pick
      // up.
      WSASetLastError(WSAETIMEDOUT);
      return sysError("recv");
    }
  }
  int r = recv(sock(fd_), buf, static_cast<int>(n), 0);
  if (r < 0) return sysError("recv");
  return static_cast<size_t>(r);
}

// send may take just part of the data: of 1000 bytes it may accept 600, and the next round offers
// the remaining 400. Empty data succeeds without a call.
Error TcpConn::WriteAll(std::string_view data) {
  while (!data.empty()) {
    int r = send(sock(fd_), data.data(), static_cast<int>(data.size()), 0);
    if (r < 0) return sysError("send");
    data.remove_prefix(static_cast<size_t>(r));
  }
  return Error();
}

void TcpConn::SetTimeout(std::chrono::milliseconds t) {
  timeout_ = t;
  // Windows takes both socket timeouts as a DWORD of milliseconds, where 0 means no limit. Read
  // also applies timeout_ in its poll loop, while WriteAll relies on the socket option.
  DWORD ms = static_cast<DWORD>(t.count());
  setsockopt(sock(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  setsockopt(sock(fd_), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// False covers both silence and a failed poll. True may also mean that the peer closed the
// connection, which the next Read then reports.
bool TcpConn::WaitReadable(std::chrono::milliseconds t) {
  WSAPOLLFD p{sock(fd_), POLLRDNORM, 0};
  return WSAPoll(&p, 1, static_cast<INT>(t.count())) > 0;
}

void TcpConn::Shutdown() {
  // Set before the shutdown call, so a Read that is polling finds it on its next round. The handle
  // stays open until the destructor and cannot be reused for another socket in the meantime.
  shut_ = true;
  shutdown(sock(fd_), SD_BOTH);
}

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view ip, uint16_t port,
                                                         int backlog) {
  if (!StartWinsock()) return NewError("listen: winsock did not start");
  SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return sysError("socket");
  // Has to be set before bind. It stops another socket from binding the same address and port,
  // even with SO_REUSEADDR.
  BOOL exclusive = TRUE;
  setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, std::string(ip).c_str(), &addr.sin_addr) != 1) {
    closesocket(fd);
    return Errorf("listen: bad address %q", ip);
  }
  int len = sizeof addr;
  // With port 0 the system picks a free port; getsockname writes it back into addr, and the
  // listener is built with that number.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Built before closesocket, which could replace the error code.
    Error err = sysError("listen");
    closesocket(fd);
    return err;
  }
  return std::unique_ptr<TcpListener>(
      new TcpListener(static_cast<intptr_t>(fd), ntohs(addr.sin_port)));
}

TcpListener::~TcpListener() {
  closesocket(sock(fd_));
}

// A null connection without an error means there is nothing to serve this time: the wait ran out,
// accept failed or memory ran short. Callers must test for null and may call again. A failed poll
// is an error.
Result<std::unique_ptr<TcpConn>> TcpListener::Accept(std::chrono::milliseconds timeout) {
  WSAPOLLFD p{sock(fd_), POLLRDNORM, 0};
  int r = WSAPoll(&p, 1, static_cast<INT>(timeout.count()));
  if (r < 0) return sysError("poll");
  if (r == 0) return std::unique_ptr<TcpConn>();
  SOCKET fd = accept(sock(fd_), nullptr, nullptr);
  if (fd == INVALID_SOCKET) return std::unique_ptr<TcpConn>();
  // Turns off Nagle's algorithm, so small writes go out without waiting for earlier data to be
  // acknowledged.
  BOOL one = TRUE;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  try {
    return std::make_unique<TcpConn>(static_cast<intptr_t>(fd));
  } catch (const std::bad_alloc&) {
    closesocket(fd);  // out of memory: the peer sees its connection closed, nothing leaks
    return std::unique_ptr<TcpConn>();
  }
}

namespace {

// Tries the text as IPv4, then as IPv6, and sets family, port and length to match. v4 and v6 are
// two views of the same zeroed storage. On false, len is left as it was.
bool socketAddress(std::string_view ip, uint16_t port, sockaddr_storage& out, int& len) {
  std::string text(ip);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  out = {};
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof *v6;
    return true;
  }
  return false;
}

// Errors without an outcome of their own, such as a missing route, count as Unreachable.
ConnectOutcome outcomeOf(int err) {
  if (err == 0) return ConnectOutcome::Connected;
  if (err == WSAECONNREFUSED) return ConnectOutcome::Refused;
  if (err == WSAETIMEDOUT) return ConnectOutcome::TimedOut;
  return ConnectOutcome::Unreachable;
}

}  // namespace

// Makes one connection attempt and sends no data over it. A cancelled context ends as TimedOut, so
// callers that care must ask ctx themselves.
ConnectOutcome ProbeConnect(const Context& ctx, std::string_view ip, uint16_t port,
                            std::chrono::milliseconds timeout) {
  if (!StartWinsock()) return ConnectOutcome::Unreachable;
  sockaddr_storage addr;
  int len = 0;
  if (!socketAddress(ip, port, addr, len)) return ConnectOutcome::Unreachable;
  SOCKET fd =
      WSASocketW(addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return ConnectOutcome::Unreachable;
  // Closes the socket on whichever return below is taken.
  struct Closer {
    SOCKET fd;
    ~Closer() { closesocket(fd); }
  } closer{fd};
  // Non-blocking mode makes connect return at once with WSAEWOULDBLOCK, so the loop can keep to
  // timeout and ctx instead of the system's own connect limit.
  u_long nonBlocking = 1;
  ioctlsocket(fd, FIONBIO, &nonBlocking);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return ConnectOutcome::Connected;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return outcomeOf(WSAGetLastError());
  const auto until = Clock::now() + timeout;
  while (!ctx.Done() && Clock::now() < until) {
    // select overwrites the sets, so they are rebuilt in the loop. Windows reports a finished
    // connect as writable and a failed one in the exception set, so both are watched.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(fd, &writable);
    FD_SET(fd, &failed);
    // 20 ms, which bounds how late a cancellation is noticed.
    timeval tv{0, 20000};
    if (select(0, nullptr, &writable, &failed, &tv) <= 0) continue;
    int err = 0;
    int n = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &n);
    // An error code of 0 on a failed socket would map to Connected, so it is turned into a
    // refusal.
    return outcomeOf(FD_ISSET(fd, &failed) && err == 0 ? WSAECONNREFUSED : err);
  }
  return ConnectOutcome::TimedOut;
}

// After this call Ctrl+C sets the stop flag instead of ending the process, so the program has to
// ask StopSignalled and leave by itself.
void WatchStopSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool StopSignalled() {
  return gStop;
}

}  // namespace hm::platform
