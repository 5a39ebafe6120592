// Unbuffered file handles with the operating system's error codes preserved.
#pragma once

#include <string_view>

#include "base/files.h"

namespace hm::fetch {

class RawFile {
 public:
  RawFile() = default;
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // Creates or truncates path for writing (mode 0666 before the umask).
  Error Create(const fs::path& path);
  Error OpenRead(const fs::path& path);
  Error Write(std::string_view data);
  // Reads up to n bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  Error Close();

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace hm::fetch
