// The new process's side of the hand-over, and the clean-up of its left-overs.
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "base/files.h"
#include "base/format.h"
#include "platform/process.h"
#include "selfupdate/paths.h"
#include "selfupdate/selfupdate.h"

namespace hm::selfupdate {
namespace {

using namespace std::chrono_literals;

constexpr auto kOldProcessWait = 30s;
constexpr int kRenameTries = 40;
constexpr auto kRenameWait = 250ms;

Error renameRetry(const std::string& from, const std::string& to) {
  if (Error err = RenameRetry(Background(), PathFromUtf8(from), PathFromUtf8(to), kRenameTries,
                              kRenameWait))
    return Errorf("rename %s -> %s: %w", from, to, err);
  return Error();
}

// Starts whatever executable is now at target and ends this process with 0,
// whether or not the start worked: the player gets a launcher back either way.
[[noreturn]] void relaunch(const std::string& target, const std::vector<std::string>& passOn) {
  platform::Spawn(target, passOn, {.detach = platform::SpawnOptions::Detach::Group}).ignore();
  std::exit(0);
}

std::optional<int> parsePID(const std::string& s) {
  int pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return pid;
}

}  // namespace

void FinishUpdateIfAsked(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[1] != kFinishUpdateFlag) return;
  std::optional<int> pid = parsePID(args[3]);
  if (!pid) std::exit(1);
  platform::WaitProcessExit(*pid, kOldProcessWait);

  const std::string& target = args[2];
  std::vector<std::string> passOn(args.begin() + 4, args.end());
  auto self = platform::ExecutablePath();
  if (!self) relaunch(target, passOn);

  std::string old = OldPath(target);
  Remove(PathFromUtf8(old)).ignore();
  if (renameRetry(target, old)) relaunch(target, passOn);
  if (renameRetry(*self, target)) renameRetry(old, target).ignore();
  relaunch(target, passOn);
}

void CleanupOld() {
  auto exe = platform::ExecutablePath();
  if (!exe) return;
  Remove(PathFromUtf8(OldPath(*exe))).ignore();
  Remove(PathFromUtf8(NewPath(*exe))).ignore();
}

}  // namespace hm::selfupdate
