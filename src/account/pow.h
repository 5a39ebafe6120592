// The proof-of-work solver: finds a nonce whose SHA-256 over salt + decimal
// nonce starts with the challenge's number of zero bits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "account/captcha.h"
#include "base/context.h"
#include "base/result.h"
#include "base/timeutil.h"

namespace hm::account {

namespace sha256 {
struct Kernel;
}

struct Progress {
  uint64_t Hashes = 0;  // tried so far by all workers together
  int Workers = 0;
  std::chrono::nanoseconds Elapsed{0};
  uint64_t Expected = 0;  // 2^difficulty below 63, else 0

  // Share of the expected work done, in 0..1 (0 when the expectation is unknown).
  double Fraction() const;
};

struct SolveOptions {
  int Workers = 0;  // below 1: automatic
  std::function<void(const Progress&)> OnProgress;
  std::chrono::nanoseconds ProgressInterval{0};  // below 1: 150 ms
  std::function<SystemTime()> Now;               // the system clock when empty
};

Result<PoWSolution> SolvePoW(const Context& ctx, const std::optional<SolveOptions>& options,
                             const Challenge& challenge);

// The same with a chosen hashing kernel (tests and benchmarks).
Result<PoWSolution> solvePoWWith(const sha256::Kernel& kernel, const Context& ctx,
                                 const std::optional<SolveOptions>& options,
                                 const Challenge& challenge);

// The solver's bound for a challenge: MaxIters, or the default for its difficulty.
uint64_t powBound(const Challenge& challenge);

// The hardest demand the solver works on when its bound allows more than
// 2^kMaxDifficultyWorked hashes: about 10^11 (several minutes on four cores
// of a fast PC); a harder one is given up at once (captcha_giveup).
inline constexpr int kMaxDifficultyWorked = 36;

// Runs one worker's hashing (nonces first, first + stride, … below bound) with
// the given kernel and hands every digest to visit instead of testing it
// (tests and benchmarks).
using DigestVisitor = void (*)(void* context, uint64_t nonce, const uint32_t words[8]);
void powHashRange(const sha256::Kernel& kernel, std::string_view salt, uint64_t first,
                  uint64_t stride, uint64_t bound, DigestVisitor visit, void* context);

// Leading zero bits of a digest given as its eight state words.
int leadingZeroBits(const uint32_t words[8]);

}  // namespace hm::account
