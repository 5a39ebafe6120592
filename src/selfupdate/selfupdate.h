// The launcher keeps itself current from the manifest's launcher block. A
// running Windows executable cannot overwrite itself, so an update is a
// hand-over: the old process downloads the new build beside itself (".new"),
// starts it with "--hollowmarch-finish-update TARGET PID ARGS..." and quits; the
// new process waits for the old one, keeps the old executable as ".old" (a
// link or a copy), moves itself over the executable in one rename and starts
// that with ARGS. A record in the configuration
// counts attempts per target digest, so that a build that cannot be installed
// here is tried at most twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace hm::config {
class Config;
}
namespace hm::progress {
class Reporter;
}

namespace hm::selfupdate {

struct Update {
  std::string Version;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;  // the manifest's size of the build; 0: not given (kMaxLauncherBytes bounds it)
};

// The most a launcher build of unknown size may be: far above the real
// executable (a few megabytes), so an endless body stops there.
inline constexpr int64_t kMaxLauncherBytes = int64_t{64} << 20;

inline constexpr const char* kFinishUpdateFlag = "--hollowmarch-finish-update";
inline constexpr int kMaxAttempts = 2;

// Lower-case hex digest of the running executable; computed once per process
// (a failure is remembered too).
Result<std::string> SelfSHA();

// The update the manifest's launcher block asks for, if any. Only a launcher
// running as a ".exe" ever replaces itself; a block with a URL but no proper
// digest, or with a URL that is not https (plain http only on this computer),
// is refused.
Result<std::optional<Update>> CheckBlock(const std::string& version, const std::string& url,
                                         const std::string& sha256, const std::string& current);

// The decision rule alone: with the own digest known, any build that is not
// byte-identical is an update; without it, only a higher version.
std::optional<Update> decide(const std::string& version, const std::string& url,
                             const std::string& sha256, const std::string& current,
                             const std::string& own);

// False once a target digest has had kMaxAttempts attempts. cfg may be null.
bool ShouldApply(const config::Config* cfg, const std::string& digest);
// Counts an attempt at digest and saves the configuration.
void NoteAttempt(config::Config* cfg, const std::string& digest);
// Takes back an attempt that failed before the hand-over; saves.
void ForgetAttempt(config::Config* cfg, const std::string& digest);
// At start-up: clears the record once the running build is its target.
void Reconcile(config::Config* cfg, const std::string& current);

// Downloads the update beside the executable and starts it with the hand-over
// command line (extra arguments appended). On success the caller must quit
// promptly. No update: nothing to do.
Error Apply(const Context& ctx, const std::optional<Update>& update, progress::Reporter* reporter,
            const std::vector<std::string>& extra);

// The very first call of main: returns unless the command line asks for the
// hand-over, in which case it finishes the update and exits the process. A
// launcher started as "<exe>.new" or "<exe>.old" while "<exe>" is missing (a
// hand-over cut short) first puts a build back under "<exe>" and starts it.
void FinishUpdateIfAsked(const std::vector<std::string>& args);

// Deletes the ".old" and ".new" files beside the executable (failures ignored).
void CleanupOld();

}  // namespace hm::selfupdate
