/*
 * Writes the launcher's log and reads its end back. Open starts the file afresh under a lock file;
 * if the path, lock or file cannot be had, it returns a Log without a file, so callers can log
 * without checking. Lines, raw bytes and closing share one mutex, and Sink feeds progress events
 * into the same Log.
 */
#include "logfile/logfile.h"

#include <chrono>
#include <deque>

#include "config/config.h"

namespace hm::logfile {
namespace {

// Logs every error but only the first message of each phase, which keeps details out of the log.
class PhaseSink final : public progress::Sink {
 public:
  explicit PhaseSink(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  void Progress(const progress::Event& e) override {
    // Decided under mu_ but used after its release, so the log's own lock is not taken while mu_
    // is held.
    bool changed;
    {
      std::lock_guard lk(mu_);
      changed = e.Phase != prev_;
      prev_ = e.Phase;
    }
    if (!e.Err.empty()) {
      log_->Printf("[%s] ERROR %s", progress::WireName(e.Phase), e.Err);
    } else if (changed) {
      log_->Printf("[%s] %s", progress::WireName(e.Phase), e.Message);
    }
  }

 private:
  std::shared_ptr<Log> log_;
  std::mutex mu_;
  progress::Stage prev_ = progress::Stage::None;
};

}  // namespace

Result<std::string> Path() {
  std::string dir = TRY(config::Dir());
  return PathToUtf8(PathFromUtf8(dir) / "launcher.log");
}

Result<Tail> ReadTail(const fs::path& path, size_t lines) {
  constexpr size_t kLineMax = 4096;
  Tail tail;
  auto f = File::Open(path, {.regularOnly = true});
  // A log that does not exist yet reads as an empty tail, not as an error.
  if (!f && Is(f.error(), ErrNotExist)) return tail;
  if (!f) return f.error();
  std::deque<std::string> kept;
  std::string line;
  auto keep = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kLineMax) line.resize(kLineMax);
    kept.push_back(std::move(line));
    line.clear();
    if (kept.size() > lines) {
      kept.pop_front();
      tail.Cut = true;
    }
  };
  char buf[64 << 10];
  for (;;) {
    size_t n = TRY(f->Read(buf, sizeof buf));
    if (n == 0) break;
    for (std::string_view rest(buf, n); !rest.empty();) {
      size_t nl = rest.find('\n');
      std::string_view piece = rest.substr(0, nl);
      // Holds one byte over the limit, so a line of 4096 bytes plus "\r" comes out whole once keep
      // drops the "\r". A 10000-byte line is held as 4097 bytes and cut to 4096.
      if (line.size() <= kLineMax) line.append(piece.substr(0, kLineMax + 1 - line.size()));
      if (nl == std::string_view::npos) break;
      keep();
      rest.remove_prefix(nl + 1);
    }
  }
  // The last line may lack its newline.
  if (!line.empty()) keep();
  tail.Lines.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  return tail;
}

std::string Header(std::string_view version, SystemTime start,
                   const std::vector<std::string>& args) {
  return Sprintf("Hollowmarch Launcher %s  %s  args=%q", version, RFC3339Local(start), args);
}

void Log::Line(const std::string& message) {
  std::lock_guard lk(mu_);
  if (!f_.IsOpen()) return;
  std::string line = TimeOfDay(std::chrono::system_clock::now());
  line += "  ";
  line += message;
  line += '\n';
  f_.Write(line).ignore();
}

Result<size_t> Log::Write(std::string_view bytes) {
  std::lock_guard lk(mu_);
  // Without an open file the bytes count as written.
  if (!f_.IsOpen()) return bytes.size();
  TRY(f_.Write(bytes));
  return bytes.size();
}

void Log::Close() {
  std::lock_guard lk(mu_);
  f_.Close().ignore();
  // Released after the file is closed, so the next owner does not meet an open log.
  owner_.Release();
}

std::shared_ptr<progress::Sink> Log::Sink() {
  std::shared_ptr<Log> self = weak_from_this().lock();
  // This pointer owns nothing; the Log must outlive the sink.
  if (!self) self = std::shared_ptr<Log>(std::shared_ptr<Log>(), this);  // not owned: borrow
  return std::make_shared<PhaseSink>(std::move(self));
}

std::pair<std::shared_ptr<Log>, std::function<void()>> Open(std::string_view version,
                                                            const std::vector<std::string>& args) {
  auto discard = std::make_shared<Log>();
  auto path = Path();
  if (!path) return {discard, [] {}};
  // Does not wait: a second launcher logs nothing and leaves the first one's file alone.
  auto owner = FileLock::Acquire(PathFromUtf8(*path + ".lock"), Duration::zero());
  if (!owner) return {discard, [] {}};
  auto file = File::Open(PathFromUtf8(*path),
                         {.access = Access::Write, .disposition = Disposition::CreateAlways});
  if (!file) return {discard, [] {}};
  auto log = std::make_shared<Log>(std::move(*file), std::move(*owner));
  log->Write(Header(version, std::chrono::system_clock::now(), args) + "\n").err().ignore();
  return {log, [log] { log->Close(); }};
}

}  // namespace hm::logfile
