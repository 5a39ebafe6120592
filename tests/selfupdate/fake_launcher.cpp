// A launcher-like program for the hand-over tests, built twice with different
// FAKE_BUILD values so the two executables differ.
//   fake update URL SHA256   download the other build and hand over to it
//   fake check URL SHA256    print what the update check makes of that block
//   fake ... --updated       (as restarted) clean up, reconcile, leave a report
#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "platform/args.h"
#include "platform/process.h"
#include "selfupdate/selfupdate.h"

using namespace hm;

namespace {

// Written beside the executable as "<exe>.ran": the build, whether a ".new"
// file was there before the clean-up, the arguments, and the attempt record
// after Reconcile.
int Restarted(const std::vector<std::string>& args) {
  auto exe = platform::ExecutablePath();
  if (!exe) return 1;
  bool newPresent = fs::exists(PathFromUtf8(*exe + ".new"));
  selfupdate::CleanupOld();
  std::string target = "none";
  if (auto cfg = config::Load()) {
    selfupdate::Reconcile(cfg->get(), "1.0.0");
    target = (*cfg)->Read([](const config::Data& d) { return d.SelfUpdate.Target; });
  }
  std::string report = std::string("build=") + FAKE_BUILD + "\nnew=" + (newPresent ? "1" : "0") +
                       "\ntarget=" + (target.empty() ? "cleared" : target) + "\nargs=";
  for (size_t i = 1; i < args.size(); ++i) report += (i > 1 ? " " : "") + args[i];
  report += "\n";
  return WriteFileAtomic(PathFromUtf8(*exe + ".ran"), report) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::Args(argc, argv);
  selfupdate::FinishUpdateIfAsked(args);
  if (std::find(args.begin(), args.end(), "--updated") != args.end()) return Restarted(args);
  if (args.size() == 4 && args[1] == "update") {
    fetch::SetTimings(
        {.retryUnit = std::chrono::milliseconds(10), .replaceUnit = std::chrono::milliseconds(10)});
    selfupdate::Update u{.Version = "2.0.0", .URL = args[2], .SHA256 = args[3]};
    if (Error err = selfupdate::Apply(Background(), u, nullptr, {"--updated", "x y"})) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 1;
    }
    return 0;
  }
  if (args.size() == 4 && args[1] == "check") {
    auto u = selfupdate::CheckBlock("2.0.0", args[2], args[3], "1.0.0");
    if (!u) {
      std::fprintf(stderr, "%s\n", u.error().message().c_str());
      return 1;
    }
    std::printf("%s\n", *u ? "update" : "none");
    return 0;
  }
  std::fprintf(stderr, "usage: fake update URL SHA256 | fake check URL SHA256\n");
  return 2;
}
