// hollowmarch-cli exe-version FILE: the file version of a Windows executable.
#include <cstdio>

#include "cmd/cli/command.h"
#include "game/game.h"

namespace hm::cli {
namespace {

// Reads the version of the one file named and prints it alone on a line, or reports the error
// through Fail.
int run(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  if (!FlagSet().Parse(*Find("exe-version"), args, rest)) return kExitUsage;
  if (rest.size() != 1) return UsageError(*Find("exe-version"), "exe-version needs one FILE");
  auto v = game::ExeVersion(rest[0]);
  // v holds either the version or an error, so it must be tested before v->c_str() is used.
  if (!v) return Fail(v.error());
  std::printf("%s\n", v->c_str());
  return kExitOK;
}

const Registrar exeVersionCmd({
    .name = "exe-version",
    .usage = "exe-version FILE",
    .summary = "print an executable's file version",
    .help = "Prints the file version of a Windows executable (the version "
            "resource the launcher reads from SkyrimSE.exe).",
    .run = run,
});

}  // namespace
}  // namespace hm::cli
