/*
 * Writes progress events to standard error in two styles: one line rewritten in place, or a
 * heading per stage with a live line or detail lines below it. Events reach the drawing code
 * through a throttling reporter, which must be flushed before the line is ended. In the second
 * style the reporter and a once-a-second ticker thread both draw through the shared Lines object,
 * whose mutex keeps their output and its record of an open line consistent. Text from events
 * passes through Printable before it is printed.
 */
#include "cmd/cli/terminal.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>

#include "base/format.h"
#include "base/utf8.h"
#include "platform/console.h"

namespace hm::cli {
namespace {

// Without byte counts the files are counted, as in "[3/12] " and the detail; with bytes but no
// total only the amount done is shown.
std::string Line(const progress::Event& e) {
  if (e.BytesTotal == 0 && e.BytesDone == 0) {
    if (e.FilesDone == 0) return e.Message;
    return "[" + std::to_string(e.FilesDone) + "/" + std::to_string(e.FilesTotal) + "] " + e.Detail;
  }
  std::string line =
      e.BytesTotal > 0 ? ByteSizePair(e.BytesDone, e.BytesTotal) : ByteSize(e.BytesDone);
  if (e.BytesPerSec > 0) line += "  " + ByteRate(e.BytesPerSec);
  // A negative estimate means none is known; 125 seconds gives "2:05 left".
  if (e.ETASeconds >= 0) {
    char eta[32];
    std::snprintf(eta, sizeof eta, "  %d:%02d left", e.ETASeconds / 60, e.ETASeconds % 60);
    line += eta;
  }
  return line;
}

// The live line under a stage: counts and rate when there are any, else the
// detail.
std::string LiveLine(const progress::Event& e) {
  if (e.BytesTotal == 0 && e.BytesDone == 0 && e.FilesDone == 0) return e.Detail;
  return Line(e);
}

void Show(const progress::Event& e) {
  // Padding to a fixed width overwrites the rest of a longer previous line, which \r alone would
  // leave.
  std::fprintf(stderr, "\r%-72.72s", Printable(Line(e)).c_str());
  std::fflush(stderr);
}

bool escaped(char32_t r) {
  return r < 0x20 || (r >= 0x7f && r <= 0x9f) || (r >= 0x202a && r <= 0x202e) ||
         (r >= 0x2066 && r <= 0x2069);
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char esc[8];
  while (!text.empty()) {
    auto [r, width] = DecodeRune(text);
    // Width 1 marks a byte that did not decode; a real U+FFFD in the text takes three bytes and is
    // kept.
    if (r == kRuneError && width == 1) {
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned char>(text[0]));
      out += esc;
    } else if (escaped(r)) {
      std::snprintf(esc, sizeof esc, r < 0x80 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(r));
      out += esc;
    } else {
      out.append(text.substr(0, width));
    }
    text.remove_prefix(width);
  }
  return out;
}

std::unique_ptr<progress::Reporter> TerminalReporter() {
  if (!platform::StderrIsTerminal()) return nullptr;
  return progress::NewThrottled(std::make_shared<progress::Func>(Show),
                                std::chrono::milliseconds(200));
}

void EndTerminalLine(progress::Reporter* r) {
  if (r == nullptr) return;
  r->Flush();
  std::fprintf(stderr, "\n");
}

class PhaseDisplay::Lines final : public progress::Sink {
 public:
  explicit Lines(bool live) : live_(live) {}

  void Progress(const progress::Event& e) override {
    std::lock_guard lk(mu_);
    // A new message within the same phase also starts a heading, and ends any wait being shown.
    if (e.Phase != phase_ || e.Message != message_) {
      endLine();
      waiting_.clear();
      phase_ = e.Phase;
      message_ = e.Message;
      detail_ = e.Detail;  // a detail carried over from the stage before is not news
      std::string stage(progress::WireName(e.Phase));
      std::fprintf(stderr, "[%s] %s\n", stage.c_str(), Printable(e.Message).c_str());
    }
    if (live_ && !e.Terminal) {
      std::string line = Printable(LiveLine(e));
      if (!line.empty()) {
        std::fprintf(stderr, "\r  %-70.70s", line.c_str());
        open_ = true;
      }
    } else if (!live_ && !e.Detail.empty() && e.Detail != detail_ && e.FilesDone == 0) {
      std::fprintf(stderr, "  %s\n", Printable(e.Detail).c_str());
    }
    detail_ = e.Detail;
    std::fflush(stderr);
  }

  void End() {
    std::lock_guard lk(mu_);
    endLine();
  }

  void Waiting(std::string what) {
    std::lock_guard lk(mu_);
    waiting_ = std::move(what);
    since_ = std::chrono::steady_clock::now();
  }

  // Redraws the waiting line with the time waited so far.
  void Tick() {
    std::lock_guard lk(mu_);
    // The ticker outlives a single wait, so an empty text is the sign that there is nothing to
    // count.
    if (!live_ || waiting_.empty()) return;
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - since_)
            .count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, " — %lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
    std::fprintf(stderr, "\r  %-70.70s", Printable(waiting_ + elapsed).c_str());
    std::fflush(stderr);
    open_ = true;
  }

 private:
  void endLine() {
    if (!open_) return;
    std::fprintf(stderr, "\n");
    open_ = false;
  }

  const bool live_;
  std::mutex mu_;
  progress::Stage phase_ = progress::Stage::None;
  std::string message_, detail_;
  bool open_ = false;
  std::string waiting_;  // shown with the time waited until the stage moves on
  std::chrono::steady_clock::time_point since_;
};

PhaseDisplay::PhaseDisplay(bool live)
    : lines_(std::make_shared<Lines>(live)),
      reporter_(progress::NewThrottled(lines_, std::chrono::milliseconds(live ? 200 : 0))) {}

PhaseDisplay::~PhaseDisplay() {
  {
    // Setting stop_ under the lock keeps the ticker from missing the wake-up between its check and
    // its sleep; joining before End means no Tick can reopen the line.
    std::lock_guard lk(tickMu_);
    stop_ = true;
  }
  tickCv_.notify_all();
  ticker_.Wait();
  End();
}

void PhaseDisplay::Waiting(std::string what) {
  lines_->Waiting(std::move(what));
  // One thread serves later waits too, since Tick reads the current text each time.
  if (ticking_) return;
  // Without a thread the wait is shown, only not counted.
  ticking_ = !ticker_.Go([this] {
    std::unique_lock lk(tickMu_);
    while (!tickCv_.wait_for(lk, std::chrono::seconds(1), [this] { return stop_; })) lines_->Tick();
  });
}

void PhaseDisplay::End() {
  // Flushed first, or an event still held back could open the line again after it was ended.
  reporter_->Flush();
  lines_->End();
}

}  // namespace hm::cli
