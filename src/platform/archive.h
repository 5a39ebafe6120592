// Reading 7z archives (zip only when asked for by name): list the entries,
// then stream each entry's content. No passwords. Writing zip archives in
// memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace hm::platform {

enum class ArchiveFormat { SevenZip, Zip };

enum class EntryType { File, Dir, Symlink, Hardlink, Other };

struct ArchiveEntry {
  std::string name;   // as stored, UTF-8; separators may be "/" or "\"
  unsigned mode = 0;  // POSIX permission bits and file type
  EntryType type = EntryType::File;
  int64_t size = 0;
};

// A forward-only reader: Next() moves to the next entry, Read() streams that
// entry's content until it returns 0.
class ArchiveReader {
 public:
  static Result<std::unique_ptr<ArchiveReader>> Open(
      const std::string& path, ArchiveFormat format = ArchiveFormat::SevenZip);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next entry, or nullopt after the last one.
  Result<std::optional<ArchiveEntry>> Next();
  // Up to n bytes of the current entry's content; 0 at its end.
  Result<size_t> Read(char* buf, size_t n);

 private:
  struct Impl;
  explicit ArchiveReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Every entry of the archive at path, in archive order.
Result<std::vector<ArchiveEntry>> ListArchive(const std::string& path);

// One file of a zip archive written whole: a name with "/" separators and
// its bytes.
struct ZipFile {
  std::string name;
  std::string content;
};

// A deflated zip archive holding files in order, as bytes; time stamps are
// mtime (seconds since the Unix epoch) so that the bytes depend on nothing else.
Result<std::string> ZipBytes(const std::vector<ZipFile>& files, int64_t mtime);

}  // namespace hm::platform
