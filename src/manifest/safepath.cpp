#include "manifest/safepath.h"

#include "base/format.h"
#include "base/strings.h"

namespace hm::manifest {

bool SafeRelativePath(std::string_view rel) {
  if (HasPrefix(rel, "/")) return false;
  if (rel.find("..") != std::string_view::npos) return false;
  return rel.find_first_of(std::string_view("\\:\0", 3)) == std::string_view::npos;
}

Result<fs::path> SafeJoin(const fs::path& base, std::string_view rel) {
  if (rel.empty() || !SafeRelativePath(rel)) return Errorf("unsafe path %q", rel);
  // Every component is now free of separators, drive colons and "..", so it
  // can never be rooted: the native string is built directly and parsed once
  // (this runs for every client file on each start).
  fs::path::string_type out = base.native();
  bool any = false;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out.back() != fs::path::preferred_separator && out.back() != '/')
      out += fs::path::preferred_separator;
    out += PathFromUtf8(part).native();
    any = true;
  }
  if (!any) return Errorf("unsafe path %q", rel);
  return fs::path(std::move(out));
}

}  // namespace hm::manifest
