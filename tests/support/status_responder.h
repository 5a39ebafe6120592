// A fake game-server status responder: answers the 14-byte UDP ping with the
// players, the maximum and the name, on 127.0.0.1 or ::1. Tests can replace the
// answer with any datagrams (late, foreign, malformed) or with silence.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/udp.h"

namespace hm::testsupport {

class StatusResponder {
 public:
  struct Status {
    int players = 7;
    int maxPlayers = 100;
    std::string name = "Hollowmarch";
  };
  // Datagrams to send back for one request (in order); empty means silence.
  using Answer = std::function<std::vector<std::string>(std::string_view request)>;

  StatusResponder() = default;
  ~StatusResponder();
  StatusResponder(const StatusResponder&) = delete;
  StatusResponder& operator=(const StatusResponder&) = delete;

  // Listens on loopback (::1 when ipv6) at port (0: any free port).
  Error Start(bool ipv6 = false, int port = 0);
  void Stop();
  int Port() const { return port_; }

  void SetStatus(Status s);
  void SetAnswer(Answer a);
  void SetDelay(std::chrono::milliseconds d);
  int Requests() const { return requests_.load(); }

  // The well-formed reply to a request with that nonce (its bytes 10..13).
  static std::string Reply(std::string_view nonceBytes, int players, int maxPlayers,
                           std::string_view name);
  // The nonce bytes of a request, or "" when it is not a ping request.
  static std::string NonceOf(std::string_view request);

 private:
  void loop();

  platform::UDPListener socket_;
  bool running_ = false;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
  mutable std::mutex mu_;
  Status status_;
  Answer answer_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace hm::testsupport
