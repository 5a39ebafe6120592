// Loopback peers that fail the way a player's network does: a proxy that asks
// for a password, and a port that never answers a connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/socket.h"

namespace hm::testsupport {

// An HTTP proxy on 127.0.0.1 that answers every request, CONNECT or not,
// with "407 Proxy Authentication Required".
class PasswordProxy {
 public:
  static Result<std::unique_ptr<PasswordProxy>> Start();
  ~PasswordProxy();
  // "http://127.0.0.1:PORT", for http_proxy and https_proxy.
  std::string URL() const;
  int Requests() const { return requests_; }

 private:
  PasswordProxy() = default;
  void serve();
  std::unique_ptr<platform::TcpListener> listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// A port on 127.0.0.1 whose queue of connections is full: the system drops
// every further attempt without an answer, as a firewall that drops does.
class SilentPort {
 public:
  static Result<std::unique_ptr<SilentPort>> Open();
  int Port() const { return listener_->Port(); }

 private:
  SilentPort() = default;
  std::unique_ptr<platform::TcpListener> listener_;
  std::vector<std::unique_ptr<platform::TcpConn>> queued_;
};

}  // namespace hm::testsupport
