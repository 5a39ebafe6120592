// The x86 kernels: SHA-NI over several interleaved messages, AVX2 over 8 lanes
// and AVX-512 over 16 lanes. Each is compiled for its own instruction set with a
// function attribute, so the rest of the program stays baseline x86-64, and is
// used only when the CPU (and the OS, for the wide registers) supports it.
// GCC 12's AVX-512 headers trip its own uninitialised-value warnings
// (their "undefined" vectors); nothing in this file reads an unset value.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "account/sha256_lanes.h"

namespace hm::account::sha256 {
// Offsets within a lane's few blocks fit an int by design.
// NOLINTBEGIN(bugprone-implicit-widening-of-multiplication-result)
namespace {

// These attributes must cover every intrinsic used in the function below them, and Detect must
// test the same features before Available offers the kernel.
#define HM_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#define HM_TARGET_AVX2 __attribute__((target("avx2")))
#define HM_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

inline uint32_t LoadBE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---- SHA-NI: N messages interleaved so that their round chains overlap. ----

template <int N>
HM_TARGET_SHA void ShaNiLanes(const uint32_t mid[8], const uint8_t* blocks, int nblocks, uint32_t,
                              uint32_t* out) {
  // Reverses the bytes within each 32-bit word, since the message words are big-endian and the CPU
  // loads little-endian.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mid + 4));
  // The SHA instructions want the state as two vectors, a, b, e, f and c, d, g, h, with a and c in
  // the highest lane. These shuffles regroup the plain a to h order; variable names read from the
  // highest lane down.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  const __m128i abef0 = _mm_alignr_epi8(cdab, efgh, 8);
  const __m128i cdgh0 = _mm_blend_epi16(efgh, cdab, 0xF0);

  __m128i abef[N], cdgh[N];
  // All messages continue from the same chaining state, so the regrouping above is done once and
  // copied.
  for (int m = 0; m < N; ++m) abef[m] = abef0, cdgh[m] = cdgh0;
  for (int b = 0; b < nblocks; ++b) {
    __m128i saved0[N], saved1[N], w[N][4];
    // The state before the block is kept because it is added back after the 64 rounds.
    for (int m = 0; m < N; ++m) saved0[m] = abef[m], saved1[m] = cdgh[m];
#pragma GCC unroll 16
    // Each step g does four rounds. The message loop sits inside it so that the CPU can work on
    // one message while another waits for its previous round result.
    for (int g = 0; g < 16; ++g) {
      const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g));
#pragma GCC unroll 4
      for (int m = 0; m < N; ++m) {
        __m128i x;
        if (g < 4) {
          // The varying mask is not consulted: each word comes from the message's own blocks, so
          // words that are equal across messages must still be present in every one.
          const uint8_t* p = blocks + m * kLaneStride + b * 64 + 16 * g;
          x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), bswap);
        } else {
          // w[m] is a ring of the last 16 schedule words, four per slot, with the oldest in slot g
          // & 3. For g = 4, words 16 to 19 come from words 0 to 7 through msg1, words 9 to 12
          // through the alignr, and words 14 and 15 through msg2.
          __m128i t = _mm_sha256msg1_epu32(w[m][g & 3], w[m][(g + 1) & 3]);
          t = _mm_add_epi32(t, _mm_alignr_epi8(w[m][(g + 3) & 3], w[m][(g + 2) & 3], 4));
          x = _mm_sha256msg2_epu32(t, w[m][(g + 3) & 3]);
        }
        // Overwrites the oldest slot, which is safe only after the schedule step above has read
        // it.
        w[m][g & 3] = x;
        __m128i wk = _mm_add_epi32(x, k);
        // One instruction does two rounds with the low two words of wk and returns the new a, b,
        // e, f; the old abef serves as the new c, d, g, h. The two variables therefore swap roles
        // here, and the second call, with the high two words moved down, swaps them back.
        cdgh[m] = _mm_sha256rnds2_epu32(cdgh[m], abef[m], wk);
        abef[m] = _mm_sha256rnds2_epu32(abef[m], cdgh[m], _mm_shuffle_epi32(wk, 0x0E));
      }
    }
    for (int m = 0; m < N; ++m) {
      abef[m] = _mm_add_epi32(abef[m], saved0[m]);
      cdgh[m] = _mm_add_epi32(cdgh[m], saved1[m]);
    }
  }
  for (int m = 0; m < N; ++m) {
    // Undoes the regrouping from the start: the blend yields a, b, c, d and the alignr yields e,
    // f, g, h, lowest lane first.
    __m128i feba = _mm_shuffle_epi32(abef[m], 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh[m], 0xB1);
    alignas(16) uint32_t h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_store_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
    // The words of the N messages are interleaved: with N = 4, word 2 of message 1 goes to out[9].
    for (int i = 0; i < 8; ++i) out[i * N + m] = h[i];
  }
}

// ---- AVX2 and AVX-512: one message per 32-bit lane. ----
// The round and schedule are written once as macros over the vector
// operations each kernel defines (ADD, XOR, ROR, SHR, CH, MAJ, SET1).

