#include "support/tempdir.h"

#include <atomic>
#include <chrono>

#include "base/format.h"

namespace hm::testsupport {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  root_ = fs::temp_directory_path() /
          PathFromUtf8(Sprintf("hm-test-%x-%d", static_cast<uint64_t>(stamp), ++counter));
  fs::create_directories(root_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path TempDir::Path(std::string_view rel) const {
  return root_ / PathFromUtf8(rel);
}

}  // namespace hm::testsupport
