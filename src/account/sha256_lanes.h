// SHA-256 compression over several independent messages at once, for the
// proof-of-work solver. Every message of one call has the same number of padded
// 64-byte blocks and starts from the same chaining state (the state after the
// salt's leading whole blocks).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace hm::account::sha256 {

inline constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
extern const uint32_t kRound[64];

// Bytes between the start of one message's blocks and the next message's.
inline constexpr int kLaneStride = 128;
inline constexpr int kMaxLanes = 16;

// Compresses `lanes` messages. Message k's blocks (nblocks of 1 or 2) start at
// blocks + k * kLaneStride. Bit t of `varying` is set when word t of the blocks
// (counting across both blocks) may differ between messages; the others are
// read from message 0 only. Word i of message k's final state goes to
// out[i * lanes + k].
using LanesFn = void (*)(const uint32_t mid[8], const uint8_t* blocks, int nblocks,
                         uint32_t varying, uint32_t* out);

struct Kernel {
  const char* name;  // "sha-ni", "avx512", "avx2", "portable"
  int lanes;
  LanesFn run;
};

// The portable kernel (one message at a time).
const Kernel& Portable();
// Every kernel this CPU can run, fastest first (measured once, briefly, on first
// use); the portable one is always last.
const std::vector<const Kernel*>& Available();
// The kernel the solver uses: the first of Available().
const Kernel& Best();

// Plain one-block-at-a-time compression, and a whole digest of a message.
void Compress(uint32_t state[8], const uint8_t* blocks, size_t nblocks);
void Sum(std::string_view message, uint8_t digest[32]);

}  // namespace hm::account::sha256