#define HM_SHA256_LANES_BODY(V, LANES, LOADWORD)                                         \
  V s[8];                                                                                \
  for (int i = 0; i < 8; ++i) s[i] = SET1(mid[i]);                                       \
  for (int b = 0; b < nblocks; ++b) {                                                    \
    V w[16];                                                                             \
    for (int t = 0; t < 16; ++t) {                                                       \
      const uint8_t* p = blocks + b * 64 + 4 * t;                                        \
      w[t] = (varying >> (16 * b + t) & 1) ? LOADWORD(p) : SET1(LoadBE(p));              \
    }                                                                                    \
    V a = s[0], bb = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];   \
    _Pragma("GCC unroll 64") for (int t = 0; t < 64; ++t) {                              \
      V x;                                                                               \
      if (t < 16) {                                                                      \
        x = w[t];                                                                        \
      } else {                                                                           \
        V w15 = w[(t + 1) & 15], w2 = w[(t + 14) & 15];                                  \
        V s0 = XOR(XOR(ROR(w15, 7), ROR(w15, 18)), SHR(w15, 3));                         \
        V s1 = XOR(XOR(ROR(w2, 17), ROR(w2, 19)), SHR(w2, 10));                          \
        x = ADD(ADD(w[t & 15], s0), ADD(w[(t + 9) & 15], s1));                           \
        w[t & 15] = x;                                                                   \
      }                                                                                  \
      V t1 = ADD(ADD(h, XOR(XOR(ROR(e, 6), ROR(e, 11)), ROR(e, 25))),                    \
                 ADD(CH(e, f, g), ADD(SET1(kRound[t]), x)));                             \
      V t2 = ADD(XOR(XOR(ROR(a, 2), ROR(a, 13)), ROR(a, 22)), MAJ(a, bb, c));            \
      h = g, g = f, f = e, e = ADD(d, t1), d = c, c = bb, bb = a, a = ADD(t1, t2);       \
    }                                                                                    \
    s[0] = ADD(s[0], a), s[1] = ADD(s[1], bb), s[2] = ADD(s[2], c), s[3] = ADD(s[3], d); \
    s[4] = ADD(s[4], e), s[5] = ADD(s[5], f), s[6] = ADD(s[6], g), s[7] = ADD(s[7], h);  \
  }

// These macros are the vocabulary of HM_SHA256_LANES_BODY. They are undefined after the kernel so
// that the AVX-512 set can reuse the names.
#define ADD _mm256_add_epi32
#define XOR _mm256_xor_si256
#define SHR _mm256_srli_epi32
// AVX2 has no 32-bit rotate, so it is built from two shifts; x is evaluated twice and should have
// no side effects.
#define ROR(x, n) _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - (n)))
// Picks f where a bit of e is 1 and g where it is 0, with three operations instead of the four of
// the textbook form.
#define CH(e, f, g) _mm256_xor_si256(_mm256_and_si256(e, _mm256_xor_si256(f, g)), g)
// A bit is set when at least two of a, b and c have it.
#define MAJ(a, b, c) \
  _mm256_or_si256(_mm256_and_si256(a, b), _mm256_and_si256(c, _mm256_or_si256(a, b)))
#define SET1(v) _mm256_set1_epi32(static_cast<int>(v))

HM_TARGET_AVX2 void Avx2Lanes(const uint32_t mid[8], const uint8_t* blocks, int nblocks,
                              uint32_t varying, uint32_t* out) {
  // Byte offsets of the eight messages, multiples of kLaneStride written out; they must change
  // together with that constant.
  const __m256i index = _mm256_setr_epi32(0, 128, 256, 384, 512, 640, 768, 896);
  // The pattern appears twice because the AVX2 byte shuffle works within each 128-bit half
  // separately.
  const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
// Gathers the same word of all eight messages, one per lane. The scale of 1 makes the index count
// bytes.
#define LOADWORD(p) \
  _mm256_shuffle_epi8(_mm256_i32gather_epi32(reinterpret_cast<const int*>(p), index, 1), bswap)
  // The body uses mid, blocks, nblocks and varying by name and leaves the final state in s, where
  // s[i] holds word i of every message. Bit 16 * b + t of varying chooses between a gather and a
  // broadcast from message 0, so word 3 of the second block is bit 19. Storing s[i] at out + 8 * i
  // then gives the promised layout without a transpose.
  HM_SHA256_LANES_BODY(__m256i, 8, LOADWORD)
#undef LOADWORD
  for (int i = 0; i < 8; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * i), s[i]);
}

#undef ADD
#undef XOR
#undef SHR
#undef ROR
#undef CH
#undef MAJ
#undef SET1

#define ADD _mm512_add_epi32
#define XOR _mm512_xor_si512
#define SHR _mm512_srli_epi32
#define ROR _mm512_ror_epi32
// The constant is a truth table indexed by the bits of e, f and g: 0xCA picks f or g by e, and
// 0xE8 below is the majority of three, each in one instruction.
#define CH(e, f, g) _mm512_ternarylogic_epi32(e, f, g, 0xCA)
#define MAJ(a, b, c) _mm512_ternarylogic_epi32(a, b, c, 0xE8)
#define SET1(v) _mm512_set1_epi32(static_cast<int>(v))

