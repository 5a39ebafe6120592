#include "account/pow.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "account/error.h"
#include "account/internal.h"
#include "account/sha256_lanes.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/cpu.h"

namespace hm::account {
namespace {

constexpr std::string_view kOp = "SolvePoW";
constexpr uint64_t kCountEvery = 1024;
constexpr int kMaxDigits = 20;

// The hashed message is salt + decimal nonce. The salt's whole 64-byte blocks
// are hashed once into `mid`; each nonce's message is then the rest of the salt
// (`tail`), the digits and the padding: one or two blocks.
struct Layout {
  uint32_t mid[8];
  std::string tail;
  uint64_t saltLen = 0;
};

Layout MakeLayout(std::string_view salt) {
  Layout l;
  std::memcpy(l.mid, sha256::kInit, sizeof l.mid);
  size_t whole = salt.size() / 64;
  sha256::Compress(l.mid, reinterpret_cast<const uint8_t*>(salt.data()), whole);
  l.tail = std::string(salt.substr(whole * 64));
  l.saltLen = salt.size();
  return l;
}

int BlocksFor(const Layout& l, int digits) {
  return l.tail.size() + digits + 9 <= 64 ? 1 : 2;
}

// Writes the padded message for `digits` digits into block (zeroed first),
// leaving the digits themselves to the caller; returns the block count.
int LayOutBlock(const Layout& l, int digits, uint8_t* block) {
  int nblocks = BlocksFor(l, digits);
  std::memset(block, 0, sha256::kLaneStride);
  std::memcpy(block, l.tail.data(), l.tail.size());
  block[l.tail.size() + digits] = 0x80;
  uint64_t bits = (l.saltLen + digits) * 8;
  for (int i = 0; i < 8; ++i) block[nblocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return nblocks;
}

// A decimal number kept as right-aligned ASCII digits, so that adding a step
// touches only the digits that change.
struct Decimal {
  char buf[kMaxDigits + 1];
  int len = 0;

  void Set(uint64_t n) {
    len = 0;
    do {
      buf[kMaxDigits - len++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
  }
  const char* digits() const { return buf + kMaxDigits + 1 - len; }
  void Add(const Decimal& step) {
    int carry = 0;
    for (int i = 0; i < step.len || carry; ++i) {
      int pos = kMaxDigits - i;
      if (pos < 0) return;  // beyond 2^64; the bound stops the worker before it is used
      int d = (i < len ? buf[pos] - '0' : 0) + (i < step.len ? step.buf[pos] - '0' : 0) + carry;
      carry = d >= 10;
      buf[pos] = static_cast<char>('0' + d - 10 * carry);
      if (i >= len) len = i + 1;
    }
  }
};

void HashOne(const Layout& l, const Decimal& n, uint32_t out[8]) {
  alignas(16) uint8_t block[sha256::kLaneStride];
  int nblocks = LayOutBlock(l, n.len, block);
  std::memcpy(block + l.tail.size(), n.digits(), n.len);
  std::memcpy(out, l.mid, 8 * sizeof(uint32_t));
  sha256::Compress(out, block, nblocks);
}

bool MeetsDifficulty(const uint32_t words[8], int difficulty) {
  if (difficulty <= 32) return (uint64_t{words[0]} >> (32 - difficulty)) == 0;
  return leadingZeroBits(words) >= difficulty;
}

struct Shared {
  std::atomic<bool> found{false};
  std::atomic<uint64_t> nonce{0};
  std::atomic<uint64_t> hashes{0};
};

// One worker: nonces first, first + stride, first + 2 * stride, … below bound,
// hashed `lanes` at a time with the padded blocks kept in place.
class Worker {
 public:
  Worker(const sha256::Kernel& kernel, const Layout& layout, int difficulty, uint64_t bound,
         uint64_t first, uint64_t stride, Shared& shared, const Context& ctx,
         DigestVisitor visit = nullptr, void* visitContext = nullptr)
      : k_(kernel),
        l_(layout),
        difficulty_(difficulty),
        bound_(bound),
        next_(first),
        stride_(stride),
        shared_(shared),
        ctx_(ctx),
        visit_(visit),
        visitContext_(visitContext) {
    for (int lane = 0; lane < k_.lanes; ++lane) {
      // Lanes beyond the bound are never hashed by the batched path.
      uint64_t n = first + lane * stride;
      n_[lane].Set(n >= first ? n : 0);
    }
    step_.Set(stride * static_cast<uint64_t>(k_.lanes));
  }

  void Run() {
    while (next_ < bound_) {
      uint64_t remaining = (bound_ - 1 - next_) / stride_ + 1;
      if (remaining < static_cast<uint64_t>(k_.lanes)) {
        RunSingles(remaining);
        break;
      }
      if (Batch() || !Tally(k_.lanes)) return;
      if (remaining == static_cast<uint64_t>(k_.lanes)) break;
      next_ += stride_ * k_.lanes;
      for (int lane = 0; lane < k_.lanes; ++lane) n_[lane].Add(step_);
    }
    shared_.hashes += uncounted_;
  }

 private:
  // Hashes the current lanes; true when a nonce was found (and recorded).
  bool Batch() {
    const int lanes = k_.lanes;
    int len = n_[0].len;
    bool sameLength = n_[lanes - 1].len == len;
    if (!sameLength) return Singles(lanes);
    if (len != laidOut_) LayOut(len);
    for (int lane = 0; lane < lanes; ++lane)
      std::memcpy(blocks_ + lane * sha256::kLaneStride + l_.tail.size(), n_[lane].digits(), len);
    k_.run(l_.mid, blocks_, nblocks_, varying_, out_);
    for (int lane = 0; lane < lanes; ++lane) {
      uint32_t words[8];
      words[0] = out_[lane];
      if (visit_ != nullptr) {
        for (int i = 0; i < 8; ++i) words[i] = out_[i * lanes + lane];
        visit_(visitContext_, next_ + lane * stride_, words);
        continue;
      }
      if (difficulty_ <= 32) {
        if (!MeetsDifficulty(words, difficulty_)) continue;
      } else {
        for (int i = 0; i < 8; ++i) words[i] = out_[i * lanes + lane];
        if (!MeetsDifficulty(words, difficulty_)) continue;
      }
      Found(next_ + lane * stride_, lane + 1);
      return true;
    }
    return false;
  }

  // The lanes one by one (the digit count changes inside the batch).
  bool Singles(int count) {
    for (int lane = 0; lane < count; ++lane) {
      uint32_t words[8];
      HashOne(l_, n_[lane], words);
      if (visit_ != nullptr) {
        visit_(visitContext_, next_ + lane * stride_, words);
        continue;
      }
      if (MeetsDifficulty(words, difficulty_)) {
        Found(next_ + lane * stride_, lane + 1);
        return true;
      }
    }
    return false;
  }

  void RunSingles(uint64_t remaining) {
    if (!Singles(static_cast<int>(remaining))) uncounted_ += remaining;
  }

  void LayOut(int len) {
    for (int lane = 0; lane < k_.lanes; ++lane)
      nblocks_ = LayOutBlock(l_, len, blocks_ + lane * sha256::kLaneStride);
    varying_ = 0;
    for (size_t byte = l_.tail.size(); byte < l_.tail.size() + len; ++byte)
      varying_ |= 1u << (byte / 4);
    laidOut_ = len;
  }

  void Found(uint64_t nonce, int tries) {
    if (!shared_.found.exchange(true)) shared_.nonce = nonce;
    shared_.hashes += uncounted_ + tries;
    uncounted_ = 0;
  }

  // Counts a batch; every 1,024 tries publishes the count and looks for a
  // reason to stop. False when the worker should stop.
  bool Tally(int tries) {
    uncounted_ += tries;
    if (uncounted_ < kCountEvery) return true;
    uncounted_ -= kCountEvery;
    shared_.hashes += kCountEvery;
    if (shared_.found.load() || ctx_.Done()) {
      shared_.hashes += uncounted_;
      uncounted_ = 0;
      return false;
    }
    return true;
  }

  const sha256::Kernel& k_;
  const Layout& l_;
  const int difficulty_;
  const uint64_t bound_;
  uint64_t next_;  // the nonce of lane 0
  const uint64_t stride_;
  Shared& shared_;
  const Context& ctx_;
  const DigestVisitor visit_;
  void* const visitContext_;
  Decimal n_[sha256::kMaxLanes];
  Decimal step_;
  uint64_t uncounted_ = 0;
  alignas(64) uint8_t blocks_[sha256::kMaxLanes * sha256::kLaneStride];
  alignas(64) uint32_t out_[8 * sha256::kMaxLanes];
  int laidOut_ = -1;
  int nblocks_ = 1;
  uint32_t varying_ = 0;
};

std::string NormalisedAlg(std::string_view alg) {
  std::string out;
  for (char c : alg) {
    if (c != '-') out += c;
  }
  return ToLower(out);
}

}  // namespace

uint64_t powBound(const Challenge& c) {
  if (c.MaxIters != 0) return c.MaxIters;
  if (c.Difficulty >= 59) return UINT64_MAX;
  return uint64_t{16} << c.Difficulty;
}

void powHashRange(const sha256::Kernel& kernel, std::string_view salt, uint64_t first,
                  uint64_t stride, uint64_t bound, DigestVisitor visit, void* context) {
  Shared shared;
  Context background;
  const Layout layout = MakeLayout(salt);
  Worker(kernel, layout, 1, bound, first, stride, shared, background, visit, context).Run();
}

int leadingZeroBits(const uint32_t words[8]) {
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    if (words[i] != 0) return bits + std::countl_zero(words[i]);
    bits += 32;
  }
  return bits;
}

double Progress::Fraction() const {
  if (Expected == 0) return 0;
  return std::min(1.0, static_cast<double>(Hashes) / static_cast<double>(Expected));
}

Result<PoWSolution> solvePoWWith(const sha256::Kernel& kernel, const Context& ctx,
                                 const std::optional<SolveOptions>& options,
                                 const Challenge& challenge) {
  const SolveOptions opt = options.value_or(SolveOptions{});
  auto now = opt.Now ? opt.Now : [] { return std::chrono::system_clock::now(); };

  if (challenge.Token.empty()) return Fail(kOp, KindBadRequest, "challenge has no token");
  std::string alg = NormalisedAlg(challenge.Alg);
  if (!alg.empty() && alg != "sha256")
    return Fail(kOp, KindBadRequest,
                "this launcher only knows SHA-256 proofs, the server asked for " +
                    quoteCut(challenge.Alg));
  const int difficulty = challenge.Difficulty;
  if (difficulty < 1 || difficulty > 256)
    return Fail(kOp, KindBadRequest,
                Sprintf("challenge difficulty %d is out of range", difficulty));
  auto salt = HexDecode(challenge.Salt);
  if (!salt) return Fail(kOp, KindBadRequest, "challenge salt is not hex", salt.error());
  if (challenge.Expired(now()))
    return Fail(kOp, KindChallengeExpired, "the captcha challenge expired before it was solved");

  const uint64_t bound = powBound(challenge);
  int64_t workers = opt.Workers >= 1 ? opt.Workers : std::min(platform::NumCPU(), 4);
  workers = std::max<int64_t>(workers, 1);
  if (static_cast<uint64_t>(workers) > bound) workers = static_cast<int64_t>(bound);
  const uint64_t expected = difficulty < 63 ? uint64_t{1} << difficulty : 0;
  const auto interval = opt.ProgressInterval.count() >= 1 ? opt.ProgressInterval
                                                          : std::chrono::milliseconds(150);

  const auto start = Clock::now();
  auto [solveCtx, cancel] = WithCancel(ctx);
  Shared shared;
  const Layout layout = MakeLayout(*salt);
  auto report = [&] {
    opt.OnProgress(Progress{shared.hashes.load(), static_cast<int>(workers),
                            Clock::now() - start, expected});
  };

  std::thread reporter;
  if (opt.OnProgress) {
    reporter = std::thread([&, ctx = solveCtx] {
      while (!Sleep(ctx, interval)) report();
    });
  }
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (int64_t i = 0; i < workers; ++i) {
    threads.emplace_back([&, i, ctx = solveCtx] {
      Worker(kernel, layout, difficulty, bound, static_cast<uint64_t>(i),
             static_cast<uint64_t>(workers), shared, ctx)
          .Run();
      if (shared.found.load()) cancel();
    });
  }
  for (auto& t : threads) t.join();
  cancel();
  if (reporter.joinable()) {
    reporter.join();
    report();
  }

  if (shared.found.load()) return PoWSolution{challenge.Token, shared.nonce.load()};
  if (hm::Error err = ctx.Err()) return Fail(kOp, KindTransport, "the captcha was cancelled", err);
  return Fail(kOp, KindCaptchaGiveUp,
              "the proof of work did not finish within its bound; fetch a new challenge");
}

Result<PoWSolution> SolvePoW(const Context& ctx, const std::optional<SolveOptions>& options,
                             const Challenge& challenge) {
  return solvePoWWith(sha256::Best(), ctx, options, challenge);
}

}  // namespace hm::account
