/*
 * Mounts a size-limited tmpfs over a folder and measures its use with statvfs, sampled from a
 * second thread for the peak.
 */
#include "support/small_disk.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace hm::testsupport {

SmallDisk::SmallDisk(const fs::path& dir, int64_t bytes) : dir_(dir) {
#ifndef _WIN32
  std::string options = "size=" + std::to_string(bytes);
  // The root check comes first, so mount is not tried without it.
  mounted_ = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
#else
  (void)bytes;
#endif
}

SmallDisk::~SmallDisk() {
#ifndef _WIN32
  // MNT_DETACH unmounts even while files are still open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
#endif
}

int64_t SmallDisk::Used() const {
#ifndef _WIN32
  struct statvfs st {};
  if (!mounted_ || statvfs(dir_.c_str(), &st) != 0) return 0;
  // With 100 blocks, 60 free and 4096 bytes each, 40 * 4096 = 163840.
  return static_cast<int64_t>(st.f_blocks - st.f_bfree) * static_cast<int64_t>(st.f_frsize);
#else
  return 0;
#endif
}

int64_t SmallDisk::PeakWhile(const std::function<void()>& fn) const {
  int64_t before = Used();
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{0};
  // Only this thread writes peak, and it is read after the join.
  std::thread sampler([&] {
    while (mounted_ && !done) peak = std::max<int64_t>(peak, Used() - before);
  });
  fn();
  done = true;
  sampler.join();
  return peak;
}

}  // namespace hm::testsupport
