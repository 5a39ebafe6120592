// The old process's side of the hand-over: fetch the new build, start it.
#include <cctype>
#include <mutex>

#include "base/format.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "platform/process.h"
#include "progress/progress.h"
#include "selfupdate/paths.h"
#include "selfupdate/selfupdate.h"

namespace hm::selfupdate {

Result<std::string> SelfSHA() {
  static std::once_flag once;
  static Result<std::string> digest = std::string();
  // Concurrent first callers wait here until the digest is set. The inner lambda gives TRY a
  // function to return from, so a failure ends up in digest like a value would.
  std::call_once(once, [] {
    digest = [&]() -> Result<std::string> {
      std::string exe = TRY(platform::ExecutablePath());
      return TRY(fetch::FileSHA256(PathFromUtf8(exe))).hex;
    }();
  });
  return digest;
}

bool validDigest(std::string_view s) {
  if (s.size() != 64) return false;
  // isxdigit is undefined for negative values, hence the cast for bytes above 0x7F.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

Error Apply(const Context& ctx, const std::optional<Update>& update, progress::Reporter* reporter,
            const std::vector<std::string>& extra) {
  // Success without a new process: the result alone does not tell the caller that a hand-over has
  // begun.
  if (!update) return Error();
  // Never start a downloaded executable that was not checked against a digest.
  if (!validDigest(update->SHA256))
    return Errorf("launcher update %s has no sha256; refusing to replace the executable",
                  update->Version);
  std::string exe = TRY(platform::ExecutablePath());
  progress::Phase(reporter, progress::Stage::SelfUpdate, "Updating the launcher");
  std::string next = NewPath(exe);
  // A known size goes to the download with the digest; without one, the limit is 64 MiB (67108864
  // bytes).
  if (update->Size > 0)
    TRY(fetch::Download(ctx, update->URL, PathFromUtf8(next), update->SHA256, update->Size,
                        reporter));
  else
    TRY(fetch::DownloadAtMost(ctx, update->URL, PathFromUtf8(next), update->SHA256,
                              kMaxLauncherBytes, reporter));
  TRY(platform::MarkExecutable(next));
  // Only the error matters: without a configuration folder, the update stops before the new
  // process starts.
  TRY(config::Dir());
  // FinishUpdateIfAsked reads these by position: flag, target, process ID, then the arguments to
  // pass on. Keep both sides in step.
  std::vector<std::string> args = {kFinishUpdateFlag, exe,
                                   std::to_string(platform::CurrentProcessID())};
  args.insert(args.end(), extra.begin(), extra.end());
  return platform::Spawn(next, args, {.quiet = true});
}

}  // namespace hm::selfupdate
