// The page's files (frontend/dist), embedded at build time.
#pragma once

#include <string_view>
#include <vector>

namespace hm::shell {

struct Asset {
  std::string_view path;  // relative to frontend/dist, with forward slashes
  std::string_view data;
};

const std::vector<Asset>& Assets();
// The asset at path (a leading "/" is ignored; "" means index.html), or null.
const Asset* FindAsset(std::string_view path);
// The Content-Type for a file name, by its extension.
std::string_view ContentType(std::string_view path);

}  // namespace hm::shell
