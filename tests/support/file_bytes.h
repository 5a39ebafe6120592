// Bytes for test files, and their sizes on disk.
#pragma once

#include <cstdint>
#include <string>

#include "base/files.h"

namespace hm::testsupport {

// `size` bytes that do not compress or repeat, the same for the same seed.
inline std::string PatternBytes(int64_t size, uint32_t seed) {
  std::string s(static_cast<size_t>(size), '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// The size of the file at p, or -1 when there is none.
inline int64_t SizeOnDisk(const fs::path& p) {
  auto st = Stat(p);
  return st ? st->size : -1;
}

}  // namespace hm::testsupport
