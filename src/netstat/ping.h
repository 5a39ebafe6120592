// The game server's status over UDP: up or not, players, maximum and name, and
// the round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"

namespace hm::netstat {

struct PingResult {
  bool OK = false;
  int64_t PingMS = -1;  // whole milliseconds; -1 without a reply
  std::string Err;      // why there is no result; empty when OK
  int Players = -1;     // -1 when unknown
  int MaxPlayers = -1;  // -1 when unknown
  std::string Name;
};

// Asks host:port once and waits for the matching answer until the time-out (0
// or less: 3 seconds) or the context's deadline, whichever comes first. Never
// fails: the reason is in Err.
PingResult Ping(const Context& ctx, std::string_view host, int port, Duration timeout);

// The 14-byte request with that nonce.
std::string buildRequest(uint32_t nonce);
// Reads a reply to the request with that nonce; valid is false for anything
// else (too short, another type, another nonce, a bad name length).
PingResult parseReply(std::string_view datagram, uint32_t nonce, bool* valid);

}  // namespace hm::netstat
