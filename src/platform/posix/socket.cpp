#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <new>
#include <string>

#include "base/format.h"
#include "base/oserror.h"

namespace hm::platform {
namespace {

// Reads errno, so it must run before any call that could change it; Listen builds its error before
// closing the descriptor for that reason.
Error sysError(const char* op) {
  return Errorf("%s: %w", op, MakeError(SysError{errno, false}));
}

std::atomic<bool> gStop{false};

void onStopSignal(int) {
  gStop = true;
}

}  // namespace

TcpConn::~TcpConn() {
  close(static_cast<int>(fd_));
}

Result<std::unique_ptr<TcpConn>> TcpConn::Connect(std::string_view ip, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, std::string(ip).c_str(), &addr.sin_addr) != 1)
    return Errorf("connect: bad address %q", ip);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError("socket");
  // Takes ownership before connecting, so a failed connect closes the descriptor too.
  auto conn = std::make_unique<TcpConn>(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return sysError("connect");
  return conn;
}

// A result of 0 for a non-empty buffer means the peer has closed its side. A timeout set by
// SetTimeout comes back as an error.
Result<size_t> TcpConn::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = recv(static_cast<int>(fd_), buf, n, 0);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return sysError("recv");
  }
}

Error TcpConn::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE that would end the
    // process.
    ssize_t r = send(static_cast<int>(fd_), data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return sysError("send");
    }
    data.remove_prefix(static_cast<size_t>(r));
  }
  return Error();
}

// Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero means no
// timeout.
void TcpConn::SetTimeout(std::chrono::milliseconds t) {
  timeval tv{static_cast<time_t>(t.count() / 1000),
             static_cast<suseconds_t>(t.count() % 1000 * 1000)};
  setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(static_cast<int>(fd_), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool TcpConn::WaitReadable(std::chrono::milliseconds t) {
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  return poll(&p, 1, static_cast<int>(t.count())) > 0;
}

// Ends both directions but keeps the descriptor open, which wakes a blocked Read; the destructor
// still closes it.
void TcpConn::Shutdown() {
  shutdown(static_cast<int>(fd_), SHUT_RDWR);
}

Result<std::unique_ptr<TcpListener>> TcpListener::Listen(std::string_view ip, uint16_t port,
                                                         int backlog) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (inet_pton(AF_INET, std::string(ip).c_str(), &addr.sin_addr) != 1) {
    close(fd);
    return Errorf("listen: bad address %q", ip);
  }
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Error err = sysError("listen");
    close(fd);
    return err;
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, ntohs(addr.sin_port)));
}

TcpListener::~TcpListener() {
  close(static_cast<int>(fd_));
}

Result<std::unique_ptr<TcpConn>> TcpListener::Accept(std::chrono::milliseconds timeout) {
  pollfd p{static_cast<int>(fd_), POLLIN, 0};
  int r = poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0 && errno != EINTR) return sysError("poll");
  if (r <= 0) return std::unique_ptr<TcpConn>();
  int fd = accept4(static_cast<int>(fd_), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
      return std::unique_ptr<TcpConn>();
    return sysError("accept");
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  try {
    return std::make_unique<TcpConn>(fd);
  } catch (const std::bad_alloc&) {
    close(fd);  // out of memory: the peer sees its connection closed, nothing leaks
    return std::unique_ptr<TcpConn>();
  }
}

namespace {

// ip as a socket address of its family; false for something else.
bool socketAddress(std::string_view ip, uint16_t port, sockaddr_storage& out, socklen_t& len) {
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

ConnectOutcome outcomeOf(int err) {
  if (err == 0) return ConnectOutcome::Connected;
  if (err == ECONNREFUSED) return ConnectOutcome::Refused;
  if (err == ETIMEDOUT) return ConnectOutcome::TimedOut;
  return ConnectOutcome::Unreachable;
}

}  // namespace

ConnectOutcome ProbeConnect(const Context& ctx, std::string_view ip, uint16_t port,
                            std::chrono::milliseconds timeout) {
  sockaddr_storage addr;
  socklen_t len = 0;
  if (!socketAddress(ip, port, addr, len)) return ConnectOutcome::Unreachable;
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ConnectOutcome::Unreachable;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return ConnectOutcome::Connected;
  if (errno != EINPROGRESS) return outcomeOf(errno);
  const auto until = Clock::now() + timeout;
  while (!ctx.Done() && Clock::now() < until) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    int err = 0;
    socklen_t n = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n);
    return outcomeOf(err);
  }
  return ConnectOutcome::TimedOut;
}

// A stop signal also interrupts poll in the thread that receives it, so Accept returns there
// early.
void WatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool StopSignalled() {
  return gStop;
}

}  // namespace hm::platform
