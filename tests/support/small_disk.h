// A small filesystem of a test's own over a folder, whose use is sampled while
// the code under test runs: the peak disk use of a download or an install.
#pragma once

#include <cstdint>
#include <functional>

#include "base/files.h"

namespace hm::testsupport {

class SmallDisk {
 public:
  // Mounts a tmpfs of `bytes` over dir (which must exist) where the test runs
  // as root on Linux; elsewhere nothing is mounted and Mounted() is false.
  SmallDisk(const fs::path& dir, int64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  // Bytes in use on it (0 when not mounted).
  int64_t Used() const;
  // Runs fn and returns the highest use above the use before, sampled
  // without pause while fn runs (0 when not mounted).
  int64_t PeakWhile(const std::function<void()>& fn) const;

 private:
  fs::path dir_;
  bool mounted_ = false;
};

}  // namespace hm::testsupport
