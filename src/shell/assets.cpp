/*
 * Looks up the page's embedded files by path and names their content types from a fixed table.
 * FindAsset returns a pointer into the list from Assets(), so callers do not own it.
 */
#include "shell/assets.h"

#include "base/strings.h"

namespace hm::shell {

const Asset* FindAsset(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // "/" ends up here as well, after losing its slash.
  if (path.empty()) path = "index.html";
  for (const Asset& a : Assets())
    if (a.path == path) return &a;
  return nullptr;
}

std::string_view ContentType(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& [ext, type] : kTypes)
    if (HasSuffix(path, ext)) return type;
  return "application/octet-stream";
}

}  // namespace hm::shell
