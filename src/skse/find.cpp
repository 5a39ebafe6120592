// Looking for the archive a browser saved into the Downloads folder.
#include <chrono>

#include "base/files.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "skse/internal.h"
#include "skse/skse.h"

namespace hm::skse {
namespace {

// A file modified this recently may still be being written.
constexpr int64_t kMinAgeNanos = 3'000'000'000;

bool unfinished(std::string_view lower) {
  return HasSuffix(lower, ".part") || HasSuffix(lower, ".crdownload");
}

// The archive's own name or a browser's numbered copy of it ("name (2).7z"),
// in any letter case; lower and stem are lower case.
bool namesTheArchive(std::string_view lower, std::string_view stem) {
  if (!HasPrefix(lower, stem) || !HasSuffix(lower, ".7z")) return false;
  std::string_view middle = lower.substr(stem.size(), lower.size() - stem.size() - 3);
  if (middle.empty()) return true;
  if (middle.size() < 4 || !HasPrefix(middle, " (") || !HasSuffix(middle, ")")) return false;
  std::string_view digits = middle.substr(2, middle.size() - 3);
  return digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::string findArchiveNamed(const std::string& folder, const std::string& archiveName,
                             const Rejected& rejected) {
  if (folder.empty() || archiveName.empty()) return "";
  auto names = ReadDirNames(PathFromUtf8(folder));
  if (!names) return "";
  std::string stem = ToLower(archiveName);
  if (HasSuffix(stem, ".7z")) stem.resize(stem.size() - 3);

  int64_t now = NowUnixMilli() * 1'000'000;
  std::string best;
  int64_t bestTime = 0;
  bool bestExact = false;
  for (const auto& name : *names) {
    std::string lower = ToLower(name);
    if (unfinished(lower) || !namesTheArchive(lower, stem)) continue;
    fs::path path = PathFromUtf8(folder) / PathFromUtf8(name);
    auto info = Stat(path);
    if (!info || info->isDir || now - info->mtimeNanos < kMinAgeNanos) continue;
    if (auto r = rejected.find(PathToUtf8(path));
        r != rejected.end() && r->second == info->mtimeNanos)
      continue;
    // The archive's own name beats a numbered copy whatever their times: a
    // copy saved a moment ago may be a drive-by download, not the player's.
    bool exact = lower.size() == stem.size() + 3;
    if (best.empty() || (exact && !bestExact) ||
        (exact == bestExact && info->mtimeNanos > bestTime)) {
      best = name;
      bestTime = info->mtimeNanos;
      bestExact = exact;
    }
  }
  if (best.empty()) return "";
  return PathToUtf8(PathFromUtf8(folder) / PathFromUtf8(best));
}

std::string safeName(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  size_t slash = s.rfind('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  // ".." and drive-qualified names ("C:x") would lead out of the folder the
  // name is joined to.
  if (last.empty() || last == "." || last == ".." || last.find(':') != std::string::npos)
    return "skse.7z";
  return last;
}

}  // namespace hm::skse
