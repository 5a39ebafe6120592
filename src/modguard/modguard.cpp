#include "modguard/modguard.h"

#include <map>
#include <set>

#include "base/files.h"
#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "fetch/fetch.h"

namespace hm::modguard {
namespace {

using manifest::BlockedMod;

// Scanned folders in order, relative to the game folder ("" is the folder itself).
constexpr std::string_view kScanFolders[] = {"Data/SKSE/Plugins", "Data", ""};

bool ScannedType(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext = ToLower(name.substr(dot));
  return ext == ".dll" || ext == ".esp" || ext == ".esm" || ext == ".esl";
}

class Index {
 public:
  explicit Index(const std::vector<BlockedMod>& entries) {
    for (const auto& e : entries) {
      if (e.file.empty()) continue;  // its digest is ignored too
      byName_.insert_or_assign(ToLower(e.file), e);
      if (manifest::IsHexDigest(e.sha256)) byDigest_.push_back(e);
    }
  }

  bool empty() const { return byName_.empty(); }
  const BlockedMod* ByName(std::string_view name) const {
    auto it = byName_.find(ToLower(name));
    return it == byName_.end() ? nullptr : &it->second;
  }
  // Hashes the file only when some entry carries a digest.
  const BlockedMod* ByDigest(const fs::path& file) const {
    if (byDigest_.empty()) return nullptr;
    auto digest = fetch::FileSHA256(file);
    if (!digest) return nullptr;
    for (const auto& e : byDigest_) {
      if (EqualFold(e.sha256, digest->hex)) return &e;
    }
    return nullptr;
  }

 private:
  std::map<std::string, BlockedMod> byName_;
  std::vector<BlockedMod> byDigest_;
};

// The first free name for a disabled copy of path, or empty when all are taken.
std::string FreeTarget(const std::string& path) {
  auto isFree = [](const std::string& p) {
    auto st = Stat(PathFromUtf8(p));
    return !st && Is(st.error(), ErrNotExist);
  };
  std::string target = path + std::string(kDisabledSuffix);
  if (isFree(target)) return target;
  for (int n = 2; n <= kMaxDisabledNames; ++n) {
    target = Sprintf("%s%s.%d", path, kDisabledSuffix, n);
    if (isFree(target)) return target;
  }
  return "";
}

}  // namespace

Result<std::vector<Found>> Scan(std::string_view gameDir, const std::vector<BlockedMod>& entries) {
  std::vector<Found> found;
  Index index(entries);
  if (gameDir.empty() || index.empty()) return found;
  std::set<std::string> reported;
  fs::path game = PathFromUtf8(gameDir);
  for (std::string_view folder : kScanFolders) {
    fs::path dir = folder.empty() ? game : game / PathFromUtf8(folder);
    auto entries = ReadDir(dir);
    if (!entries) continue;
    for (const auto& [name, kind] : *entries) {
      // A link is matched by its name only: it is never followed, so a link
      // to a device or a huge file cannot hold the scan.
      bool regular = kind == DirEntry::Kind::File;
      if (!ScannedType(name) || !(regular || kind == DirEntry::Kind::Link)) continue;
      fs::path file = dir / PathFromUtf8(name);
      std::string full = PathToUtf8(file);
      if (reported.contains(ToLower(full))) continue;
      const BlockedMod* hit = index.ByName(name);
      bool byHash = false;
      if (hit == nullptr && regular) {
        hit = index.ByDigest(file);
        byHash = true;
      }
      if (hit == nullptr) continue;
      reported.insert(ToLower(full));
      std::string rel = folder.empty() ? name : std::string(folder) + "/" + name;
      found.push_back({*hit, std::move(rel), std::move(full), byHash});
    }
  }
  return found;
}

Disabled Disable(const std::vector<Found>& found) {
  Disabled out;
  for (const auto& f : found) {
    std::string target = FreeTarget(f.Path);
    if (target.empty()) {
      out.err = Errorf("%s: too many disabled copies already", f.Rel);
      return out;
    }
    if (Error err = Rename(PathFromUtf8(f.Path), PathFromUtf8(target))) {
      out.err = Errorf("%s: %w", f.Rel, err);
      return out;
    }
    out.Rels.push_back(f.Rel);
  }
  return out;
}

}  // namespace hm::modguard
