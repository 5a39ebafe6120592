// Proof-of-work hashing rate: the solver's hashes per second per worker, for
// every kernel this CPU offers, as a ratio against a reference loop that hashes
// the same messages (salt + decimal nonce) one at a time with a plain SHA-256
// call (OpenSSL natively; the portable one-message code in the Windows build).
// The digests of both are compared first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "account/pow.h"
#include "account/sha256_lanes.h"
#include "base/encoding.h"
#include "platform/cpu.h"

#ifdef HM_HAVE_OPENSSL
#include <openssl/sha.h>
constexpr const char* kReference = "OpenSSL SHA256_Init/Update/Final";
#else
constexpr const char* kReference = "portable one-message SHA-256";
#endif

namespace {

using namespace hm;
using namespace hm::account;
using Seconds = std::chrono::duration<double>;

void ReferenceDigest(const std::string& message, uint8_t out[32]) {
#ifdef HM_HAVE_OPENSSL
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, message.data(), message.size());
  SHA256_Final(out, &ctx);
#else
  sha256::Sum(message, out);
#endif
}

// Hashes per second of the reference loop over nonces 0..count-1.
double ReferenceRate(const std::string& salt, uint64_t count) {
  std::string message = salt;
  uint8_t digest[32];
  unsigned sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t n = 0; n < count; ++n) {
    message.resize(salt.size());
    message += std::to_string(n);
    ReferenceDigest(message, digest);
    sink += digest[0];
  }
  Seconds took = std::chrono::steady_clock::now() - start;
  if (sink == 0xFFFFFFFF) std::printf(" ");
  return count / took.count();
}

struct Check {
  std::string salt;
  uint64_t mismatches = 0, seen = 0;
};

void Compare(void* context, uint64_t nonce, const uint32_t words[8]) {
  auto* c = static_cast<Check*>(context);
  uint8_t want[32];
  ReferenceDigest(c->salt + std::to_string(nonce), want);
  for (int i = 0; i < 8; ++i) {
    uint32_t w = uint32_t(want[4 * i]) << 24 | uint32_t(want[4 * i + 1]) << 16 |
                 uint32_t(want[4 * i + 2]) << 8 | want[4 * i + 3];
    if (w != words[i]) {
      ++c->mismatches;
      break;
    }
  }
  ++c->seen;
}

// The solver's rate with one kernel: a challenge it cannot meet, bounded to
// `count` nonces, so the whole bound is hashed.
double SolverRate(const sha256::Kernel& k, const std::string& saltHex, int workers,
                  uint64_t count) {
  Challenge c;
  c.Token = "bench";
  c.Salt = saltHex;
  c.Difficulty = 256;
  c.MaxIters = count;
  SolveOptions opt;
  opt.Workers = workers;
  auto start = std::chrono::steady_clock::now();
  auto r = solvePoWWith(k, Background(), opt, c);
  Seconds took = std::chrono::steady_clock::now() - start;
  if (r.has_value()) std::printf("unexpected solution %llu\n", (unsigned long long)r->N);
  return count / took.count();
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t count = argc > 1 ? std::stoull(argv[1]) : 4000000;
  const auto& kernels = sha256::Available();
  std::printf("kernels on this CPU (solver uses the first): ");
  for (auto* k : kernels) std::printf("%s(%d lanes) ", k->name, k->lanes);
  std::printf("\nreference: %s\nlogical processors: %d\n\n", kReference, platform::NumCPU());

  int failures = 0;
  for (size_t saltLen : {16, 100}) {
    std::string salt;
    for (size_t i = 0; i < saltLen; ++i) salt += static_cast<char>(0x5a ^ (i * 29));
    std::string saltHex = HexEncode(salt);
    std::printf("salt of %zu bytes (%s)\n", saltLen,
                saltLen < 36 ? "one block" : "midstate + tail");

    for (auto* k : kernels) {
      Check check{salt};
      powHashRange(*k, salt, 0, 1, 200000, Compare, &check);
      powHashRange(*k, salt, 999999000, 3, 1000002000, Compare, &check);
      if (check.mismatches != 0) ++failures;
      std::printf("  %-8s digests checked: %llu, mismatches: %llu\n", k->name,
                  (unsigned long long)check.seen, (unsigned long long)check.mismatches);
    }
    // The machine may be shared: reference and solver runs alternate and the
    // best of three of each counts.
    for (auto* k : kernels) {
      double ref = 0, one = 0;
      for (int round = 0; round < 3; ++round) {
        ref = std::max(ref, ReferenceRate(salt, count / 4));
        one = std::max(one, SolverRate(*k, saltHex, 1, count));
      }
      std::printf("  %-8s 1 worker  %8.2f M hashes/s  reference %6.2f M/s  ratio %.2fx\n", k->name,
                  one / 1e6, ref / 1e6, one / ref);
    }
    int all = std::min(platform::NumCPU(), 4);
    double best = SolverRate(sha256::Best(), saltHex, all, count * all);
    std::printf("  %-8s %d workers %8.2f M hashes/s  (%.2f M per worker)\n\n", sha256::Best().name,
                all, best / 1e6, best / all / 1e6);
  }
  if (failures != 0) {
    std::printf("DIGEST MISMATCH\n");
    return 1;
  }
  return 0;
}
