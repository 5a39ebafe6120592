#include "account/pow.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <vector>

#include "account/error.h"
#include "account/internal.h"
#include "account/sha256_lanes.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/tasks.h"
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
  std::memcpy(block, l.tail.data(), l.tail.size());  // NOLINT(bugprone-not-null-terminated-result)
  block[l.tail.size() + digits] = 0x80;
  uint64_t bits = (l.saltLen + digits) * 8;
  for (int i = 0; i < 8; ++i) block[nblocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return nblocks;
}

// Writes the whole padded message for nonce n into block; returns its digit
// count and sets the block count.
int WriteMessage(const Layout& l, uint64_t n, uint8_t* block, int* nblocks) {
  char digits[kMaxDigits];
  int len = 0;
  do {
    digits[kMaxDigits - 1 - len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  *nblocks = LayOutBlock(l, len, block);
  std::memcpy(block + l.tail.size(), digits + kMaxDigits - len, len);
  return len;
}

struct Shared {
  std::atomic<bool> found{false};
  std::atomic<uint64_t> nonce{0};
  std::atomic<uint64_t> hashes{0};
};

// One worker: nonces first, first + stride, first + 2 * stride, … below bound,
// hashed `lanes` at a time. Each lane keeps its padded message in place and
// moves to its next nonce by adding lanes × stride to the decimal digits where
// they lie, so a step touches only the digits that change.
class Worker {
 public:
  Worker(const sha256::Kernel& kernel, const Layout& layout, int difficulty, uint64_t bound,
         uint64_t first, uint64_t stride, Shared& shared, const Context& ctx,
         DigestVisitor visit = nullptr, void* visitContext = nullptr)
      : k_(kernel),
        l_(layout),
        difficulty_(difficulty),
        quickShift_(difficulty >= 32 ? 0 : 32 - difficulty),
        bound_(bound),
        stride_(stride),
        step_(stride * static_cast<uint64_t>(kernel.lanes)),
        shared_(shared),
        ctx_(ctx),
        visit_(visit),
        visitContext_(visitContext) {
    for (int lane = 0; lane < k_.lanes; ++lane) {
      nonce_[lane] = first + lane * stride;  // lanes past the bound are never hashed
      len_[lane] = WriteMessage(l_, nonce_[lane], Block(lane), &nblocks_[lane]);
    }
    uint64_t step = step_;
    for (int i = 0; i <= kMaxDigits; ++i, step /= 10) stepDigits_[i] = step % 10;
    for (stepLen_ = kMaxDigits; stepLen_ > 1 && stepDigits_[stepLen_ - 1] == 0; --stepLen_) {
    }
  }

  void Run() {
    const uint64_t lanes = static_cast<uint64_t>(k_.lanes);
    while (nonce_[0] < bound_) {
      uint64_t remaining = (bound_ - 1 - nonce_[0]) / stride_ + 1;
      if (remaining < lanes) {
        if (!Singles(static_cast<int>(remaining))) uncounted_ += remaining;
        break;
      }
      if (Batch() || !Tally(k_.lanes)) return;
      if (remaining == lanes) break;
      for (int lane = 0; lane < k_.lanes; ++lane) Advance(lane);
    }
    shared_.hashes += uncounted_;
  }

 private:
  uint8_t* Block(int lane) { return blocks_ + static_cast<ptrdiff_t>(lane) * sha256::kLaneStride; }

  void Advance(int lane) {
    nonce_[lane] += step_;
    uint8_t* digits = Block(lane) + l_.tail.size();
    const int len = len_[lane];
    int carry = 0;
    for (int i = 0; i < stepLen_ || carry; ++i) {
      if (i == len) {  // one digit more: lay the message out anew
        len_[lane] = WriteMessage(l_, nonce_[lane], Block(lane), &nblocks_[lane]);
        return;
      }
      uint8_t& c = digits[len - 1 - i];
      int v = c - '0' + stepDigits_[i] + carry;
      carry = v >= 10;
      c = static_cast<uint8_t>('0' + v - 10 * carry);
    }
  }

  // Words of the blocks that hold digits (and so differ between lanes).
  uint32_t DigitWords(int len) const {
    size_t first = l_.tail.size() / 4, last = (l_.tail.size() + len - 1) / 4;
    return static_cast<uint32_t>(((uint64_t{1} << (last + 1)) - 1) & ~((uint64_t{1} << first) - 1));
  }

  // Hashes the current lanes; true when a nonce was found (and recorded).
  bool Batch() {
    const int lanes = k_.lanes;
    // Nonces grow with the lane, so the first and last lane bound the lengths.
    if (nblocks_[0] != nblocks_[lanes - 1]) return Singles(lanes);
    const int nblocks = nblocks_[0];
    // Lanes of different lengths also differ in the padding and length words.
    uint32_t varying = len_[0] == len_[lanes - 1]
                           ? DigitWords(len_[0])
                           : static_cast<uint32_t>((uint64_t{1} << (16 * nblocks)) - 1);
    k_.run(l_.mid, blocks_, nblocks, varying, out_);
    for (int lane = 0; lane < lanes; ++lane) {
      if (visit_ == nullptr && (uint64_t{out_[lane]} >> quickShift_) != 0) continue;
      uint32_t words[8];
      for (int i = 0; i < 8; ++i) words[i] = out_[i * lanes + lane];
      if (Check(lane, words)) return true;
    }
    return false;
  }

  // The first `count` lanes one by one.
  bool Singles(int count) {
    for (int lane = 0; lane < count; ++lane) {
      uint32_t words[8];
      std::memcpy(words, l_.mid, sizeof words);
      sha256::Compress(words, Block(lane), nblocks_[lane]);
      if (Check(lane, words)) return true;
    }
    return false;
  }

  bool Check(int lane, const uint32_t words[8]) {
    if (visit_ != nullptr) {
      visit_(visitContext_, nonce_[lane], words);
      return false;
    }
    if (leadingZeroBits(words) < difficulty_) return false;
    if (!shared_.found.exchange(true)) shared_.nonce = nonce_[lane];
    shared_.hashes += uncounted_ + lane + 1;
    uncounted_ = 0;
    return true;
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
  const int quickShift_;  // the first word must be below 2^quickShift_ to be worth a look
  const uint64_t bound_;
  const uint64_t stride_;
  const uint64_t step_;  // lanes × stride
  Shared& shared_;
  const Context& ctx_;
  const DigestVisitor visit_;
  void* const visitContext_;
  uint8_t stepDigits_[kMaxDigits + 1];  // least significant first
  int stepLen_ = 1;
  uint64_t nonce_[sha256::kMaxLanes];
  int len_[sha256::kMaxLanes];
  int nblocks_[sha256::kMaxLanes];
  uint64_t uncounted_ = 0;
  alignas(64) uint8_t blocks_[sha256::kMaxLanes * sha256::kLaneStride];
  alignas(64) uint32_t out_[8 * sha256::kMaxLanes];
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

  if (challenge.Token.empty()) return Fail(kOp, Kind::BadRequest, "challenge has no token");
  std::string alg = NormalisedAlg(challenge.Alg);
  if (!alg.empty() && alg != "sha256")
    return Fail(
        kOp, Kind::BadRequest,
        "this launcher only knows SHA-256 proofs, the server asked for " + quoteCut(challenge.Alg));
  const int difficulty = challenge.Difficulty;
  if (difficulty < 1 || difficulty > 256)
    return Fail(kOp, Kind::BadRequest,
                Sprintf("challenge difficulty %d is out of range", difficulty));
  auto salt = HexDecode(challenge.Salt);
  if (!salt) return Fail(kOp, Kind::BadRequest, "challenge salt is not hex", salt.error());
  if (challenge.Expired(now()))
    return Fail(kOp, Kind::ChallengeExpired, "the captcha challenge expired before it was solved");

  const uint64_t bound = powBound(challenge);
  // Work no PC finishes while the player waits (difficulty 60 is a million
  // years) is refused at once, not hashed until the call's deadline.
  if (difficulty > kMaxDifficultyWorked && bound > (uint64_t{1} << kMaxDifficultyWorked))
    return Fail(kOp, Kind::CaptchaGiveUp,
                Sprintf("the server asks for a proof of work of difficulty %d, far more than this "
                        "PC can do; fetch a new challenge later",
                        difficulty));
  int64_t workers = opt.Workers >= 1 ? opt.Workers : std::min(platform::NumCPU(), 4);
  workers = std::max<int64_t>(workers, 1);
  if (static_cast<uint64_t>(workers) > bound) workers = static_cast<int64_t>(bound);
  const uint64_t expected = difficulty < 63 ? uint64_t{1} << difficulty : 0;
  const auto interval =
      opt.ProgressInterval.count() >= 1 ? opt.ProgressInterval : std::chrono::milliseconds(150);

  const auto start = Clock::now();
  auto [solveCtx, cancel] = WithCancel(ctx);
  Shared shared;
  const Layout layout = MakeLayout(*salt);
  auto report = [&] {
    opt.OnProgress(
        Progress{shared.hashes.load(), static_cast<int>(workers), Clock::now() - start, expected});
  };

  TaskGroup reporter;
  bool reporting = opt.OnProgress && !reporter.Go([&, ctx = solveCtx] {
    while (!Sleep(ctx, interval)) report();
  });
  ParallelFor(static_cast<int>(workers), [&, ctx = solveCtx](int i) {
    Worker(kernel, layout, difficulty, bound, static_cast<uint64_t>(i),
           static_cast<uint64_t>(workers), shared, ctx)
        .Run();
    if (shared.found.load()) cancel();
  });
  cancel();
  reporter.Wait();
  if (reporting) report();

  if (shared.found.load()) return PoWSolution{challenge.Token, shared.nonce.load()};
  // Out of time is not out of network: the work was too much for the time.
  if (Is(ctx.Err(), DeadlineExceeded))
    return Fail(kOp, Kind::CaptchaGiveUp,
                "the proof of work did not finish in time; fetch a new challenge");
  if (hm::Error err = ctx.Err())
    return Fail(kOp, Kind::Transport, "the captcha was cancelled", err);
  return Fail(kOp, Kind::CaptchaGiveUp,
              "the proof of work did not finish within its bound; fetch a new challenge");
}

Result<PoWSolution> SolvePoW(const Context& ctx, const std::optional<SolveOptions>& options,
                             const Challenge& challenge) {
  return solvePoWWith(sha256::Best(), ctx, options, challenge);
}

}  // namespace hm::account
