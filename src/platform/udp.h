// A UDP socket connected to one peer, with deadlines, over BSD sockets or Winsock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

class UDPConn {
 public:
  UDPConn() = default;
  ~UDPConn();
  UDPConn(UDPConn&& other) noexcept;
  UDPConn& operator=(UDPConn&& other) noexcept;
  UDPConn(const UDPConn&) = delete;
  UDPConn& operator=(const UDPConn&) = delete;

  // Connects to "host:port" or "[ipv6]:port", resolving the host under ctx for
  // at most `timeout`. Only the peer's datagrams are received afterwards.
  static Result<UDPConn> Dial(const Context& ctx, std::string_view address, Duration timeout);

  Error Send(std::string_view datagram);
  // One datagram (cut to `cap` bytes). Fails with "i/o timeout" at the
  // deadline, or with ctx's error when ctx ends first.
  Result<size_t> Recv(const Context& ctx, char* buf, size_t cap, Clock::time_point deadline);
  void Close();

 private:
  intptr_t fd_ = -1;
};

// A UDP socket bound to a local address that answers whoever writes to it.
class UDPListener {
 public:
  // Where a datagram came from (the system's address record).
  struct Peer {
    std::string address;
  };

  UDPListener() = default;
  ~UDPListener();
  UDPListener(UDPListener&& other) noexcept;
  UDPListener& operator=(UDPListener&& other) noexcept;
  UDPListener(const UDPListener&) = delete;
  UDPListener& operator=(const UDPListener&) = delete;

  // Binds ip:port (an IPv4 or IPv6 literal; port 0: any free port).
  static Result<UDPListener> Listen(std::string_view ip, uint16_t port);
  uint16_t Port() const { return port_; }

  // Waits up to `wait` for one datagram (cut to `cap` bytes): its size, or
  // nothing when none came.
  Result<std::optional<size_t>> RecvFrom(char* buf, size_t cap, std::chrono::milliseconds wait,
                                         Peer& from);
  Error SendTo(const Peer& to, std::string_view datagram);

 private:
  intptr_t fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace hm::platform
