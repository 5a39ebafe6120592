#include "base/cleanpath.h"

#include <vector>

namespace hm {
namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
bool IsSep(char c) {
  return c == '\\' || c == '/';
}

// Length of the volume name: "C:" or "\\server\share".
size_t VolumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
    return 2;
  if (p.size() >= 5 && IsSep(p[0]) && IsSep(p[1]) && !IsSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !IsSep(p[n])) ++n;  // server
    if (n >= p.size() - 1) return 0;
    ++n;
    if (IsSep(p[n])) return 0;
    while (n < p.size() && !IsSep(p[n])) ++n;  // share
    return n;
  }
  return 0;
}
#else
constexpr char kSep = '/';
bool IsSep(char c) {
  return c == '/';
}
size_t VolumeLen(std::string_view) {
  return 0;
}
#endif

}  // namespace

std::string CleanPath(std::string_view path) {
  size_t volLen = VolumeLen(path);
  std::string out(path.substr(0, volLen));
#ifdef _WIN32
  for (char& c : out) c = c == '/' ? '\\' : c;
#endif
  std::string_view rest = path.substr(volLen);
  bool rooted = !rest.empty() && IsSep(rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !IsSep(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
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
  if (parts.empty() && !rooted && volLen > 0 && volLen == 2) out += '.';
  return out;
}

}  // namespace hm
