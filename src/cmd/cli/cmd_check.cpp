// hollowmarch-cli check [--game DIR] [--url URL] [--repair] [--json]: plans the
// client file sync, updating the configuration's installed table as it goes.
#include <cstdio>

#include "base/format.h"
#include "clientsync/clientsync.h"
#include "cmd/cli/client_common.h"
#include "cmd/cli/command.h"
#include "cmd/cli/terminal.h"

namespace hm::cli {
namespace {

// Writes the plan as one JSON object. The plan names downloads by their index in m.files, so m
// must be the manifest the plan was made from, unchanged since; the indexes are turned into paths
// here because they mean nothing to a reader of the output.
void PrintJSON(const manifest::Manifest& m, const clientsync::Plan& p) {
  std::vector<std::string> download;
  for (size_t i : p.Download) download.push_back(m.files[i].path);
  json::Writer w;
  w.BeginObject().Field("bytes", p.Bytes).Field("files", p.Files).Field("pruned", p.Pruned);
  w.Field("upToDate", p.UpToDate).Field("foreign", p.Foreign);
  w.Field("download", download).Field("prune", p.Prune).Field("moveAside", p.Stray).EndObject();
  std::printf("%s\n", w.str().c_str());
}

// Prints one line for each planned action, then the totals. The lists are printed whether or not
// UpToDate is set, so foreign plugins are named even when nothing is to be downloaded; only the
// closing totals depend on it.
void PrintText(const manifest::Manifest& m, const clientsync::Plan& p) {
  if (p.UpToDate) std::printf("client files are up to date\n");
  for (size_t i : p.Download)
    std::printf("download %s (%s)\n", Printable(m.files[i].path).c_str(),
                ByteSize(m.files[i].size).c_str());
  for (const auto& path : p.Prune) std::printf("prune %s\n", Printable(path).c_str());
  for (const auto& path : p.Stray) std::printf("move aside %s\n", Printable(path).c_str());
  for (const auto& name : p.Foreign)
    std::printf("foreign SKSE plugin %s\n", Printable(name).c_str());
  if (!p.UpToDate)
    std::printf("%d file(s) to download, %s; %d to remove, %d to move aside\n", p.Files,
                ByteSize(p.Bytes).c_str(), p.Pruned, p.Strays);
}

// Refuses bad arguments before OpenClient, which already reads the configuration and fetches the
// manifest.
int run(const std::vector<std::string>& args) {
  std::string gameDir, url;
  bool repair = false, asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--game", &gameDir)
           .String("--url", &url)
           .Bool("--repair", &repair)
           .Bool("--json", &asJSON)
           .Parse(*Find("check"), args, rest))
    return kExitUsage;
  if (!rest.empty()) return UsageError(*Find("check"), "check takes no arguments");
  auto client = OpenClient(gameDir, url);
  if (!client) return Fail(client.error());
  // Check gets the loaded configuration itself, not a copy, because it brings the installed table
  // in it up to date while planning.
  auto plan =
      clientsync::Check(Background(), &client->man, client->gameDir, *client->cfg, nullptr, repair);
  if (!plan) return Fail(plan.error());
  // Keeps the updated installed table. Saving comes before printing, so when it fails the player
  // sees the error and no plan.
  if (Error err = client->cfg->Save()) return Fail(err);
  asJSON ? PrintJSON(client->man, *plan) : PrintText(client->man, *plan);
  return kExitOK;
}

// No --limit-rate is offered, so OpenClient falls back to the configured download limit for the
// manifest fetch.
const Registrar checkCmd({
    .name = "check",
    .usage = "check [--game DIR] [--url URL] [--repair] [--json]",
    .summary = "plan the client file update",
    .help = "Plans the client file update against the manifest: what would be "
            "downloaded and removed. It changes no file in the game folder, but "
            "brings the installed-file table up to date.",
    .flags =
        {
            GameFlag(),
            URLFlag(),
            RepairFlag(),
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
