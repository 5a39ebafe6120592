// hollowmarch-cli hash FILE...: SHA-256 of files, printed like sha256sum.
#include <cstdio>

#include "base/files.h"
#include "cmd/cli/command.h"
#include "fetch/fetch.h"

namespace hm::cli {
namespace {

// Hashes the named files in turn and prints a digest line for each one that could be read.
int run(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  if (!FlagSet().Parse(*Find("hash"), args, files)) return kExitUsage;
  if (files.empty()) return UsageError(*Find("hash"), "hash needs at least one file");
  // Starts as success and is overwritten only by a failure: with files a, b and c where b cannot
  // be read, a and c are still printed and the exit status is b's.
  int status = kExitOK;
  for (const auto& path : files) {
    auto d = fetch::FileSHA256(PathFromUtf8(path));
    if (!d) {
      status = Fail(d.error());
      continue;
    }
    std::printf("%s  %s\n", d->hex.c_str(), path.c_str());
  }
  return status;
}

const Registrar hashCmd({
    .name = "hash",
    .usage = "hash FILE...",
    .summary = "print the SHA-256 of files",
    .help = "Prints the SHA-256 of each FILE, as sha256sum does. A file whose "
            "name starts with '-' follows \"--\".",
    .run = run,
});

}  // namespace
}  // namespace hm::cli
