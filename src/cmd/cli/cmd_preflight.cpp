// hollowmarch-cli preflight [--game DIR] [--url URL] [--repair] [--json]
// The checks without changing the game folder: the game and its version, the
// manifest (or the cached one), what an update would download, blocked mods.
#include <cstdio>

#include "app/faults.h"
#include "app/state.h"
#include "base/format.h"
#include "base/json_writer.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/launch_common.h"
#include "cmd/cli/terminal.h"
#include "launch/launch.h"
#include "netdiag/netdiag.h"
#include "platform/console.h"

namespace hm::cli {
namespace {

// Runs the launcher's checks through launch::Preflight and reports what they found. run builds the
// options, and the outcome goes to printText or is written as JSON, with encodePlan adding the
// update plan. The report is printed even after a failure, with whatever the checks had gathered
// by then, and the error follows it.
const Command& Self() {
  return *Find("preflight");
}

// Writes the value for a key that the caller has just written, so it must be called straight after
// Key. Files and bytes are what an update would fetch, and pruneFiles is what it would remove.
void encodePlan(json::Writer& w, const clientsync::Plan& p) {
  w.BeginObject().Field("updateFiles", p.Files).Field("updateBytes", p.Bytes);
  w.Field("pruneFiles", p.Pruned).Field("upToDate", p.UpToDate).EndObject();
}

// Also gets the outcome of a failed run, so the game folder and the plan are tested before their
// lines are printed.
void printText(const launch::Outcome& out) {
  const launch::Result& r = out.Result;
  std::printf("manifest:   %s%s\n", r.ManifestURL.c_str(),
              r.Offline ? " (offline: cached copy)" : "");
  if (r.Restarting) std::printf("launcher:   an update was installed; start it again\n");
  // Without a game folder the lines below would show an empty path and claim that no mods are
  // blocked.
  if (r.GameDir.empty()) return;
  std::printf("game:       %s\n", Printable(r.GameDir).c_str());
  std::printf("version:    %s (%s)\n", Printable(r.GameVersion).c_str(),
              r.Supported ? "supported" : "not supported");
  // No plan is not the same as up to date: without one there is no client line at all.
  if (out.Plan) {
    if (out.Plan->UpToDate) {
      std::printf("client:     up to date\n");
    } else {
      std::printf("client:     %d file(s), %s to download, %d to remove\n", out.Plan->Files,
                  ByteSize(out.Plan->Bytes).c_str(), out.Plan->Pruned);
    }
  }
  // With an empty list the loop below prints nothing, so this line shows that there were no
  // findings.
  if (r.Blocked.empty()) std::printf("blocked:    none\n");
  for (const auto& f : r.Blocked) {
    std::printf("blocked:    %s%s%s\n", Printable(f.Rel).c_str(),
                f.Entry.Blocks() ? " (not allowed)" : " (warning)",
                f.Entry.reason.empty() ? "" : Printable(": " + f.Entry.reason).c_str());
  }
}

int run(const std::vector<std::string>& args) {
  std::string gameFlag, urlFlag;
  bool repair = false, asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--game", &gameFlag)
           .String("--url", &urlFlag)
           .Bool("--repair", &repair)
           .Bool("--json", &asJSON)
           .Parse(Self(), args, rest))
    return kExitUsage;
  if (!rest.empty()) return UsageError(Self(), "preflight takes no arguments");

  auto setup = PrepareLaunch(gameFlag, urlFlag);
  if (!setup) return FailWithFault(setup.error());
  Interruptible interrupt;
  // o.Reporter is taken from display, so display must stay alive until Preflight has returned.
  PhaseDisplay display(platform::StderrIsTerminal());
  launch::Options o;
  o.ManifestURL = setup->manifestURL;
  o.ReleaseKeys = setup->releaseKeys;
  o.LauncherVersion = kVersion;
  o.IgnoreVersion = true;  // reported, never asked
  o.Repair = repair;
  o.SelfUpdate = false;  // the launcher block is the window's build, not this tool's
  o.Reporter = display.reporter();
  // No prompter is set in o, in keeping with a command that only reports.
  launch::Outcome out = launch::Preflight(interrupt.ctx(), *setup->cfg, o);
  // Done before the output, so that the fault in the JSON and the message at the end come from the
  // same error.
  out.Err = netdiag::WithDiagnosis(interrupt.ctx(), out.Err);
  display.End();

  if (asJSON) {
    json::Writer w;
    w.BeginObject().Field("result", out.Result);
    if (out.Plan) encodePlan(w.Key("plan"), *out.Plan);
    w.Key("blocked").BeginArray();
    // blocked is written even when the list is empty, as an empty array, whereas plan and fault
    // are left out when there is none.
    for (const auto& f : out.Result.Blocked) w.Value(app::blockedModView(f));
    w.EndArray();
    app::Fault fault = app::faultOf(out.Err);
    if (fault.Kind != app::FaultKind::None) w.Field("fault", fault);
    w.EndObject();
    std::printf("%s\n", w.str().c_str());
  } else {
    printText(out);
  }
  // Pushes the buffered report out before the error is printed, which keeps the two in order when
  // both streams share one terminal or file.
  std::fflush(stdout);
  // The error is reported in JSON mode too, so a script can rely on the exit status without
  // reading the object.
  if (out.Err) return FailWithFault(out.Err);
  return kExitOK;
}

const Registrar preflightCmd({
    .name = "preflight",
    .usage = "preflight [--game DIR] [--url URL] [--repair] [--json]",
    .summary = "check the game, the manifest and the client without changing anything",
    .help = "The launcher's checks without changing the game folder: the game "
            "and its version, the manifest (or the cached one when offline), "
            "what an update would download, and blocked mods.",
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
