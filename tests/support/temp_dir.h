// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/files.h"

namespace hm::testing {

class TempDir {
 public:
  TempDir() {
    auto dir = MkdirTemp("", "hm-test-");
    if (!dir) ADD_FAILURE() << dir.error().message();
    path_ = dir.value_or("");
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(PathFromUtf8(path_), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(PathFromUtf8(path_), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  fs::path native() const { return PathFromUtf8(path_); }
  // The UTF-8 path of `rel` inside the folder.
  std::string operator/(std::string_view rel) const {
    return PathToUtf8(native() / PathFromUtf8(rel));
  }

 private:
  std::string path_;
};

}  // namespace hm::testing
