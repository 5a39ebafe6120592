/*
 * Sends one UDP request and times the answer that belongs to it. Ping puts a random nonce into the
 * packet from buildRequest, and parseReply accepts a datagram only when it carries that nonce
 * back. Other datagrams are dropped and the wait goes on, while failures end up as text in Err.
 */
#include "netstat/ping.h"

#include <algorithm>
#include <random>

#include "base/format.h"
#include "platform/udp.h"

namespace hm::netstat {
namespace {

constexpr size_t kReadSize = 512;
constexpr size_t kMaxName = 64;

// Low byte first: 0x2C 0x01 reads as 300. The caller must have checked that b reaches past at + 1.
uint16_t U16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t NewNonce() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return static_cast<uint32_t>(gen());
}

}  // namespace

std::string buildRequest(uint32_t nonce) {
  // The length is given because the literal contains NUL bytes, which would otherwise cut it
  // short.
  std::string req("\x08\x00\x00\x06march0", 10);
  for (int i = 0; i < 4; ++i) req += static_cast<char>(nonce >> (8 * i));
  return req;
}

PingResult parseReply(std::string_view b, uint32_t nonce, bool* valid) {
  PingResult r;
  *valid = false;
  // The fixed part is 12 bytes: type at 0, nonce at 3 to 6, players at 7, maximum at 9, name
  // length at 11.
  if (b.size() < 12 || static_cast<uint8_t>(b[0]) != 0x09) return r;
  for (int i = 0; i < 4; ++i) {
    if (static_cast<uint8_t>(b[3 + i]) != static_cast<uint8_t>(nonce >> (8 * i))) return r;
  }
  r.Players = U16(b, 7);
  r.MaxPlayers = U16(b, 9);
  size_t n = static_cast<uint8_t>(b[11]);
  // A fresh result is returned so that the counts already stored in r don't leak out of a rejected
  // reply.
  if (n > kMaxName || b.size() < 12 + n) return PingResult{};
  r.Name = std::string(b.substr(12, n));
  *valid = true;
  return r;
}

PingResult Ping(const Context& ctx, std::string_view host, int port, Duration timeout) {
  PingResult r;
  if (host.empty() || port <= 0) {
    r.Err = "no server address";
    return r;
  }
  if (timeout <= Duration::zero()) timeout = std::chrono::seconds(3);
  std::string address = host.find(':') != std::string_view::npos ? Sprintf("[%s]:%d", host, port)
                                                                 : Sprintf("%s:%d", host, port);
  auto conn = platform::UDPConn::Dial(ctx, address, timeout);
  if (!conn) {
    r.Err = conn.error().message();
    return r;
  }
  const uint32_t nonce = NewNonce();
  Clock::time_point deadline = Clock::now() + timeout;
  if (auto d = ctx.Deadline()) deadline = std::min(deadline, *d);

  const auto sent = Clock::now();
  if (Error err = conn->Send(buildRequest(nonce))) {
    r.Err = err.message();
    return r;
  }
  char buf[kReadSize];
  for (;;) {
    auto n = conn->Recv(ctx, buf, sizeof buf, deadline);
    if (!n) {
      r.Err = "no reply";
      return r;
    }
    bool valid = false;
    PingResult reply = parseReply(std::string_view(buf, *n), nonce, &valid);
    // The deadline is a fixed point in time, so stray datagrams don't prolong the wait.
    if (!valid) continue;
    reply.OK = true;
    reply.PingMS =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
    return reply;
  }
}

}  // namespace hm::netstat
