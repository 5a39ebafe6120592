#include <gtest/gtest.h>

#include "account/kind_of.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "account/error.h"
#include "account/pow.h"
#include "account/sha256_lanes.h"
#include "base/encoding.h"

#ifdef HM_HAVE_OPENSSL
#include <openssl/sha.h>
#endif

namespace hm::account {
namespace {

using sha256::Kernel;

std::string Hex(const uint8_t* d, size_t n) {
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d), n));
}

// The expected value for the kernel tests. With OpenSSL it comes from separate code; without it,
// it comes from sha256::Sum, so those tests then lean on KnownVectors to show that Sum is right.
std::string Digest(std::string_view message) {
  uint8_t d[32];
#ifdef HM_HAVE_OPENSSL
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), d);
#else
  sha256::Sum(message, d);
#endif
  return Hex(d, 32);
}

// Writes each word high byte first, as SHA-256 orders its output, so the text compares directly
// with Digest. A word 0x00010203 becomes the bytes 00 01 02 03, with shifts of 24, 16, 8 and 0.
std::string WordsHex(const uint32_t w[8]) {
  uint8_t d[32];
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j) d[4 * i + j] = uint8_t(w[i] >> (24 - 8 * j));
  return Hex(d, 32);
}

TEST(SHA256, KnownVectors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    uint8_t d[32];
    sha256::Sum(c.in, d);
    EXPECT_EQ(Hex(d, 32), c.want) << c.in.size();
  }
}

struct Collected {
  std::mutex mu;
  std::vector<std::pair<uint64_t, std::string>> seen;
};

// The callback handed to powHashRange. ctx must point to a Collected that outlives the call; the
// lock keeps the vector whole if calls come from several threads.
void Collect(void* ctx, uint64_t nonce, const uint32_t words[8]) {
  auto* c = static_cast<Collected*>(ctx);
  std::lock_guard lock(c->mu);
  c->seen.emplace_back(nonce, WordsHex(words));
}

// Returns the pairs in the order the kernel reported them. Callers index the result by step, so a
// kernel that hashes several nonces at once must still report them in ascending order.
std::vector<std::pair<uint64_t, std::string>> HashRange(const Kernel& k, std::string_view salt,
                                                        uint64_t first, uint64_t stride,
                                                        uint64_t bound) {
  Collected c;
  powHashRange(k, salt, first, stride, bound, Collect, &c);
  return c.seen;
}

// Every kernel the CPU offers hashes salt + decimal nonce exactly like a plain
// SHA-256 of those bytes, across digit-count changes, salt lengths around the
// one- and two-block limits, and worker strides.
TEST(SolvePoW, EveryKernelMatchesPlainSHA256) {
  struct Range {
    uint64_t first, stride, count;
  } ranges[] = {
      {0, 1, 130},
      {0, 3, 70},
      {1, 4, 300},
      {95, 1, 20},
      {985, 7, 10},
      {9990, 1, 40},
      {999999990, 1, 30},
      {9999999990, 4, 30},
      {99999, 5, 9},
      {UINT64_MAX - 70, 1, 70},
      {UINT64_MAX - 200, 3, 66},
  };
  const size_t saltLens[] = {0, 2, 16, 32, 34, 35, 36, 46, 55, 56, 63, 64, 65, 100, 127, 128, 150};
  for (const Kernel* k : sha256::Available()) {
    for (size_t len : saltLens) {
      std::string salt;
      // The factor 37 is odd, so bytes repeat only after 256 positions. Within one salt, at most
      // 150 long, all bytes differ, and a misplaced byte changes the digest.
      for (size_t i = 0; i < len; ++i) salt += static_cast<char>(i * 37 + len);
      for (const auto& r : ranges) {
        // The bound is exclusive, one past the last wanted nonce. For {1, 4, 300} it is 1 + 299 *
        // 4 + 1 = 1198 and the last nonce is 1197. The row starting at UINT64_MAX - 70 gets a
        // bound of exactly UINT64_MAX.
        uint64_t bound = r.first + (r.count - 1) * r.stride + 1;  // no overflow in the table
        auto seen = HashRange(*k, salt, r.first, r.stride, bound);
        // Must stop the test on a mismatch, because the loop below indexes seen up to r.count.
        ASSERT_EQ(seen.size(), r.count) << k->name << " salt " << len << " from " << r.first;
        for (uint64_t i = 0; i < r.count; ++i) {
          uint64_t n = r.first + i * r.stride;
          ASSERT_EQ(seen[i].first, n) << k->name;
          ASSERT_EQ(seen[i].second, Digest(salt + std::to_string(n)))
              << k->name << " salt " << len << " nonce " << n;
        }
      }
    }
  }
}

