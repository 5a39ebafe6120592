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

}  // namespace

std::string findArchiveNamed(const std::string& folder, const std::string& archiveName) {
  if (folder.empty() || archiveName.empty()) return "";
  auto names = ReadDirNames(PathFromUtf8(folder));
  if (!names) return "";
  std::string stem = ToLower(archiveName);
  if (HasSuffix(stem, ".7z")) stem.resize(stem.size() - 3);

  int64_t now = NowUnixMilli() * 1'000'000;
  std::string best;
  int64_t bestTime = 0;
  for (const auto& name : *names) {
    std::string lower = ToLower(name);
    if (unfinished(lower) || !HasSuffix(lower, ".7z") || !HasPrefix(lower, stem)) continue;
    auto info = Stat(PathFromUtf8(folder) / PathFromUtf8(name));
    if (!info || info->isDir || now - info->mtimeNanos < kMinAgeNanos) continue;
    if (best.empty() || info->mtimeNanos > bestTime) {
      best = name;
      bestTime = info->mtimeNanos;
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
