// The command-line tool's one-line progress display on standard error.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "progress/progress.h"

namespace hm::cli {

// Text from outside (manifest paths and names, file and entry names, error
// texts that quote them) made safe to print: control characters (C0, DEL,
// C1), bidirectional overrides and bytes that are not UTF-8 are written as
// escapes, so they cannot move the cursor, recolour or rewrite the terminal.
std::string Printable(std::string_view text);

// A reporter that rewrites one line on standard error with the counts, rate and
// time left, or null when standard error is not a terminal. EndTerminalLine
// ends that line.
std::unique_ptr<progress::Reporter> TerminalReporter();
void EndTerminalLine(progress::Reporter* r);

// Progress of a whole run on standard error: each stage on a line of its own
// ("[download] Updating client files"), and below it, on a terminal, a live
// line with the counts and the current detail; elsewhere the details as lines.
class PhaseDisplay {
 public:
  explicit PhaseDisplay(bool live);
  ~PhaseDisplay();
  progress::Reporter* reporter() { return reporter_.get(); }
  // Ends an open live line.
  void End();
  // Shows what the run waits for, with the time waited, until the stage moves on.
  void Waiting(std::string what);

  class Lines;

 private:
  std::shared_ptr<Lines> lines_;
  std::unique_ptr<progress::Reporter> reporter_;
  std::mutex tickMu_;
  std::condition_variable tickCv_;
  bool stop_ = false;
  bool ticking_ = false;
  TaskGroup ticker_;  // last: joined before the rest goes
};

}  // namespace hm::cli
