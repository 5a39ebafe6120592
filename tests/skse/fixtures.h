// The 7z archives made by make_fixtures.sh at build time and file helpers for
// comparing extracted trees.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "support/tempdir.h"

namespace hm::testsupport {

// The fixture folder (a host path; under Wine it lies on drive Z:).
inline std::string Fixtures(std::string_view rel = "") {
  std::string dir = HM_SKSE_FIXTURES;
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return rel.empty() ? dir : dir + "/" + std::string(rel);
}

inline std::string Slurp(const std::string& path) {
  auto data = ReadFile(PathFromUtf8(path));
  return data ? *data : std::string("<unreadable " + path + ">");
}

// Relative names ("/"-separated) of the regular files under dir.
inline std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  fs::path root = PathFromUtf8(dir);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file())
      out.push_back(PathToUtf8(fs::path(it->path().lexically_relative(root).generic_u8string())));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace hm::testsupport
