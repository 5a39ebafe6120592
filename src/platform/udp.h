// A UDP socket connected to one peer, with deadlines, over BSD sockets or Winsock.
#pragma once

#include <cstddef>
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

}  // namespace hm::platform
