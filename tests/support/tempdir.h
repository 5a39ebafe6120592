// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <string_view>

#include "base/files.h"

namespace hm::testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& Root() const { return root_; }
  // root / rel (rel in UTF-8 with forward slashes).
  fs::path Path(std::string_view rel) const;

 private:
  fs::path root_;
};

}  // namespace hm::testsupport
