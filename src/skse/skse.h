// SKSE64, the script extender the multiplayer client runs on: checking that the
// game version's build is installed and installing it from its official 7z
// archive (fetched directly when the manifest vouches for it with a digest,
// otherwise downloaded by the player and picked up from the Downloads folder).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/result.h"
#include "manifest/manifest.h"

namespace hm::progress {
class Reporter;
}

namespace hm::skse {

inline const Error ErrWrongBuild = NewError("wrong SKSE build");

// The most a directly fetched archive of unknown size may be: far above a real
// SKSE64 archive (about 2 MB), so an endless body stops there.
inline constexpr int64_t kMaxArchiveBytes = int64_t{16} << 20;

// An archive found in the Downloads folder, as the player is shown it.
struct Candidate {
  std::string Path;
  std::string Name;  // its file name
  int64_t Size = 0;
  int64_t ModifiedUnixMilli = 0;
};

struct Options {
  manifest::SKSEInfo SKSE;
  std::string DownloadsDir;                // searched and watched
  std::string FetchDir;                    // the launcher's own folder for a direct download;
                                           // empty: no direct download
  Duration WaitTimeout{};                  // how long to watch; 0 means 15 minutes
  progress::Reporter* Reporter = nullptr;  // may be null
  // Shows the player what to download (download page, archive name); its
  // error ends the installation. May be empty.
  std::function<Error(const std::string& page, const std::string& archiveName)> Ask;
  // Archives the player picked by hand while the installer waits; may be null.
  // A picked archive is the player's own choice and needs no confirmation.
  OneSlotQueue<std::string>* Picked = nullptr;
  // Asks the player whether to install an archive found in the Downloads
  // folder when the entry names no digest to check it against: true installs
  // it now; false keeps watching (the player may still pick it, or another,
  // through Picked); an error ends the installation. Empty: such an archive
  // is never installed unless picked.
  std::function<hm::Result<bool>(const Candidate&)> Confirm;
};

// Files written by an install and the failure that stopped it, if any; files
// written before a failure stay in place.
struct InstallResult {
  int Files = 0;
  Error Err;
};

// True when the entry names a loader and a DLL and both exist in the game folder.
bool Installed(const std::string& gameDir, const manifest::SKSEInfo& info);

// Installs the entry's build unless it is installed already.
Error Ensure(const Context& ctx, const std::string& gameDir, const Options& opts);

// The finished archive in folder named as the entry says (any letter case),
// else the newest of a browser's numbered copies of it, or "".
std::string FindArchive(const std::string& folder, const manifest::SKSEInfo& info);

// Unpacks the archive into the game folder without its top folder and its
// "src/" folder, and fails with ErrWrongBuild when the entry's DLL was not in it.
InstallResult InstallArchive(const std::string& archive, const std::string& gameDir,
                             progress::Reporter* reporter, const manifest::SKSEInfo& info);

// The last element of name, if it is safe to create in a folder; "skse.7z"
// otherwise.
std::string safeName(std::string_view name);

}  // namespace hm::skse
