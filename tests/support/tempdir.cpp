/*
 * Creates a temporary folder for a test and, on destruction, adds the owner's access rights back
 * before deleting it, so that permissions a test took away do not stop the removal.
 */
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace hm::testsupport {

TempDir::TempDir() {
  auto dir = MkdirTemp("", "hm-test-");
  if (!dir) ADD_FAILURE() << dir.error().message();
  root_ = PathFromUtf8(dir.value_or(""));
}

TempDir::~TempDir() {
  // Collects file system errors that would otherwise be thrown from the destructor.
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
