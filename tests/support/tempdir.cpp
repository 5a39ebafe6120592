#include "support/tempdir.h"

#include "platform/sha256.h"

namespace hm::testsupport {

TempDir::TempDir() {
  unsigned char r[8];
  platform::RandomBytes(r, sizeof r).ignore();
  root_ = fs::temp_directory_path() / PathFromUtf8("hm-test-" + platform::HexEncode(r, sizeof r));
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
