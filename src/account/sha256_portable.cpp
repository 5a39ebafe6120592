#include <cstring>

#include "account/sha256_lanes.h"

namespace hm::account::sha256 {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Offsets within a lane's few blocks fit an int by design.
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
namespace {

inline uint32_t Ror(uint32_t x, int n) {
  // n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined.
  return (x >> n) | (x << (32 - n));
}

inline uint32_t LoadBE(const uint8_t* p) {
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow
  // int. Bytes 61 62 63 80 load as 0x61626380.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void CompressOne(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = LoadBE(p + 4 * t);
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = Ror(w[t - 15], 7) ^ Ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = Ror(w[t - 2], 17) ^ Ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t t1 =
        k + (Ror(e, 6) ^ Ror(e, 11) ^ Ror(e, 25)) + ((e & f) ^ (~e & g)) + kRound[t] + w[t];
    uint32_t t2 = (Ror(a, 2) ^ Ror(a, 13) ^ Ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move from the last to the first, so each old value is copied before it is
    // overwritten; e must take d before d takes c.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

void PortableLanes(const uint32_t mid[8], const uint8_t* blocks, int nblocks, uint32_t,
                   uint32_t* out) {
  uint32_t h[8];
  std::memcpy(h, mid, sizeof h);
  Compress(h, blocks, nblocks);
  // With one lane, out[i * lanes + k] is simply out[i].
  std::memcpy(out, h, sizeof h);
}

}  // namespace

void Compress(uint32_t state[8], const uint8_t* blocks, size_t nblocks) {
  for (size_t i = 0; i < nblocks; ++i) CompressOne(state, blocks + 64 * i);
}

void Sum(std::string_view message, uint8_t digest[32]) {
  uint32_t h[8];
  std::memcpy(h, kInit, sizeof h);
  const auto* p = reinterpret_cast<const uint8_t*>(message.data());
  size_t whole = message.size() / 64;
  Compress(h, p, whole);
  uint8_t tail[128] = {};
  size_t rest = message.size() - whole * 64;
  std::memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 byte and the 8-byte length need 9 bytes: a rest of 55 still fits one block, a rest of
  // 56 takes two.
  size_t tailBlocks = rest + 9 <= 64 ? 1 : 2;
  uint64_t bits = uint64_t(message.size()) * 8;
  // The bit length goes big-endian into the last 8 bytes; a 3-byte message puts 24 into tail[63].
  for (int i = 0; i < 8; ++i) tail[tailBlocks * 64 - 1 - i] = uint8_t(bits >> (8 * i));
  Compress(h, tail, tailBlocks);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
  }
}

const Kernel& Portable() {
  static const Kernel k{"portable", 1, PortableLanes};
  return k;
}

// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)
}  // namespace hm::account::sha256
