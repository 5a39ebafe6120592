/*
 * Exercises the status ping at two levels: the request bytes and the reply parser on their own,
 * then whole pings against a local responder. The nonce links the two directions, since a reply
 * counts only if it repeats the nonce of the request. Other datagrams are passed over while the
 * wait goes on, and a ping without a usable reply ends with "no reply" and -1 in its numbers.
 */
#include "netstat/ping.h"

#include <gtest/gtest.h>

#include "support/status_responder.h"

namespace hm::netstat {
namespace {

using testsupport::StatusResponder;
using namespace std::chrono_literals;

// Writes the nonce lowest byte first, as the request does: 0x04030201 becomes 01 02 03 04.
std::string NonceBytes(uint32_t n) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  return s;
}

std::string WithType(std::string datagram, char type) {
  datagram[0] = type;
  return datagram;
}

TEST(Ping, RequestLayout) {
  // The length is given because the literal holds zero bytes and would otherwise end after the
  // first one: 4 bytes, 6 for march0 and 4 for the nonce make 14.
  EXPECT_EQ(buildRequest(0x04030201), std::string("\x08\x00\x00\x06march0\x01\x02\x03\x04", 14));
}

// A reply has 12 fixed bytes and then the name, at most 64 bytes long, so the longest one without
// trailing bytes has 76. The name cut short has 12 + 6 = 18 bytes trimmed to 15, which leaves 3 of
// the 6 announced.
TEST(Ping, ParseReply) {
  const uint32_t nonce = 0xA1B2C3D4;
  const std::string n = NonceBytes(nonce);
  struct Case {
    const char* name;
    std::string datagram;
    bool valid;
    std::string wantName;
  } cases[] = {
      {"plain", StatusResponder::Reply(n, 3, 50, "Skyfall"), true, "Skyfall"},
      {"exactly 12 bytes", StatusResponder::Reply(n, 0, 0, ""), true, ""},
      {"bytes after the name", StatusResponder::Reply(n, 1, 2, "ab") + "zzz", true, "ab"},
      {"name of 64 in 76 bytes", StatusResponder::Reply(n, 1, 2, std::string(64, 'x')), true,
       std::string(64, 'x')},
      {"name length 65", StatusResponder::Reply(n, 1, 2, std::string(65, 'x')), false, ""},
      {"name cut short", StatusResponder::Reply(n, 1, 2, "abcdef").substr(0, 15), false, ""},
      {"too short", StatusResponder::Reply(n, 1, 2, "").substr(0, 11), false, ""},
      {"another type", WithType(StatusResponder::Reply(n, 1, 2, ""), 0x0a), false, ""},
      {"another nonce", StatusResponder::Reply(NonceBytes(nonce + 1), 1, 2, ""), false, ""},
  };
  for (const auto& c : cases) {
    // Starts as true, so a bad datagram passes the check only if parseReply itself sets it to
    // false.
    bool valid = true;
    PingResult r = parseReply(c.datagram, nonce, &valid);
    EXPECT_EQ(valid, c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(r.Name, c.wantName) << c.name;
    }
  }
  bool valid = false;
  // 513 is 0x0201, so swapped bytes would read as 258; 65535 would turn negative in a signed
  // 16-bit field.
  PingResult r = parseReply(StatusResponder::Reply(n, 513, 65535, "x"), nonce, &valid);
  EXPECT_EQ(r.Players, 513);
  EXPECT_EQ(r.MaxPlayers, 65535);
}

TEST(Ping, AnswersFromTheResponder) {
  for (bool ipv6 : {false, true}) {
    StatusResponder srv;
    ASSERT_FALSE(srv.Start(ipv6));
    srv.SetStatus({12, 64, "Hollowmarch Test"});
    PingResult r = Ping(Background(), ipv6 ? "::1" : "127.0.0.1", srv.Port(), 2s);
    EXPECT_TRUE(r.OK) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Players, 12);
    EXPECT_EQ(r.MaxPlayers, 64);
    EXPECT_EQ(r.Name, "Hollowmarch Test");
    EXPECT_GE(r.PingMS, 0);
    EXPECT_LT(r.PingMS, 2000);
  }
}

