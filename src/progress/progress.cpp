/*
 * Turns calls from working code into progress events for a sink. Emitting calls change one current
 * event under a mutex, take a stamped copy and hand it over after the lock is released, so a slow
 * sink does not block other producers' counting. A sink must therefore cope with calls from
 * several threads at once when producers run in parallel. Byte counts are throttled by the time of
 * the last snapshot, while changes of stage, detail, totals and files go out at once.
 */
#include "progress/progress.h"

#include <algorithm>

#include "base/timeutil.h"
#include "base/vocab.h"

namespace hm::progress {
namespace {

// Takes the place of a missing sink, so Emit can call sink_ without a null check.
class Discard final : public Sink {
 public:
  void Progress(const Event&) override {}
};

double Clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// In the enum's order, one row per stage.
constexpr vocab::Name<Stage> kStages[] = {
    {Stage::None, ""},
    {Stage::Idle, "idle"},
    {Stage::Error, "error"},
    {Stage::Done, "done"},
    {Stage::Manifest, "manifest"},
    {Stage::SelfUpdate, "selfupdate"},
    {Stage::Game, "game"},
    {Stage::Verify, "verify"},
    {Stage::Prune, "prune"},
    {Stage::Download, "download"},
    {Stage::Skse, "skse"},
    {Stage::Account, "account"},
    {Stage::Settings, "settings"},
    {Stage::Launch, "launch"},
    {Stage::Hash, "hash"},
    {Stage::Store, "store"},
    {Stage::Check, "check"},
};

// A row out of the enum's order stops the build. Stage::Check is the last stage, so one added
// after it must be named here as well.
static_assert(vocab::InEnumOrder(kStages, Stage::Check));

}  // namespace

std::string_view WireName(Stage stage) {
  return vocab::WireOf(kStages, stage);
}

Result<Stage> StageFromWire(std::string_view name) {
  if (auto stage = vocab::FromWire(kStages, name)) return *stage;
  return Errorf("unknown progress stage %q", name);
}

// Bytes decide when their total is known: 50 of 200 bytes gives 0.25, even with 3 of 4 files done.
// Clamping holds the share at 1 when more arrives than the total promised.
double Event::Fraction() const {
  if (Indeterminate) return -1;
  if (BytesTotal > 0) return Clamp01(static_cast<double>(BytesDone) / BytesTotal);
  if (FilesTotal > 0) return Clamp01(static_cast<double>(FilesDone) / FilesTotal);
  return -1;
}

// An unknown time left is written as etaSeconds -1, so a reader must test for it before showing
// the number.
void EncodeJSON(json::Writer& w, const Event& e) {
  w.BeginObject()
      .Field("phase", WireName(e.Phase))
      .Field("message", e.Message)
      .FieldOmitEmpty("detail", e.Detail)
      .Field("filesDone", e.FilesDone)
      .Field("filesTotal", e.FilesTotal)
      .Field("bytesDone", e.BytesDone)
      .Field("bytesTotal", e.BytesTotal)
      .Field("bytesPerSec", e.BytesPerSec)
      .Field("etaSeconds", e.ETASeconds)
      .Field("indeterminate", e.Indeterminate)
      .FieldOmitEmpty("error", e.Err)
      .Field("terminal", e.Terminal)
      .Field("at", e.At)
      .EndObject();
}

void Multi::Progress(const Event& e) {
  for (const auto& s : sinks_) {
    if (s) s->Progress(e);
  }
}

Reporter::Reporter(std::shared_ptr<Sink> sink, std::chrono::milliseconds interval, Clocks clocks)
    : sink_(sink ? std::move(sink) : std::make_shared<Discard>()),
      interval_(std::max(interval, std::chrono::milliseconds(0))),
      clocks_(std::move(clocks)) {
  // Gives the rate a starting point for bytes counted before the first Phase call.
  phaseStart_ = clocks_.now();
}

std::unique_ptr<Reporter> NewThrottled(std::shared_ptr<Sink> sink,
                                       std::chrono::milliseconds interval) {
  return std::make_unique<Reporter>(std::move(sink), interval);
}

Event Reporter::SnapshotLocked(Clock::time_point now) {
  Event e = cur_;
  e.At = UnixMilli(clocks_.wall());
  e.ETASeconds = -1;
  double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
  // The first half second gives no new rate, as so short a sample would swing widely. With 600
  // bytes done, 100 of them resumed, after 5 s the rate is 500 / 5 = 100 per second; of a total of
  // 1000, the 400 left need 4 s.
  if (int64_t moved = e.BytesDone - resumed_; elapsed > 0.5 && moved > 0) {
    e.BytesPerSec = static_cast<double>(moved) / elapsed;
    if (e.BytesDone < e.BytesTotal && e.BytesPerSec > 0)
      e.ETASeconds =
          static_cast<int>(static_cast<double>(e.BytesTotal - e.BytesDone) / e.BytesPerSec);
  }
  // Events of other kinds also restart the interval that AddBytes waits for.
  last_ = now;
  return e;
}

void Reporter::DoPhase(Stage stage, std::string message) {
  Event e;
  {
    std::lock_guard lk(mu_);
    Clock::time_point now = clocks_.now();
    // A new phase starts blank: counts, totals, detail and an earlier error are gone. SetTotals
    // therefore has to follow Phase, and until then the event is indeterminate.
    cur_ = Event{};
    cur_.Phase = stage;
    cur_.Message = std::move(message);
    cur_.Indeterminate = true;
    phaseStart_ = now;
    resumed_ = 0;
    e = SnapshotLocked(now);
  }
  Emit(e);
}

void Reporter::DoDetail(std::string detail) {
  Event e;
  {
    std::lock_guard lk(mu_);
    cur_.Detail = std::move(detail);
    e = SnapshotLocked(clocks_.now());
  }
  Emit(e);
}

void Reporter::SetTotals(int files, int64_t bytes) {
  Event e;
  {
    std::lock_guard lk(mu_);
    cur_.FilesTotal = files;
    cur_.BytesTotal = bytes;
    cur_.Indeterminate = files < 1 && bytes < 1;
    e = SnapshotLocked(clocks_.now());
  }
  Emit(e);
}

void Reporter::AddBytes(int64_t n) {
  if (n == 0) return;
  Event e;
  {
    std::lock_guard lk(mu_);
    cur_.BytesDone += n;
    Clock::time_point now = clocks_.now();
    // The bytes are already in cur_, so a throttled call loses nothing and the next event shows
    // them. The last few may stay unsent until something like FileDone or Flush emits.
    if (last_ != Clock::time_point{} && now - last_ < interval_) return;
    e = SnapshotLocked(now);
  }
  Emit(e);
}

// Emits nothing; the lower count shows in the next event. It stops at 0 if more is taken back than
// was counted.
void Reporter::SubBytes(int64_t n) {
  if (n == 0) return;
  std::lock_guard lk(mu_);
  cur_.BytesDone = std::max<int64_t>(0, cur_.BytesDone - n);
}

void Reporter::AddResumed(int64_t n) {
  if (n <= 0) return;
  {
    std::lock_guard lk(mu_);
    // Raised before the byte count, because an event emitted between the two steps would otherwise
    // treat these bytes as transferred now and show too high a rate.
    resumed_ += n;
  }
  AddBytes(n);
}

void Reporter::SubResumed(int64_t n) {
  if (n <= 0) return;
  {
    std::lock_guard lk(mu_);
    resumed_ = std::max<int64_t>(0, resumed_ - n);
  }
  SubBytes(n);
}

void Reporter::FileDone(std::string_view name) {
  Event e;
  {
    std::lock_guard lk(mu_);
    cur_.FilesDone += 1;
    // An empty name counts the file but leaves the previous detail standing.
    if (!name.empty()) cur_.Detail = std::string(name);
    e = SnapshotLocked(clocks_.now());
  }
  Emit(e);
}

// Counts and totals stay as they were, while the error text is cleared, so Done after Fail reads
// as a success.
void Reporter::DoDone(std::string message) {
  Event e;
  {
    std::lock_guard lk(mu_);
    cur_.Phase = Stage::Done;
    cur_.Message = std::move(message);
    cur_.Terminal = true;
    cur_.Indeterminate = false;
    cur_.Err.clear();
    e = SnapshotLocked(clocks_.now());
  }
  Emit(e);
}

void Reporter::Fail(const Error& err) {
  Event e;
  {
    std::lock_guard lk(mu_);
    // Without an error to quote, the text "failed" keeps the event recognisable as a failure.
    cur_.Err = err ? err.message() : "failed";
    cur_.Terminal = true;
    e = SnapshotLocked(clocks_.now());
  }
  Emit(e);
}

void Reporter::Flush() {
  Event e;
  {
    std::lock_guard lk(mu_);
    e = SnapshotLocked(clocks_.now());
  }
  Emit(e);
}

Event Reporter::Current() {
  std::lock_guard lk(mu_);
  // SnapshotLocked moves last_, but nothing is emitted here. Without putting it back, frequent
  // calls to Current would hold back the events of AddBytes.
  Clock::time_point keep = last_;
  Event e = SnapshotLocked(clocks_.now());
  last_ = keep;
  return e;
}

}  // namespace hm::progress