TEST(SolvePoW, HashesSaltThenDecimalNonce) {
  // Salt 01 02 and nonce 105 hash the five bytes 01 02 31 30 35.
  auto seen = HashRange(sha256::Best(), "\x01\x02", 105, 1, 106);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].second, Digest(std::string("\x01\x02\x31\x30\x35", 5)));
}

Challenge MakeChallenge(int difficulty, std::string salt = "0a0b0c0d") {
  Challenge c;
  c.Token = "tok";
  c.Alg = "sha256";
  c.Salt = std::move(salt);
  c.Difficulty = difficulty;
  return c;
}

// Gives an empty AccountError for a success or a failure of another type, so a wrong outcome shows
// up as a mismatched field and not as a null dereference. Keep r alive while using the reference.
const AccountError& AccountErr(const Result<PoWSolution>& r) {
  static const AccountError none;
  if (r.has_value()) return none;
  const AccountError* e = As<AccountError>(r.error());
  return e ? *e : none;
}

TEST(SolvePoW, RefusesBadChallengesBeforeHashing) {
  struct Case {
    const char* name;
    Challenge c;
    std::string kind, message;
  } cases[] = {
      {"no token",
       [] {
         auto c = MakeChallenge(4);
         c.Token = "";
         return c;
       }(),
       "bad_request", "challenge has no token"},
      {"difficulty 0", MakeChallenge(0), "bad_request", "challenge difficulty 0 is out of range"},
      {"difficulty 257", MakeChallenge(257), "bad_request",
       "challenge difficulty 257 is out of range"},
      {"sha512",
       [] {
         auto c = MakeChallenge(4);
         c.Alg = "sha512";
         return c;
       }(),
       "bad_request", "this launcher only knows SHA-256 proofs, the server asked for \"sha512\""},
      {"long alg",
       [] {
         auto c = MakeChallenge(4);
         // Ten characters over what the message may quote: the expected text holds 40 of them and
         // an ellipsis.
         c.Alg = std::string(50, 'x');
         return c;
       }(),
       "bad_request",
       "this launcher only knows SHA-256 proofs, the server asked for \"" + std::string(40, 'x') +
           "…\""},
      {"odd salt", MakeChallenge(4, "abc"), "bad_request", "challenge salt is not hex"},
      {"non-hex salt", MakeChallenge(4, "zz"), "bad_request", "challenge salt is not hex"},
      {"expired",
       [] {
         auto c = MakeChallenge(4);
         // Counted in seconds since 1970. This case sets no opt.Now, so the solver's default clock
         // decides, and 1000 is long past.
         c.ExpiresAt = 1000;
         return c;
       }(),
       "challenge_expired", "the captcha challenge expired before it was solved"},
  };
  for (const auto& c : cases) {
    // A progress report stands in for hashing here: EveryKernelFindsAValidNonce shows that even a
    // short solve reports at least once.
    bool hashed = false;
    SolveOptions opt;
    opt.OnProgress = [&](const Progress&) { hashed = true; };
    auto r = SolvePoW(Background(), opt, c.c);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(KindOf(r), c.kind) << c.name;
    EXPECT_EQ(AccountErr(r).Message, c.message) << c.name;
    EXPECT_EQ(AccountErr(r).Op, "SolvePoW") << c.name;
    EXPECT_FALSE(hashed) << c.name;
  }
}

