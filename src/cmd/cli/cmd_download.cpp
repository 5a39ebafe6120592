// hollowmarch-cli download URL DEST [--sha256 HEX]: a checksummed download with
// a one-line progress display on a terminal.
#include <cstdio>

#include "base/files.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "fetch/fetch.h"
#include "progress/progress.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace hm::cli {
namespace {

std::string size(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int u = 0;
  while (bytes >= 1024 && u < 3) {
    bytes /= 1024;
    u++;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  return buf;
}

// "12.0 MiB  3.1 MiB/s  0:04 left" rewritten in place on standard error.
void showLine(const progress::Event& e) {
  std::string line = size(static_cast<double>(e.BytesDone));
  if (e.BytesPerSec > 0) line += "  " + size(e.BytesPerSec) + "/s";
  if (e.ETASeconds >= 0) {
    char eta[32];
    std::snprintf(eta, sizeof eta, "  %d:%02d left", e.ETASeconds / 60, e.ETASeconds % 60);
    line += eta;
  }
  std::fprintf(stderr, "\r%-48s", line.c_str());
  std::fflush(stderr);
}

int run(const std::vector<std::string>& args) {
  std::string sha;
  FlagSet flags;
  flags.String("--sha256", &sha);
  std::vector<std::string> rest;
  if (Error err = flags.Parse(args, &rest)) return UsageError(*Find("download"), err.message());
  if (rest.size() != 2) return UsageError(*Find("download"), "download needs URL and DEST");
  fetch::SetUserAgent(UserAgent());
  bool tty = isatty(fileno(stderr));
  std::unique_ptr<progress::Reporter> rep;
  if (tty) {
    rep = std::make_unique<progress::Reporter>(std::make_shared<progress::Func>(showLine),
                                               std::chrono::milliseconds(200));
    rep->Phase("download", "Downloading %s", rest[0]);
  }
  Error err = fetch::Download(Background(), rest[0], PathFromUtf8(rest[1]), sha, rep.get());
  if (tty) {
    rep->Flush();
    std::fprintf(stderr, "\n");
  }
  if (err) return Fail(err);
  return kExitOK;
}

const Registrar downloadCmd({
    .name = "download",
    .usage = "download URL DEST [--sha256 HEX]",
    .summary = "download a file, checking its SHA-256",
    .run = run,
});

}  // namespace
}  // namespace hm::cli
