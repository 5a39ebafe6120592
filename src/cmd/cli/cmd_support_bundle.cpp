// hollowmarch-cli support-bundle [--out FILE] [--full]
// One zip for the server's support people, with nothing that identifies the
// player beyond the account id.
#include <cstdio>

#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "supportbundle/supportbundle.h"

namespace hm::cli {
namespace {

// Flags are parsed straight into pc, so one that is not given keeps the value ThisPC starts with.
// Collecting and writing is left to WriteForThisPC, which gives back the path of the zip.
int run(const std::vector<std::string>& args) {
  const Command& self = *Find("support-bundle");
  supportbundle::ThisPC pc{.launcherVersion = std::string(kVersion)};
  std::vector<std::string> rest;
  if (!FlagSet().String("--out", &pc.out).Bool("--full", &pc.fullCheck).Parse(self, args, rest))
    return kExitUsage;
  // Refused before anything is written, so "support-bundle report.zip" does not put the zip in the
  // default place while ignoring the name.
  if (!rest.empty()) return UsageError(self, "support-bundle takes no arguments");
  auto written = supportbundle::WriteForThisPC(pc);
  if (!written) return Fail(written.error());
  // The path is all that standard output gets, so a script can capture it; errors go to standard
  // error.
  std::printf("%s\n", Printable(*written).c_str());
  return kExitOK;
}

// Both flags bound in run must keep their line here, otherwise Parse stops with an internal error.
const Registrar supportBundleCmd({
    .name = "support-bundle",
    .usage = "support-bundle [--out FILE] [--full]",
    .summary = "write a zip for the server's support people",
    .help = "Writes one zip with the launcher's log, its settings, the game's and "
            "SKSE's versions, the names of the plugins in Data, the client files "
            "that are missing or changed, facts about the system, and whether the "
            "manifest's host and the account service answer, and prints its path. "
            "The e-mail, the display name, the saved sign-in and the user's name "
            "are left out; the account id stays.",
    .flags = {{"--out FILE", "where to write the zip (default: the data folder)"},
              {"--full", "hash every client file instead of trusting the installed list"}},
    .run = run,
});

}  // namespace
}  // namespace hm::cli