TEST(SolvePoW, AcceptsAlgorithmSpellingsAndDifficultyLimits) {
  for (const char* alg : {"SHA-256", "sha256", ""}) {
    auto c = MakeChallenge(1);
    c.Alg = alg;
    EXPECT_TRUE(SolvePoW(Background(), std::nullopt, c).has_value()) << alg;
  }
  auto hard = MakeChallenge(256);
  // Difficulty 256 asks for an all-zero digest, so 64 tries run out and the solve gives up instead
  // of searching on.
  hard.MaxIters = 64;
  auto r = SolvePoW(Background(), std::nullopt, hard);
  EXPECT_EQ(KindOf(r), "captcha_giveup");
  EXPECT_EQ(AccountErr(r).Message,
            "the proof of work did not finish within its bound; fetch a new challenge");
}

TEST(SolvePoW, DefaultBound) {
  // Without MaxIters the bound is 16 times the expected 2^difficulty tries: 16 << 20 is 16777216.
  // At difficulty 60 that would be 2^64, which does not fit, so it saturates. A MaxIters that is
  // set replaces the computed bound.
  EXPECT_EQ(powBound(MakeChallenge(20)), 16777216u);
  EXPECT_EQ(powBound(MakeChallenge(58)), uint64_t{16} << 58);
  EXPECT_EQ(powBound(MakeChallenge(60)), UINT64_MAX);
  auto c = MakeChallenge(20);
  c.MaxIters = 5;
  EXPECT_EQ(powBound(c), 5u);
}

TEST(SolvePoW, BoundOfOneTriesOnlyNonceZero) {
  // A salt whose "0" digest starts with a set bit cannot meet difficulty 1.
  std::string salt;
  for (int i = 0;; ++i) {
    salt = HexEncode(std::string(1, static_cast<char>(i)));
    auto raw = *HexDecode(salt);
    // Digest returns hex, so it is decoded before the top bit is tested. About half of all salts
    // qualify, so the search ends after a few steps.
    if ((*HexDecode(Digest(raw + "0")))[0] & 0x80) break;
  }
  auto c = MakeChallenge(1, salt);
  c.MaxIters = 1;
  Progress last;
  SolveOptions opt;
  opt.Workers = 4;
  opt.OnProgress = [&](const Progress& p) { last = p; };
  auto r = SolvePoW(Background(), opt, c);
  EXPECT_EQ(KindOf(r), "captcha_giveup");
  EXPECT_EQ(last.Hashes, 1u);
  // Four workers were asked for, but a bound of one leaves a single nonce to share, so only one is
  // used.
  EXPECT_EQ(last.Workers, 1);
  EXPECT_EQ(last.Expected, 2u);
}

TEST(SolvePoW, NoExpiryAtZeroAndExpiryFromTheClock) {
  auto c = MakeChallenge(1);
  c.ExpiresAt = 0;
  EXPECT_TRUE(SolvePoW(Background(), std::nullopt, c).has_value());
  c.ExpiresAt = 2000000000;
  SolveOptions opt;
  // One second past the expiry is refused, while the case below, with the clock exactly on the
  // expiry, is still accepted.
  opt.Now = [] { return SystemTime(std::chrono::seconds(2000000001)); };
  EXPECT_EQ(KindOf(SolvePoW(Background(), opt, c)), "challenge_expired");
  opt.Now = [] { return SystemTime(std::chrono::seconds(2000000000)); };
  EXPECT_TRUE(SolvePoW(Background(), opt, c).has_value());
}

