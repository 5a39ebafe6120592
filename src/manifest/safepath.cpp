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
  fs::path out = base;
  bool any = false;
  for (const std::string& part : Split(rel, "/")) {
    if (part.empty() || part == ".") continue;
    fs::path p = PathFromUtf8(part);
    // A single safe component is never rooted; checked anyway so that this
    // stays true whatever the platform makes of a name.
    if (p.has_root_name() || p.has_root_directory() || p.has_parent_path())
      return Errorf("unsafe path %q", rel);
    out /= p;
    any = true;
  }
  if (!any) return Errorf("unsafe path %q", rel);
  return out;
}

}  // namespace hm::manifest
