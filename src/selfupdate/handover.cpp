// The new process's side of the hand-over, and the clean-up of its left-overs.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "platform/process.h"
#include "selfupdate/paths.h"
#include "selfupdate/selfupdate.h"
#include "selfupdate/swap.h"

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

// "<target>.old" made a second name of target (a hard link, else a copy),
// retried like the renames while target is briefly held.
Error keepOld(const std::string& target) {
  fs::path from = PathFromUtf8(target), to = PathFromUtf8(OldPath(target));
  Error last;
  for (int i = 0; i < kRenameTries; ++i) {
    if (i > 0) std::this_thread::sleep_for(kRenameWait);
    Remove(to).ignore();
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec) return Error();
    last = NewError(ec.message());
  }
  return Errorf("keep %s as %s: %w", target, OldPath(target), last);
}

std::optional<int> parsePID(const std::string& s) {
  int pid = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return pid;
}

// A hand-over cut short (killed between its renames, or both renames
// refused) leaves the executable's name empty beside "<exe>.old" and
// "<exe>.new". Started as either, the launcher puts the new build (else the
// old one) back under the name and starts that.
void repairHandOver(const std::vector<std::string>& args) {
  auto self = platform::ExecutablePath();
  if (!self) return;
  for (std::string_view suffix : {".new", ".old"}) {
    if (!self->ends_with(suffix)) continue;
    std::string target = self->substr(0, self->size() - suffix.size());
    auto there = Stat(PathFromUtf8(target));
    if (there || !Is(there.error(), ErrNotExist)) return;
    std::string from = Stat(PathFromUtf8(NewPath(target))) ? NewPath(target) : OldPath(target);
    if (renameRetry(from, target)) return;
    relaunch(target,
             std::vector<std::string>(args.begin() + std::min<size_t>(1, args.size()), args.end()));
  }
}

}  // namespace

void FinishUpdateIfAsked(const std::vector<std::string>& args) {
  if (args.size() < 4 || args[1] != kFinishUpdateFlag) return repairHandOver(args);
  std::optional<int> pid = parsePID(args[3]);
  if (!pid) std::exit(1);
  platform::WaitProcessExit(*pid, kOldProcessWait);

  const std::string& target = args[2];
  std::vector<std::string> passOn(args.begin() + 4, args.end());
  auto self = platform::ExecutablePath();
  if (!self) relaunch(target, passOn);

  // A step that fails leaves the old build in place, which is started.
  for (const SwapStep& step : swapSteps(*self, target))
    if (step.run()) break;
  relaunch(target, passOn);
}

std::vector<SwapStep> swapSteps(const std::string& self, const std::string& target) {
  return {{"keep the old build", [target] { return keepOld(target); }},
          {"move the new build in", [self, target] { return renameRetry(self, target); }}};
}

void CleanupOld() {
  auto exe = platform::ExecutablePath();
  if (!exe) return;
  Remove(PathFromUtf8(OldPath(*exe))).ignore();
  Remove(PathFromUtf8(NewPath(*exe))).ignore();
}

}  // namespace hm::selfupdate