// Every kernel finds a valid nonce, reports progress and counts the hashes.
TEST(SolvePoW, EveryKernelFindsAValidNonce) {
  for (const Kernel* k : sha256::Available()) {
    for (int workers : {1, 3}) {
      auto c = MakeChallenge(14, "00112233445566778899aabbccddeeff");
      std::atomic<int> reports{0};
      Progress last;
      SolveOptions opt;
      opt.Workers = workers;
      opt.ProgressInterval = std::chrono::milliseconds(1);
      opt.OnProgress = [&](const Progress& p) {
        ++reports;
        last = p;
      };
      // Takes the kernel as an argument, so each one is exercised whatever SolvePoW itself would
      // use.
      auto r = solvePoWWith(*k, Background(), opt, c);
      ASSERT_TRUE(r.has_value()) << k->name << ": " << r.error().message();
      EXPECT_EQ(r->Token, "tok");
      // Recomputes the proof from the raw salt bytes, not their hex text, followed by the nonce in
      // decimal.
      auto digest = *HexDecode(Digest(*HexDecode(c.Salt) + std::to_string(r->N)));
      EXPECT_EQ(static_cast<uint8_t>(digest[0]), 0) << k->name << " " << r->N;
      // Difficulty 14 is the 8 bits of the first byte plus the top 6 of the second, so the low 2
      // bits are shifted out. The expected number of tries is 2^14 = 16384.
      EXPECT_EQ(static_cast<uint8_t>(digest[1]) >> 2, 0) << k->name << " " << r->N;
      EXPECT_GE(reports.load(), 1);
      EXPECT_GE(last.Hashes, 1u);
      EXPECT_EQ(last.Workers, workers);
      EXPECT_EQ(last.Expected, 16384u);
    }
  }
}

TEST(SolvePoW, CancellingTheCallerEndsTheSolve) {
  auto c = MakeChallenge(kMaxDifficultyWorked);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread stopper([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto r = SolvePoW(ctx, std::nullopt, c);
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(KindOf(r), "transport");
  EXPECT_EQ(AccountErr(r).Message, "the captcha was cancelled");
  EXPECT_TRUE(Is(r.error(), Canceled));
  EXPECT_TRUE(Is(r.error(), ErrTransport));
}

// An absurd demand is given up at once; one that runs out of the call's time
// is given up too: neither is a network failure (which the player would be
// told to check).
TEST(SolvePoW, TooMuchWorkIsGivenUpNotBlamedOnTheNetwork) {
  auto start = Clock::now();
  auto absurd = SolvePoW(Background(), std::nullopt, MakeChallenge(60));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(KindOf(absurd), "captcha_giveup");
  EXPECT_EQ(AccountErr(absurd).Message,
            "the server asks for a proof of work of difficulty 60, far more than this PC can do; "
            "fetch a new challenge later");
  // A hard one whose own bound is small is still worked on (and given up there).
  auto bounded = MakeChallenge(60);
  bounded.MaxIters = 1000;
  EXPECT_EQ(AccountErr(SolvePoW(Background(), std::nullopt, bounded)).Message,
            "the proof of work did not finish within its bound; fetch a new challenge");

  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(100));
  auto late = SolvePoW(ctx, std::nullopt, MakeChallenge(kMaxDifficultyWorked));
  cancel();
  EXPECT_EQ(KindOf(late), "captcha_giveup");
  EXPECT_EQ(AccountErr(late).Message,
            "the proof of work did not finish in time; fetch a new challenge");
  EXPECT_FALSE(Is(late.error(), DeadlineExceeded));
  EXPECT_FALSE(Is(late.error(), ErrTransport));
}

TEST(SolvePoW, LeadingZeroBits) {
  uint32_t zero[8] = {};
  EXPECT_EQ(leadingZeroBits(zero), 256);
  // Counting starts at the high bit of word 0: 32 zeros there, then 15 above bit 16 of the next
  // word, makes 47.
  uint32_t w[8] = {0, 0x00010000, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(leadingZeroBits(w), 47);
  uint32_t top[8] = {0x80000000};
  EXPECT_EQ(leadingZeroBits(top), 0);
}

}  // namespace
}  // namespace hm::account
