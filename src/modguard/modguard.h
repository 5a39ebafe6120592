// The blocked-mod guard: finds mods that the server forbids (by file name, or
// by SHA-256 under any name) in the game's plugin folders, and moves them aside
// on request. Nothing is ever deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "manifest/manifest.h"

namespace hm::modguard {

inline constexpr std::string_view kDisabledSuffix = ".disabled-by-hollowmarch";
inline constexpr int kMaxDisabledNames = 50;

// One offending file.
struct Found {
  manifest::BlockedMod Entry;  // the manifest entry that matched
  std::string Rel;             // scan folder + "/" + name (just the name in the game folder)
  std::string Path;            // full path of the file
  bool ByHash = false;         // matched by digest rather than by name
};

// Scans "Data/SKSE/Plugins", "Data" and the game folder itself (flat) for
// .dll/.esp/.esm/.esl files that an entry blocks. Unreadable folders and files
// are passed over; the error is always absent.
Result<std::vector<Found>> Scan(std::string_view gameDir,
                                const std::vector<manifest::BlockedMod>& entries);

struct Disabled {
  std::vector<std::string> Rels;  // the files moved aside, also when err is set
  Error err;                      // the first file that could not be moved
};
// Renames each file to its name + ".disabled-by-hollowmarch" (or ".2" … ".50"
// behind it when taken), stopping at the first failure.
Disabled Disable(const std::vector<Found>& found);

}  // namespace hm::modguard
