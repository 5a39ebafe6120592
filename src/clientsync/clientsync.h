// Keeps the multiplayer client's files in the game folder identical to the
// manifest's list. Check plans (trusting the installed table's size and time
// where they still match, hashing otherwise); Apply prunes and downloads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/files.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "config/config.h"
#include "manifest/manifest.h"
#include "progress/progress.h"

namespace hm::clientsync {

// Files the launcher itself writes into the client folder; never swept.
inline constexpr std::string_view kProtectedPaths[] = {
    "Data/Platform/Plugins/skymp5-client-settings.txt",
    "Data/Platform/PluginsNoLoad/auth-data-no-load.js",
};
inline constexpr std::string_view kSweepRoot = "Data/Platform";
inline constexpr std::string_view kSweepExcluded = "Data/Platform/Logs";
inline constexpr std::string_view kPluginFolder = "Data/SKSE/Plugins";
// Where a full check puts the stray files no release installed, each at its
// own place below it (".../Data/Platform/Plugins/x.dll"): in the game folder,
// so that moving one is a rename on the same disk that needs no room, and
// outside "Data", where the game would still load it.
inline constexpr std::string_view kAsideFolder = "Hollowmarch moved aside";
// The aside folder of a game folder, as a native path.
std::string AsideDir(std::string_view gameDir);

struct Plan {
  // The files to download: indices into the checked manifest's files, in
  // manifest order (a copy of each entry would double a large client's list).
  std::vector<size_t> Download;
  std::vector<std::string> Prune;  // game-folder-relative, forward slashes
  // Swept files that no release installed (full check only): moved aside to
  // kAsideFolder, never deleted.
  std::vector<std::string> Stray;
  int64_t Bytes = 0;
  int Files = 0;
  int Pruned = 0;
  int Strays = 0;
  bool UpToDate = false;
  std::vector<std::string> Foreign;  // foreign SKSE plugin names, full check only
};
void EncodeJSON(json::Writer& w, const Plan& p);

// Whether the file at path (relative to gameDir) must be downloaded. Never
// fails: a file that cannot be hashed is needed. A file confirmed by hashing
// gets its installed-table entry written.
bool NeedsDownload(std::string_view gameDir, const std::string& path, int64_t size,
                   const std::string& digest, config::Config& cfg, bool full);

Result<Plan> Check(const Context& ctx, const manifest::Manifest* m, std::string_view gameDir,
                   config::Config& cfg, progress::Reporter* rep, bool full);

// An obsolete file that stays, and why.
struct KeptFile {
  std::string Path;
  std::string Why;
};
// A stray file and where it went: both game-folder-relative, the second
// below kAsideFolder.
struct MovedFile {
  std::string From;
  std::string To;
};
struct Applied {
  int Count = 0;  // files downloaded, also when err is set
  // Their manifest paths, in manifest order, when ApplyOptions asks for them.
  std::vector<std::string> Downloaded;
  int Removed = 0;                    // obsolete files deleted
  std::vector<MovedFile> MovedAside;  // strays moved to kAsideFolder
  std::vector<KeptFile> Kept;         // obsolete files and strays that stay
  Error err;
};
// Client files downloaded at once unless the settings say otherwise.
inline constexpr int kDefaultJobs = 6;
inline constexpr int kMaxJobs = 64;

struct ApplyOptions {
  // Reports what would be done, and changes nothing.
  bool dryRun = false;
  // Transfers at once (at most kMaxJobs); below 1: the settings' downloadJobs,
  // else kDefaultJobs. With 1, files are fetched one at a time in manifest
  // order.
  int jobs = 0;
  // The installed table is saved at most this often while files arrive (and
  // less often once a save takes more than a twentieth of this), and always
  // once at the end, also after a failure or cancellation.
  Duration saveEvery = std::chrono::milliseconds(500);
  // Lists the files downloaded in Applied::Downloaded.
  bool listDownloaded = false;
};
// Moves one stray file (game-folder-relative) to its place below kAsideFolder.
// A name already taken there gets " (2)" … " (99)" before its extension; an
// existing file is never replaced. Returns the new relative path, or why the
// file stays where it is.
Result<std::string> MoveAside(std::string_view gameDir, const std::string& rel);

// Prunes and moves strays aside first, then downloads plan.Download with up to `jobs` transfers at
// once. The first failure cancels the other transfers and is returned as
// "<manifest path>: <error>"; every file finished before it keeps its entry.
Applied Apply(const Context& ctx, const manifest::Manifest& m, std::string_view gameDir,
              config::Config& cfg, const Plan& plan, progress::Reporter* rep,
              const ApplyOptions& options = {});

// One run at a time writes into a game folder: the window's jobs, the
// command line and a second launcher each hold this lock file (in the game
// folder itself, so every way to reach the folder meets it) while they change
// the folder. Part files keep fixed names so that a later run resumes them;
// the lock is what keeps two runs off one part file.
inline constexpr std::string_view kLockName = "Hollowmarch.lock";
inline constexpr std::string_view kWaitingForFolder =
    "Another Hollowmarch window or command is updating this game folder — waiting for it to "
    "finish";
// Takes the game folder's lock, waiting (with kWaitingForFolder as the
// progress detail, once) while another run holds it; ends early with ctx's
// error. The folder must exist.
Result<FileLock> LockGameFolder(const Context& ctx, std::string_view gameDir,
                                progress::Reporter* rep);

// Stray files under "Data/Platform" that the manifest does not list, compared
// without regard to letter case, sorted; the launcher's own files and the
// client's Logs folder are kept. Links are reported like files and never
// followed; folders that cannot be read are skipped.
std::vector<std::string> Sweep(std::string_view gameDir, const manifest::Manifest* m);

// Sorted names of DLLs in "Data/SKSE/Plugins" that the manifest does not list.
std::vector<std::string> ForeignSKSEPlugins(std::string_view gameDir, const manifest::Manifest* m);

}  // namespace hm::clientsync
