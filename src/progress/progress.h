// Progress of long operations: producers call a Reporter, which keeps the
// current Event, stamps it, computes rate and time left, throttles byte counts
// and hands copies to a Sink.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/result.h"

namespace hm::progress {

// The stage an event belongs to. The page, the log and the terminal know a
// stage by its wire name ("idle", "manifest", ...); WireName and StageFromWire
// are the only conversions.
enum class Stage {
  None,  // no stage begun yet: wire name ""
  Idle,
  Error,
  Done,
  Manifest,
  SelfUpdate,
  Game,
  Verify,
  Prune,
  Download,
  Skse,
  Account,
  Settings,
  Launch,
  // The operators' publisher.
  Hash,
  Store,
  Check,
};

// The stage's wire name, e.g. "selfupdate".
std::string_view WireName(Stage stage);
// The stage of a wire name; an unknown name is refused.
Result<Stage> StageFromWire(std::string_view name);

// For tests: the monotonic and wall clocks a reporter reads.
struct Clocks {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<std::chrono::system_clock::time_point()> wall = [] {
    return std::chrono::system_clock::now();
  };
};

struct Event {
  Stage Phase = Stage::None;
  std::string Message;
  std::string Detail;
  int FilesDone = 0;
  int FilesTotal = 0;
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
  double BytesPerSec = 0;
  int ETASeconds = -1;
  bool Indeterminate = false;
  std::string Err;
  bool Terminal = false;
  int64_t At = 0;

  // Share of the work done in [0, 1], or -1 when unknown.
  double Fraction() const;
};

void EncodeJSON(json::Writer& w, const Event& e);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Progress(const Event& e) = 0;
};

// A function used as a sink.
class Func final : public Sink {
 public:
  explicit Func(std::function<void(const Event&)> f) : f_(std::move(f)) {}
  void Progress(const Event& e) override { f_(e); }

 private:
  std::function<void(const Event&)> f_;
};

// Passes each event to every present sink, in order.
class Multi final : public Sink {
 public:
  explicit Multi(std::vector<std::shared_ptr<Sink>> sinks) : sinks_(std::move(sinks)) {}
  void Progress(const Event& e) override;

 private:
  std::vector<std::shared_ptr<Sink>> sinks_;
};

class Reporter {
 public:
  using Clock = std::chrono::steady_clock;

  Reporter(std::shared_ptr<Sink> sink, std::chrono::milliseconds interval, Clocks clocks);
  Reporter(std::shared_ptr<Sink> sink, std::chrono::milliseconds interval)
      : Reporter(std::move(sink), interval, Clocks{}) {}

  template <class... A>
  void Phase(Stage stage, std::string_view format, const A&... args) {
    DoPhase(stage, TextOrSprintf(format, args...));
  }
  template <class... A>
  void Detail(std::string_view format, const A&... args) {
    DoDetail(TextOrSprintf(format, args...));
  }
  void SetTotals(int files, int64_t bytes);
  void AddBytes(int64_t n);
  void SubBytes(int64_t n);
  // Bytes that an earlier transfer left and this one continues from: done,
  // but not transferred now, so the rate and time left leave them out.
  void AddResumed(int64_t n);
  void SubResumed(int64_t n);
  void FileDone(std::string_view name);
  template <class... A>
  void Done(std::string_view format, const A&... args) {
    DoDone(TextOrSprintf(format, args...));
  }
  // Marks the current stage failed with err's text; the stage keeps its name.
  void Fail(const Error& err);
  // Emits the current event now, bypassing the throttle (a final byte count).
  void Flush();

  // The current event, as the next emission would stamp it.
  Event Current();

 private:
  void DoPhase(Stage stage, std::string message);
  void DoDetail(std::string detail);
  void DoDone(std::string message);
  // Builds the stamped copy of cur_ (mu_ held) and records the emission time.
  Event SnapshotLocked(Clock::time_point now);
  void Emit(const Event& e) { sink_->Progress(e); }

  std::mutex mu_;
  std::shared_ptr<Sink> sink_;
  Event cur_;
  Clock::time_point phaseStart_;
  int64_t resumed_ = 0;       // of cur_.BytesDone, since the phase began
  Clock::time_point last_{};  // zero: the first AddBytes always emits
  Clock::duration interval_;
  Clocks clocks_;
};

// A reporter with the given sink (none: events are dropped) and minimum time
// between two byte-count events (negative counts as 0).
std::unique_ptr<Reporter> NewThrottled(std::shared_ptr<Sink> sink,
                                       std::chrono::milliseconds interval);

// Producers may be handed no reporter: these do nothing on null.
template <class... A>
void Phase(Reporter* r, Stage stage, std::string_view format, const A&... args) {
  if (r) r->Phase(stage, format, args...);
}
template <class... A>
void Detail(Reporter* r, std::string_view format, const A&... args) {
  if (r) r->Detail(format, args...);
}
inline void SetTotals(Reporter* r, int files, int64_t bytes) {
  if (r) r->SetTotals(files, bytes);
}
inline void AddBytes(Reporter* r, int64_t n) {
  if (r) r->AddBytes(n);
}
inline void SubBytes(Reporter* r, int64_t n) {
  if (r) r->SubBytes(n);
}
inline void AddResumed(Reporter* r, int64_t n) {
  if (r) r->AddResumed(n);
}
inline void SubResumed(Reporter* r, int64_t n) {
  if (r) r->SubResumed(n);
}
inline void FileDone(Reporter* r, std::string_view name) {
  if (r) r->FileDone(name);
}
template <class... A>
void Done(Reporter* r, std::string_view format, const A&... args) {
  if (r) r->Done(format, args...);
}

}  // namespace hm::progress
