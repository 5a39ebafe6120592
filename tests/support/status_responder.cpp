/*
 * Answers UDP status pings on loopback from one background thread. Start binds the socket before
 * it launches the loop, so Port is valid when it returns; Stop raises stopping_ and joins the
 * thread before it replaces the socket the loop reads from. Status, answer and delay are shared
 * under mu_, so tests may change them while the loop runs.
 */
#include "support/status_responder.h"

#include "base/format.h"

namespace hm::testsupport {

StatusResponder::~StatusResponder() {
  Stop();
}

std::string StatusResponder::NonceOf(std::string_view req) {
  // The explicit length 10 is needed because the literal contains zero bytes, where a plain
  // conversion would stop. The nonce is the remaining 14 - 10 = 4 bytes.
  if (req.size() != 14 || req.substr(0, 10) != std::string_view("\x08\x00\x00\x06march0", 10))
    return "";
  return std::string(req.substr(10, 4));
}

std::string StatusResponder::Reply(std::string_view nonce, int players, int maxPlayers,
                                   std::string_view name) {
  std::string r("\x09\x00\x00", 3);
  r += nonce;
  // Low byte first: 300 (0x012c) is sent as 2c 01.
  for (int v : {players, maxPlayers}) {
    r += static_cast<char>(v & 0xff);
    r += static_cast<char>((v >> 8) & 0xff);
  }
  r += static_cast<char>(name.size());
  r += name;
  return r;
}

Error StatusResponder::Start(bool ipv6, int port) {
  auto socket =
      platform::UDPListener::Listen(ipv6 ? "::1" : "127.0.0.1", static_cast<uint16_t>(port));
  if (!socket) return Errorf("status responder: %w", socket.error());
  socket_ = std::move(*socket);
  port_ = socket_.Port();
  running_ = true;
  thread_ = std::thread([this] { loop(); });
  return {};
}

void StatusResponder::Stop() {
  if (!running_) return;
  stopping_ = true;
  thread_.join();
  socket_ = platform::UDPListener();
  running_ = false;
}

void StatusResponder::SetStatus(Status s) {
  std::lock_guard lock(mu_);
  status_ = std::move(s);
}

void StatusResponder::SetAnswer(Answer a) {
  std::lock_guard lock(mu_);
  answer_ = std::move(a);
}

void StatusResponder::SetDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

void StatusResponder::loop() {
  char buf[1024];
  while (!stopping_) {
    platform::UDPListener::Peer from;
    // The short time-out bounds how long Stop waits for the loop to notice stopping_.
    auto n = socket_.RecvFrom(buf, sizeof buf, std::chrono::milliseconds(20), from);
    if (!n || !*n || **n == 0) continue;
    ++requests_;
    std::string_view req(buf, **n);
    std::vector<std::string> out;
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(mu_);
      delay = delay_;
      if (answer_) {
        // Runs with mu_ held, so an Answer must not call the setters.
        out = answer_(req);
      } else if (std::string nonce = NonceOf(req); !nonce.empty()) {
        out.push_back(Reply(nonce, status_.players, status_.maxPlayers, status_.name));
      }
    }
    // Sleeps after the lock is released, so a long delay does not block the setters.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    for (const auto& d : out) (void)socket_.SendTo(from, d);
  }
}

}  // namespace hm::testsupport
