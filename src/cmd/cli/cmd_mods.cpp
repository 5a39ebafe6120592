// hollowmarch-cli mods scan|disable [--game DIR] [--url URL] [--json]: the
// blocked mods in the game folder, and moving them aside.
#include <cstdio>

#include "cmd/cli/client_common.h"
#include "cmd/cli/command.h"
#include "cmd/cli/terminal.h"
#include "modguard/modguard.h"

namespace hm::cli {
namespace {

// Lists the files in the game folder that match the manifest's blocked list, or moves them aside.
// Both actions begin alike: OpenClient settles the folder and the manifest, and modguard::Scan
// looks for matches. Then scan prints the findings, while disable hands them to modguard::Disable.
void PrintJSON(const std::vector<modguard::Found>& found) {
  json::Writer w;
  w.BeginArray();
  for (const auto& f : found) {
    w.BeginObject().Field("rel", f.Rel).Field("path", f.Path).Field("file", f.Entry.file);
    w.Field("byHash", f.ByHash).Field("blocks", f.Entry.Blocks()).Field("reason", f.Entry.reason);
    w.EndObject();
  }
  w.EndArray();
  std::printf("%s\n", w.str().c_str());
}

// Prints one line per finding, with the digest note and the reason only when they apply. A blocked
// file matched by digest with the reason "crashes" gives its path, a tab and "blocked (by digest):
// crashes".
void PrintText(const std::vector<modguard::Found>& found) {
  if (found.empty()) std::printf("no blocked mods found\n");
  for (const auto& f : found) {
    std::printf("%s\t%s%s%s\n", Printable(f.Rel).c_str(), f.Entry.Blocks() ? "blocked" : "warning",
                f.ByHash ? " (by digest)" : "",
                f.Entry.reason.empty() ? "" : Printable(": " + f.Entry.reason).c_str());
  }
}

int run(const std::vector<std::string>& args) {
  const Command& self = *Find("mods");
  std::string gameDir, url;
  bool asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--game", &gameDir)
           .String("--url", &url)
           .Bool("--json", &asJSON)
           .Parse(self, args, rest))
    return kExitUsage;
  // A missing or mistyped action is refused here, before the client is opened.
  if (rest.size() != 1 || (rest[0] != "scan" && rest[0] != "disable"))
    return UsageError(self, "mods needs scan or disable");
  auto client = OpenClient(gameDir, url);
  if (!client) return Fail(client.error());
  auto found = modguard::Scan(client->gameDir, client->man.blocked);
  if (!found) return Fail(found.error());
  // Findings are not a failure: scan returns kExitOK whether the list is empty or not.
  if (rest[0] == "scan") {
    asJSON ? PrintJSON(*found) : PrintText(*found);
    return kExitOK;
  }
  // The whole list goes in, warnings included; which entries are moved is up to Disable.
  modguard::Disabled d = modguard::Disable(*found);
  // The result carries both the files moved and an error, so the moved ones are printed first and
  // the user learns what changed even when a later step failed.
  for (const auto& rel : d.Rels) std::printf("disabled %s\n", Printable(rel).c_str());
  if (d.err) return Fail(d.err);
  return kExitOK;
}

const Registrar modsCmd({
    .name = "mods",
    .usage = "mods scan|disable [--game DIR] [--url URL] [--json]",
    .summary = "find blocked mods, or move them aside",
    .help = "\"mods scan\" lists the mods in the game folder that the server "
            "forbids or warns about; \"mods disable\" moves the forbidden ones "
            "aside (the suffix .disabled-by-hollowmarch), as the launcher's "
            "blocker screen does.",
    .flags =
        {
            GameFlag(),
            URLFlag(),
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
