// The installer's parts, each usable on its own (and tested so).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/queue.h"
#include "base/result.h"
#include "platform/archive.h"
#include "skse/skse.h"

namespace hm::progress {
class Reporter;
}

namespace hm::skse {

// The game-folder-relative target ("/"-separated) of an archive entry name, or
// nothing when the entry is not to be written: a top-level item, the source
// folder, a name that climbs ("..") or is absolute or drive-qualified.
std::optional<std::string> entryTarget(std::string_view name);

// Archives found wanting: path -> modification time when it was checked (the
// same file saved again is looked at anew).
using Rejected = std::map<std::string, int64_t>;

// The finished archive in folder named archiveName (any letter case), else
// the newest of a browser's numbered copies of it, passing over the rejected
// ones.
std::string findArchiveNamed(const std::string& folder, const std::string& archiveName,
                             const Rejected& rejected = {});

// The archive's modification time as Rejected records it (0 when unknown).
int64_t archiveTime(const std::string& path);

// Whether rel (an entryTarget) is a file an SKSE64 release holds: its loader,
// its DLLs (named with the runtime DLL's prefix, "skse64_"), its text files,
// or anything under Data/. Nothing else is installed.
bool releaseFile(std::string_view rel, const manifest::SKSEInfo& info);

// The most an install unpacks, and the most an entry of more than kRatioFloor
// bytes may unpack to per byte of the whole archive (so its own compression
// ratio is higher still). A real SKSE64 release unpacks to a few megabytes at
// a ratio of about 3.
inline constexpr int64_t kMaxUnpacked = int64_t{64} << 20;
inline constexpr int64_t kMaxEntryRatio = 100;
inline constexpr int64_t kRatioFloor = int64_t{1} << 20;

// Refuses, from the listing alone, an archive whose installed files would
// exceed kMaxUnpacked or whose entry exceeds kMaxEntryRatio.
Error checkUnpackedSize(const std::vector<platform::ArchiveEntry>& entries,
                        const manifest::SKSEInfo& info, const std::string& archiveBase,
                        int64_t archiveSize);

// Unpacks the release files of the archive (see entryTarget and releaseFile;
// folders and links are skipped) into gameDir through a staging folder and
// checks that one of them was the entry's DLL.
InstallResult installFrom(const std::string& archive, const std::string& gameDir,
                          const manifest::SKSEInfo& info, progress::Reporter* reporter);

// Watches folder every tick until an archive turns up (found = findArchiveNamed)
// or one is picked that check accepts, and returns its path; an archive check
// refuses is told to rejected and passed over. With offer, a found archive
// (never a picked one) is offered to the player first: false passes it over
// until it changes, an error ends the watch. Fails when ctx ends, or when
// timeout passes with nothing (with the last refusal, if any).
struct WatchOptions {
  std::string folder;
  std::string archiveName;
  std::chrono::steady_clock::duration timeout;
  std::chrono::steady_clock::duration tick;
  OneSlotQueue<std::string>* picked = nullptr;
  std::function<Error(const std::string& archive)> check;         // may be empty
  std::function<void(const Error&)> rejected;                     // may be empty
  std::function<Result<bool>(const std::string& archive)> offer;  // may be empty
  Rejected passedOver;                                            // refused before the watch began
};
Result<std::string> watchFor(const Context& ctx, const WatchOptions& opts);

}  // namespace hm::skse
