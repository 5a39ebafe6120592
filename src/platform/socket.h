// Plain TCP sockets (BSD sockets or Winsock) for small loopback servers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

class TcpConn {
 public:
  explicit TcpConn(intptr_t fd) : fd_(fd) {}
  // Connects to ip:port.
  static Result<std::unique_ptr<TcpConn>> Connect(std::string_view ip, uint16_t port);
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  // Reads what is available (at least one byte); 0 at the end of the stream.
  // Reads and writes give up after the given time.
  Result<size_t> Read(char* buf, size_t n);
  Error WriteAll(std::string_view data);
  void SetTimeout(std::chrono::milliseconds t);
  // Waits up to t until Read would not block (data, the end of the stream or
  // an error); true if so.
  bool WaitReadable(std::chrono::milliseconds t);
  // Ends both directions, waking a thread blocked in Read.
  void Shutdown();
  // The system's socket, for a library that reads and writes it itself (TLS).
  intptr_t Handle() const { return fd_; }

 private:
  intptr_t fd_;
  // Windows waits for data in slices rather than in recv, which Wine neither
  // times out nor wakes on shutdown.
  std::chrono::milliseconds timeout_{0};
  std::atomic<bool> shut_{false};
};

class TcpListener {
 public:
  // Binds ip:port (port 0: an ephemeral port) and listens with room for
  // backlog connections not yet accepted.
  static Result<std::unique_ptr<TcpListener>> Listen(std::string_view ip, uint16_t port,
                                                     int backlog = 64);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  uint16_t Port() const { return port_; }
  // Waits up to timeout for a connection; a null connection on time-out.
  // Accepted connections send small writes at once (no Nagle delay): a
  // response head and its body go out without waiting for an acknowledgement.
  Result<std::unique_ptr<TcpConn>> Accept(std::chrono::milliseconds timeout);

 private:
  TcpListener(intptr_t fd, uint16_t port) : fd_(fd), port_(port) {}
  intptr_t fd_;
  uint16_t port_;
};

// What one connection attempt met.
enum class ConnectOutcome { Connected, Refused, Unreachable, TimedOut };

// Tries a TCP connection to ip:port (IPv4 or IPv6) and closes it at once;
// gives up after timeout or when ctx ends (TimedOut). For the diagnosis of a
// failed transfer.
ConnectOutcome ProbeConnect(const Context& ctx, std::string_view ip, uint16_t port,
                            std::chrono::milliseconds timeout);

// Makes StopSignalled true on SIGINT or SIGTERM (Ctrl-C or a console close on
// Windows) instead of ending the process.
void WatchStopSignals();
bool StopSignalled();

}  // namespace hm::platform
