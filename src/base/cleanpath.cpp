/*
 * Cleans and compares paths as text alone, without asking the file system, so links are not
 * followed. CleanPath sets aside the volume VolumeLen measures, reduces the rest to a stack of
 * steps and joins them again. PathWithin relies on that single spelling to compare prefixes.
 */
#include "base/cleanpath.h"

#include <vector>

namespace hm {
namespace {

bool IsSep(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

// Length of the volume name: "C:" or "\\server\share" (Windows style only).
size_t VolumeLen(PathStyle style, std::string_view p) {
  if (style != PathStyle::Windows) return 0;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  auto sep = [style](char c) { return IsSep(style, c); };
  if (p.size() >= 5 && sep(p[0]) && sep(p[1]) && !sep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !sep(p[n])) ++n;  // server
    // The server needs a separator and at least one more character after it, which also keeps p[n]
    // in range below.
    if (n >= p.size() - 1) return 0;
    ++n;
    if (sep(p[n])) return 0;
    while (n < p.size() && !sep(p[n])) ++n;  // share
    return n;
  }
  return 0;
}

}  // namespace

std::string CleanPath(std::string_view path, PathStyle style) {
  const char kSep = style == PathStyle::Windows ? '\\' : '/';
  size_t volLen = VolumeLen(style, path);
  std::string out(path.substr(0, volLen));
  for (char& c : out) c = IsSep(style, c) ? kSep : c;
  std::string_view rest = path.substr(volLen);
  bool rooted = !rest.empty() && IsSep(style, rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSep(style, rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." takes back the last real step. With none left it vanishes under a root and stays
      // otherwise: "/../b" gives "/b", "a/../../b" gives "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  if (rooted) out += kSep;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += kSep;
    out += parts[k];
  }
  if (parts.empty() && !rooted && volLen == 0) return ".";
  // Length 2 can only be a drive, as a UNC volume has at least five characters.
  if (parts.empty() && !rooted && volLen > 0 && volLen == 2) out += '.';
  return out;
}

bool PathWithin(std::string_view path, std::string_view dir, PathStyle style) {
  std::string p = CleanPath(path, style), d = CleanPath(dir, style);
  if (style == PathStyle::Windows) {
    for (std::string* s : {&p, &d})
      for (char& c : *s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (p.size() < d.size() || p.compare(0, d.size(), d) != 0) return false;
  if (p.size() == d.size()) return true;
  // The prefix must end at a separator: "/app" starts "/apple", but the next character is "l", so
  // that is outside. A root already ends in one.
  return IsSep(style, d.back()) || IsSep(style, p[d.size()]);
}

}  // namespace hm
