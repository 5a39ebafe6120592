// hollowmarch-cli download URL DEST [--sha256 HEX] [--size BYTES]: a checksummed download with
// the one-line progress display on a terminal.
#include <cstdio>

#include "base/files.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "fetch/fetch.h"
#include "progress/progress.h"

namespace hm::cli {
namespace {

// Downloads one URL to one path with the checks the flags ask for, and turns the outcome into an
// exit status. One progress reporter serves both the opening phase line and the download; rep owns
// it, and the calls borrow a bare pointer.
int run(const std::vector<std::string>& args) {
  std::string sha;
  // Without --size the download gets kUnknownSize, and without --sha256 an empty digest.
  int64_t size = fetch::kUnknownSize;
  std::vector<std::string> rest;
  if (!FlagSet().String("--sha256", &sha).Int("--size", &size).Parse(*Find("download"), args, rest))
    return kExitUsage;
  if (rest.size() != 2) return UsageError(*Find("download"), "download needs URL and DEST");
  // Set before Download, so that it is in place when the request goes out.
  fetch::SetUserAgent(UserAgent());
  std::unique_ptr<progress::Reporter> rep = TerminalReporter();
  progress::Phase(rep.get(), progress::Stage::Download, "Downloading %s", rest[0]);
  Error err = fetch::Download(Background(), rest[0], PathFromUtf8(rest[1]), sha, size, rep.get());
  // Comes before Fail, so that an error message does not run on from the progress line.
  EndTerminalLine(rep.get());
  if (err) return Fail(err);
  return kExitOK;
}

const Registrar downloadCmd({
    .name = "download",
    .usage = "download URL DEST [--sha256 HEX] [--size BYTES]",
    .summary = "download a file, checking its SHA-256 and size",
    .help = "Downloads URL to the file DEST through a partial file, checking "
            "its SHA-256 and size when given; a download cut off resumes.",
    .flags =
        {
            {"--sha256 HEX", "the SHA-256 the file must have (64 hexadecimal digits)"},
            {"--size BYTES", "the size the file must have"},
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