TEST(Ping, ForeignAndMalformedDatagramsAreSkipped) {
  StatusResponder srv;
  ASSERT_FALSE(srv.Start());
  // Answers one request with four datagrams. The first three have a foreign nonce, too few bytes
  // and a name of 65 bytes; none of them may end the wait before the real one arrives.
  srv.SetAnswer([](std::string_view req) {
    std::string n = StatusResponder::NonceOf(req);
    std::string other = n;
    other[0] = static_cast<char>(other[0] ^ 1);
    return std::vector<std::string>{
        StatusResponder::Reply(other, 99, 99, "late"),  // an answer to another ping
        "\x09short",
        StatusResponder::Reply(n, 5, 10, std::string(65, 'x')),
        StatusResponder::Reply(n, 5, 10, "real"),
    };
  });
  PingResult r = Ping(Background(), "127.0.0.1", srv.Port(), 2s);
  EXPECT_TRUE(r.OK) << r.Err;
  EXPECT_EQ(r.Name, "real");
  EXPECT_EQ(r.Players, 5);
}

TEST(Ping, NoReply) {
  StatusResponder srv;
  ASSERT_FALSE(srv.Start());
  struct Case {
    const char* name;
    StatusResponder::Answer answer;
    std::chrono::milliseconds delay;
  } cases[] = {
      {"silence", [](std::string_view) { return std::vector<std::string>{}; }, 0ms},
      {"only a foreign nonce",
       [](std::string_view req) {
         std::string n = StatusResponder::NonceOf(req);
         // Changes only the top bit of the last nonce byte, so comparing fewer than all four bytes
         // would let this reply through.
         n[3] = static_cast<char>(n[3] ^ 0x80);
         return std::vector<std::string>{StatusResponder::Reply(n, 1, 1, "x")};
       },
       0ms},
      {"too late", nullptr, 600ms},
  };
  for (const auto& c : cases) {
    // The responder is shared by the cases, so both answer and delay are set each time and nothing
    // carries over from the case before.
    srv.SetAnswer(c.answer);
    srv.SetDelay(c.delay);
    auto start = Clock::now();
    PingResult r = Ping(Background(), "127.0.0.1", srv.Port(), 300ms);
    EXPECT_FALSE(r.OK) << c.name;
    EXPECT_EQ(r.Err, "no reply") << c.name;
    EXPECT_EQ(r.PingMS, -1) << c.name;
    EXPECT_EQ(r.Players, -1) << c.name;
    EXPECT_EQ(r.MaxPlayers, -1) << c.name;
    // A foreign reply must not cut the wait short. The limit sits 10 ms under the timeout to allow
    // for timer rounding.
    EXPECT_GE(Clock::now() - start, 290ms) << c.name;
  }
}

TEST(Ping, ContextDeadlineShortensTheWait) {
  StatusResponder srv;
  ASSERT_FALSE(srv.Start());
  srv.SetAnswer([](std::string_view) { return std::vector<std::string>{}; });
  // The context ends after 300 ms and the timeout after 3 s, and the earlier one wins. The 2 s
  // bound below tells them apart and still leaves room for a slow machine.
  auto [ctx, cancel] = WithTimeout(Background(), 300ms);
  auto start = Clock::now();
  PingResult r = Ping(ctx, "127.0.0.1", srv.Port(), 3s);
  cancel();
  EXPECT_EQ(r.Err, "no reply");
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(Ping, NoAddress) {
  StatusResponder srv;
  ASSERT_FALSE(srv.Start());
  for (auto [host, port] :
       {std::pair<const char*, int>{"127.0.0.1", 0}, {"127.0.0.1", -5}, {"", srv.Port()}}) {
    PingResult r = Ping(Background(), host, port, 1s);
    EXPECT_EQ(r.Err, "no server address");
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.PingMS, -1);
  }
  // The empty host comes with the responder's real port, so a ping sent in spite of the missing
  // host would be counted here.
  EXPECT_EQ(srv.Requests(), 0);
}

}  // namespace
}  // namespace hm::netstat
