// hollowmarch-cli sync [--game DIR] [--url URL] [--repair] [--jobs N]
//   [--limit-rate KIB]: brings the client files up to date and remembers the
// client version.
#include <cstdio>

#include "base/format.h"
#include "clientsync/clientsync.h"
#include "cmd/cli/client_common.h"
#include "cmd/cli/command.h"
#include "cmd/cli/terminal.h"

namespace hm::cli {
namespace {

// The order is fixed: test the flags, open the client, lock the game folder, let Check make a
// plan, let Apply carry it out, then save. The client version is remembered only after Apply
// reports no error, so an interrupted sync does not pass for a finished one.
int run(const std::vector<std::string>& args) {
  std::string gameDir, url, limit;
  bool repair = false;
  int64_t jobs = 0;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--game", &gameDir)
           .String("--url", &url)
           .Bool("--repair", &repair)
           .Int("--jobs", &jobs)
           .String("--limit-rate", &limit)
           .Parse(*Find("sync"), args, rest))
    return kExitUsage;
  if (!rest.empty()) return UsageError(*Find("sync"), "sync takes no arguments");
  // 0 stands for a flag not given and is handed to Apply as it is. The upper bound is tested
  // before the cast to int below.
  if (jobs < 0 || jobs > clientsync::kMaxJobs)
    return UsageError(*Find("sync"), Sprintf("--jobs takes 1 to %d", clientsync::kMaxJobs));
  // An empty limit means no flag, so its parse result is ignored. Parsing here only makes a bad
  // value a usage error, before anything is opened; OpenClient gets the text itself.
  if (auto parsed = config::ParseDownloadLimit(limit); !limit.empty() && !parsed)
    return UsageError(*Find("sync"), parsed.error().message());
  auto client = OpenClient(gameDir, url, limit);
  if (!client) return Fail(client.error());
  auto rep = TerminalReporter();
  config::Config& cfg = *client->cfg;
  // Kept in a local until run returns, so that Check and Apply work under one lock. A plan made
  // before locking could be out of date by the time it is applied.
  auto folder = clientsync::LockGameFolder(Background(), client->gameDir, rep.get());
  if (!folder) {
    EndTerminalLine(rep.get());
    return Fail(folder.error());
  }
  auto plan =
      clientsync::Check(Background(), &client->man, client->gameDir, cfg, rep.get(), repair);
  if (!plan) {
    EndTerminalLine(rep.get());
    return Fail(plan.error());
  }
  clientsync::Applied applied =
      clientsync::Apply(Background(), client->man, client->gameDir, cfg, *plan, rep.get(),
                        {.jobs = static_cast<int>(jobs)});
  EndTerminalLine(rep.get());
  // The configuration is saved even after a failure, but through SaveOrLog, so that trouble with
  // saving does not replace the error from Apply.
  if (applied.err) {
    cfg.SaveOrLog();
    return Fail(applied.err);
  }
  // Here a failed save is the command's own failure, as the new client version would otherwise be
  // lost unnoticed.
  cfg.Update([&](config::Data& d) { d.LastClientVersion = client->man.clientVersion; });
  if (Error err = cfg.Save()) return Fail(err);
  std::printf("client %s: %d file(s) downloaded, %d removed\n",
              Printable(client->man.clientVersion).c_str(), applied.Count, applied.Removed);
  for (const auto& m : applied.MovedAside)
    std::printf("moved aside %s to %s\n", Printable(m.From).c_str(), Printable(m.To).c_str());
  for (const auto& k : applied.Kept)
    std::printf("kept %s: %s\n", Printable(k.Path).c_str(), Printable(k.Why).c_str());
  return kExitOK;
}

// The range 1 to 64 in the --jobs line is plain text, while run tests against
// clientsync::kMaxJobs; a change to one needs a change to the other.
const Registrar syncCmd({
    .name = "sync",
    .usage = "sync [--game DIR] [--url URL] [--repair] [--jobs N] [--limit-rate KIB]",
    .summary = "bring the client files up to date",
    .help = "Brings the client files in the game folder up to date with the "
            "manifest, and remembers the client version.",
    .flags =
        {
            GameFlag(),
            URLFlag(),
            {"--repair",
             "hash every client file on every core instead of trusting the "
             "installed-file table"},
            {"--jobs N",
             "files downloaded at once, 1 to 64 (default: the download-jobs "
             "setting, else 6)"},
            LimitRateFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