HM_TARGET_AVX512 void Avx512Lanes(const uint32_t mid[8], const uint8_t* blocks, int nblocks,
                                  uint32_t varying, uint32_t* out) {
  // Here the offsets are derived from kLaneStride: 0, 128, up to 1920 for message 15.
  const __m512i index = _mm512_mullo_epi32(
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), SET1(kLaneStride));
  // The byte shuffle on 512-bit vectors is what needs avx512bw besides avx512f.
  const __m512i bswap =
      _mm512_broadcast_i32x4(_mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12));
#define LOADWORD(p) _mm512_shuffle_epi8(_mm512_i32gather_epi32(index, p, 1), bswap)
  HM_SHA256_LANES_BODY(__m512i, 16, LOADWORD)
#undef LOADWORD
  for (int i = 0; i < 8; ++i) _mm512_storeu_si512(out + 16 * i, s[i]);
}

#undef ADD
#undef XOR
#undef SHR
#undef ROR
#undef CH
#undef MAJ
#undef SET1

struct CpuFeatures {
  bool shaNi = false, avx2 = false, avx512 = false;
};

uint64_t EnabledStateBits() {
  uint32_t lo = 0, hi = 0;
  // Reads XCR0, the register states the OS saves on a context switch. The instruction faults
  // unless the OSXSAVE bit is set, so Detect checks that first.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return uint64_t(hi) << 32 | lo;
}

CpuFeatures Detect() {
  CpuFeatures f;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19), osxsave = c & (1u << 27);
  uint64_t xcr0 = osxsave ? EnabledStateBits() : 0;
  // 0x6 covers the xmm and ymm state; 0xE6 adds the mask registers and both parts of the zmm
  // state. Without them the wide registers are unusable even if the CPU reports the instructions.
  bool ymm = (xcr0 & 0x6) == 0x6, zmm = (xcr0 & 0xE6) == 0xE6;
  // A CPU without leaf 7 returns here with all features false.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return f;
  // No XCR0 test is needed, as this kernel touches only xmm registers, which are baseline on
  // x86-64.
  f.shaNi = (b & (1u << 29)) && ssse3 && sse41;
  f.avx2 = (b & (1u << 5)) && ymm;
  f.avx512 = (b & (1u << 16)) && (b & (1u << 30)) && zmm;
  return f;
}

// Rate of a kernel on one-block messages: the best of a few short runs.
double Rate(const Kernel& k) {
  alignas(64) uint8_t blocks[kMaxLanes * kLaneStride] = {};
  alignas(64) uint32_t out[8 * kMaxLanes];
  // Makes every kernel hash 2048 messages per attempt: 128 calls at 16 lanes, 512 calls at 4.
  const int rounds = 2048 / k.lanes;
  double best = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
      // Byte 20 belongs to word 5, one of the two words, 4 and 5, that the mask 0x30 marks as
      // varying. The gathers are thus part of what is timed.
      blocks[20] = static_cast<uint8_t>(i);
      k.run(kInit, blocks, 1, 0x30, out);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The best attempt counts, which discounts runs slowed by warm-up or an interruption; the
    // lower bound avoids a division by zero on a coarse clock.
    best = std::max(best, rounds * k.lanes / std::max(took.count(), 1e-9));
  }
  return best;
}

}  // namespace

const std::vector<const Kernel*>& Available() {
  static const std::vector<const Kernel*> list = [] {
    // The kernels are static because the list keeps pointers to them for the life of the program.
    static const Kernel shaNi{"sha-ni", 4, ShaNiLanes<4>};
    static const Kernel avx512{"avx512", 16, Avx512Lanes};
    static const Kernel avx2{"avx2", 8, Avx2Lanes};
    CpuFeatures cpu = Detect();
    std::vector<std::pair<double, const Kernel*>> fast;
    // Which of the wide kernels wins depends on the processor (SHA-NI is slow
    // on some, AVX-512 on others), so a short measurement orders them.
    if (cpu.shaNi) fast.emplace_back(Rate(shaNi), &shaNi);
    if (cpu.avx512) fast.emplace_back(Rate(avx512), &avx512);
    if (cpu.avx2) fast.emplace_back(Rate(avx2), &avx2);
    // Equal rates keep the order of insertion.
    std::stable_sort(fast.begin(), fast.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<const Kernel*> l;
    for (const auto& [rate, k] : fast) l.push_back(k);
    // The portable kernel is not measured. Adding it unconditionally keeps the list from being
    // empty, which Best relies on.
    l.push_back(&Portable());
    return l;
  }();
  return list;
}

const Kernel& Best() {
  return *Available().front();
}

// NOLINTEND(bugprone-implicit-widening-of-multiplication-result)
}  // namespace hm::account::sha256
