/*
 * Creates and deletes folder trees without passing through links. Both walks ask IsLink about an
 * entry before going below it: MkdirBelow descends one path element at a time, RemoveAll recurses
 * depth first. Neither undoes its earlier steps when a later one fails.
 */
#include "base/links.h"

#include "base/format.h"
#include "base/strings.h"

namespace hm {

Error MkdirBelow(const fs::path& root, std::string_view relDir) {
  fs::path dir = root;
  std::string sofar;
  for (const std::string& element : Split(relDir, "/")) {
    // Skips empty elements, so "a//b/" makes a, then a/b; root itself is not checked.
    if (element.empty()) continue;
    dir /= PathFromUtf8(element);
    sofar += (sofar.empty() ? "" : "/") + element;
    auto link = IsLink(dir);
    if (!link && Is(link.error(), ErrNotExist)) {
      if (Error err = Mkdir(dir, 0755); err && !Is(err, ErrExist)) return err;
      link = IsLink(dir);  // made meanwhile by someone else, perhaps as a link
    }
    if (!link) return link.error();
    if (*link) return Errorf("%s: %w", sofar, ErrThroughLink);
  }
  return Error();
}

namespace {

// Lets an entry that vanishes between two steps of the walk count as removed.
Error unlessMissing(Error err) {
  return Is(err, ErrNotExist) ? Error() : err;
}

}  // namespace

Error RemoveAll(const fs::path& path) {
  auto link = IsLink(path);
  if (!link) return unlessMissing(link.error());
  if (!*link) {
    auto info = Stat(path);
    if (!info) return unlessMissing(info.error());
    if (info->isDir) {
      auto entries = ReadDir(path);
      if (!entries) return unlessMissing(entries.error());
      for (const DirEntry& e : *entries) {
        fs::path child = path / PathFromUtf8(e.name);
        TRY(e.kind == DirEntry::Kind::Dir ? RemoveAll(child) : unlessMissing(Remove(child)));
      }
    }
  }
  // Runs last because a folder must be emptied first; links and plain files come straight here.
  return unlessMissing(Remove(path));
}

}  // namespace hm
