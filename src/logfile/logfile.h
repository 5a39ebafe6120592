// launcher.log in the data folder: rewritten at every start, one line per entry
// with the time of day. It belongs to one launcher at a time: the one holding
// launcher.log.lock. A Log without a file silently discards everything, so
// callers never check whether logging works.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/timeutil.h"
#include "progress/progress.h"

namespace hm::logfile {

// The log's path: the data folder joined with "launcher.log".
Result<std::string> Path();

class Log : public std::enable_shared_from_this<Log> {
 public:
  Log() = default;  // no file: discards everything
  explicit Log(File file, FileLock owner = {}) : f_(std::move(file)), owner_(std::move(owner)) {}

  // Writes one line "15:04:05  message". The format is always interpreted.
  template <class... A>
  void Printf(std::string_view format, const A&... args) {
    Line(Sprintf(format, args...));
  }
  // Writes bytes unchanged; without a file reports them all written.
  Result<size_t> Write(std::string_view bytes);
  void Close();

  // A progress sink that logs stage changes and errors. It keeps a shared Log
  // alive; a Log not owned by a shared_ptr must outlive it.
  std::shared_ptr<progress::Sink> Sink();

 private:
  void Line(const std::string& message);

  std::mutex mu_;
  File f_;
  FileLock owner_;
};

// Takes the log's lock, opens (truncating) the log and writes its header;
// `args` are the command-line arguments after the program name. When another
// launcher holds the lock (its log is left alone) or anything fails, a
// discarding Log. The close
// function closes the log.
std::pair<std::shared_ptr<Log>, std::function<void()>> Open(std::string_view version,
                                                            const std::vector<std::string>& args);

// The last lines of a log, for a page that cannot open its folder.
struct Tail {
  std::vector<std::string> Lines;  // oldest first, without line feeds
  bool Cut = false;                // earlier lines were left out
};
// Reads the log at path to its end, keeping its last `lines` lines (each cut
// at 4 KiB); a missing log has none.
Result<Tail> ReadTail(const fs::path& path, size_t lines);

// The header line, without its line feed.
std::string Header(std::string_view version, SystemTime start,
                   const std::vector<std::string>& args);

}  // namespace hm::logfile
