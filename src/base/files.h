// File primitives with OS error codes preserved (wrapped in PathError /
// LinkError around a SysError), and UTF-8 <-> native path conversion.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/oserror.h"
#include "base/result.h"

namespace hm {

namespace fs = std::filesystem;

// Paths are UTF-8 in std::string everywhere; these convert to and from the
// native form (UTF-16 on Windows). Never build an fs::path from a plain string.
fs::path PathFromUtf8(std::string_view utf8);
std::string PathToUtf8(const fs::path& p);

Result<std::string> ReadFile(const fs::path& path);
// Creates or truncates path and writes data; `mode` applies on POSIX.
Error WriteFile(const fs::path& path, std::string_view data, unsigned mode = 0644);
// Writes to a temporary name in the same folder, then renames over path. On
// failure the temporary file is removed and path is untouched.
Error WriteFileAtomic(const fs::path& path, std::string_view data, unsigned mode = 0644);
// Renames, replacing an existing file at `to`.
Error Rename(const fs::path& from, const fs::path& to);
// Rename retried `tries` times, `wait` apart, while it fails (a file briefly held
// by another program); gives up early when ctx ends.
Error RenameRetry(const Context& ctx, const fs::path& from, const fs::path& to, int tries,
                  Duration wait);
// Removes a file or an empty folder. A missing path is an error (ErrNotExist).
Error Remove(const fs::path& path);
Error MkdirAll(const fs::path& path, unsigned mode = 0755);

struct FileInfo {
  int64_t size = 0;
  int64_t mtimeNanos = 0;  // modification time, nanoseconds since the Unix epoch
  bool isDir = false;
  bool readOnly = false;
};
Result<FileInfo> Stat(const fs::path& path);

// Names (not paths) of the entries of a folder.
Result<std::vector<std::string>> ReadDirNames(const fs::path& dir);

}  // namespace hm

namespace hm {
// Creates a new folder with a unique name starting with `prefix` inside `dir`
// (the system's temporary folder when empty) and returns its path.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix);
}  // namespace hm

namespace hm {
// A file open for writing, created or truncated. Readers elsewhere may open it
// meanwhile (on Windows it is shared for reading and deletion).
class OutputFile {
 public:
  static Result<OutputFile> Create(const fs::path& path, unsigned mode = 0644);
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();

  bool IsOpen() const;
  Error Write(std::string_view data);
  Error Close();

 private:
  fs::path path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};
}  // namespace hm
