// hollowmarch-cli detect [--json]: the game folders found, best first.
#include <cstdio>

#include "cmd/cli/command.h"
#include "config/config.h"
#include "game/game.h"

namespace hm::cli {
namespace {

// Looks for game folders and prints them as tab-separated lines or as one JSON object. The
// remembered folder from the config goes to both the detection and the list of searched paths, so
// the two start from the same hint.
int run(const std::vector<std::string>& args) {
  bool asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet().Bool("--json", &asJSON).Parse(*Find("detect"), args, rest)) return kExitUsage;
  if (!rest.empty()) return UsageError(*Find("detect"), "detect takes no arguments");
  std::string remembered;
  // A config that fails to load leaves remembered empty, and the search goes on without it.
  if (auto cfg = config::Load())
    remembered = (*cfg)->Read([](const config::Data& d) { return d.GamePath; });
  auto installs = game::Detect(remembered);
  auto searched = game::SearchPaths(remembered);
  // JSON mode exits with kExitOK even when installs is empty, so a caller must look at the array
  // and not at the status.
  if (asJSON) {
    json::Writer w;
    w.BeginObject().Field("installs", installs).Field("searched", searched).EndObject();
    std::printf("%s\n", w.str().c_str());
    return kExitOK;
  }
  for (const auto& i : installs)
    std::printf("%s\t%s\t%s\n", i.Dir.c_str(), i.Version.empty() ? "unknown" : i.Version.c_str(),
                i.Source.c_str());
  // The searched paths go to stderr, so stdout stays empty when nothing was found.
  if (installs.empty()) {
    std::fprintf(stderr, "%s; searched:\n", game::ErrGameNotFound.message().c_str());
    for (const auto& s : searched) std::fprintf(stderr, "  %s\n", s.c_str());
    return kExitFailure;
  }
  return kExitOK;
}

const Registrar detectCmd({
    .name = "detect",
    .usage = "detect [--json]",
    .summary = "find Skyrim Special Edition installations",
    .help = "Finds Skyrim Special Edition installations, best first, as the "
            "launcher looks for them (HOLLOWMARCH_GAME_DIR, the remembered "
            "folder, the registry, every Steam library).",
    .flags =
        {
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
