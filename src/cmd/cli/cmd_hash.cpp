// hollowmarch-cli hash FILE...: SHA-256 of files, printed like sha256sum.
#include <cstdio>

#include "base/files.h"
#include "cmd/cli/command.h"
#include "fetch/fetch.h"

namespace hm::cli {
namespace {

// Hashes each argument in turn and prints the digest, two spaces and the path as it was given.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError(*Find("hash"), "hash needs at least one file");
  int status = kExitOK;
  for (const auto& path : args) {
    auto d = fetch::FileSHA256(PathFromUtf8(path));
    if (!d) {
      // A failure doesn't stop the loop, and later successes don't reset status: with the second
      // of three files missing, two digests are printed and the exit code is that of Fail.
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
    .run = run,
});

}  // namespace
}  // namespace hm::cli
