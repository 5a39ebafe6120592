// hollowmarch-cli skse find DIR --archive NAME
// hollowmarch-cli skse install ARCHIVE --game DIR --dll NAME [--version V] [--loader NAME]
#include <cstdio>

#include "base/json_writer.h"
#include "cmd/cli/command.h"
#include "cmd/cli/terminal.h"
#include "progress/progress.h"
#include "skse/skse.h"

namespace hm::cli {
namespace {

// Looks the command up at each call, by which time skseCmd has been registered. The dereference
// relies on this name being the one skseCmd registers below.
const Command& Self() {
  return *Find("skse");
}

void printJSON(json::Writer& w) {
  std::printf("%s\n", w.str().c_str());
}

// The exit status carries the answer: nothing found gives kExitFailure with no error text. With
// --json the object is printed even then, with an empty path.
int findCmd(const std::vector<std::string>& args) {
  manifest::SKSEInfo info;
  bool asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--archive", &info.archiveName)
           .Bool("--json", &asJSON)
           .Parse(Self(), args, rest))
    return kExitUsage;
  if (rest.size() != 1 || info.archiveName.empty())
    return UsageError(Self(), "skse find needs DIR and --archive NAME");
  std::string found = skse::FindArchive(rest[0], info);
  if (asJSON) {
    json::Writer w;
    w.BeginObject().Field("path", found).EndObject();
    printJSON(w);
  } else if (!found.empty()) {
    std::printf("%s\n", found.c_str());
  }
  return found.empty() ? kExitFailure : kExitOK;
}

// Prints r.Files in both modes before looking at r.Err, so a failed install still shows its count;
// the error then goes to standard error and sets status 1.
int installCmd(const std::vector<std::string>& args) {
  manifest::SKSEInfo info;
  std::string game;
  bool asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--game", &game)
           .String("--dll", &info.dll)
           .String("--version", &info.version)
           .String("--loader", &info.loader)
           .Bool("--json", &asJSON)
           .Parse(Self(), args, rest))
    return kExitUsage;
  // --version is not required: left out, it reaches InstallArchive as an empty string.
  if (rest.size() != 1 || game.empty() || info.dll.empty())
    return UsageError(Self(), "skse install needs ARCHIVE, --game DIR and --dll NAME");
  // Applied after parsing, so "--loader=" with nothing behind it gets the default as well.
  if (info.loader.empty()) info.loader = "skse64_loader.exe";

  // With --json there is no progress display: rep is null, and both calls below are given that
  // null pointer.
  std::unique_ptr<progress::Reporter> rep = asJSON ? nullptr : TerminalReporter();
  skse::InstallResult r = skse::InstallArchive(rest[0], game, rep.get(), info);
  EndTerminalLine(rep.get());
  if (asJSON) {
    json::Writer w;
    // The error field is dropped when the message is empty, so its presence marks a failed
    // install.
    w.BeginObject().Field("files", r.Files).FieldOmitEmpty("error", r.Err.message()).EndObject();
    printJSON(w);
  } else {
    std::printf("%d\n", r.Files);
  }
  if (r.Err) return Fail(r.Err);
  return kExitOK;
}

const Registrar skseCmd({
    .name = "skse",
    .usage = "skse find DIR --archive NAME | skse install ARCHIVE --game DIR --dll NAME "
             "[--version V] [--loader NAME] [--json]",
    .summary = "find an SKSE64 archive in a folder, or install one into a game folder",
    .help = "\"skse find DIR --archive NAME\" looks for an SKSE64 archive in a "
            "folder (such as Downloads), as the launcher does; \"skse install "
            "ARCHIVE --game DIR --dll NAME\" installs one into a game folder and "
            "prints the number of files written.",
    .flags =
        {
            {"--archive NAME", "the archive's file name to look for (find)"},
            {"--game DIR", "the game folder to install into (install)"},
            {"--dll NAME", "the SKSE64 DLL for the game's version (install)"},
            {"--version V", "the SKSE64 version the archive must hold (install)"},
            {"--loader NAME",
             "the loader the archive must hold (install; default "
             "skse64_loader.exe)"},
            JSONFlag(),
        },
    .run =
        [](const std::vector<std::string>& args) {
          // Tested first because args[0] and args.begin() + 1 both need an element. The verb has
          // to come before the flags: "skse --json find DIR" is a usage error, since args[0] is
          // then --json.
          if (args.empty()) return UsageError(Self(), "skse needs find or install");
          std::vector<std::string> rest(args.begin() + 1, args.end());
          if (args[0] == "find") return findCmd(rest);
          if (args[0] == "install") return installCmd(rest);
          return UsageError(Self(), "skse needs find or install");
        },
});

}  // namespace
}  // namespace hm::cli
