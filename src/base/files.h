// File primitives with OS error codes preserved (wrapped in PathError /
// LinkError around a SysError), and UTF-8 <-> native path conversion. Every
// file the launcher writes goes through File::Open; every file it replaces
// whole goes through a TempFile.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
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

// What File::Open does with the entry at the path.
enum class Disposition {
  // A new file: fails with ErrExist when anything is at the name, and never
  // follows a link planted there. It gets exactly `mode` (POSIX; no umask),
  // unless the options let the umask narrow it.
  CreateNew,
  // Creates the file, or truncates the one that is there.
  CreateAlways,
  // Opens the file that is there; fails with ErrNotExist when there is none.
  OpenExisting,
};

// Append reads from the start and writes at the end of an existing file (a
// link at the name is never followed).
enum class Access { Read, Write, Append };

// An open file on the system's own handle, closed when it goes. Other
// programs may read it meanwhile (on Windows it is shared for reading and
// deletion).
class File {
 public:
  struct Options {
    Access access = Access::Read;
    Disposition disposition = Disposition::OpenExisting;
    unsigned mode = 0644;  // POSIX permissions of a created file
    // With CreateNew: the umask narrows the mode, as for any program's new
    // file (and no chmod follows the open).
    bool umask = false;
    // With OpenExisting: only a regular file opens. A link at the name is not
    // followed, and a FIFO or device fails at once (ErrNotRegular) instead of
    // blocking the open or every read.
    bool regularOnly = false;
  };
  static Result<File> Open(const fs::path& path, const Options& options);

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  bool IsOpen() const { return handle_ != kClosed; }
  const fs::path& path() const { return path_; }
  // Writes all of data.
  Error Write(std::string_view data);
  // Reads up to n bytes; 0 at the end of the file.
  Result<size_t> Read(char* buf, size_t n);
  // Flushes what was written to the disk itself (fsync, FlushFileBuffers).
  Error Sync();
  // Takes the file's exclusive lock without waiting: false when another open
  // handle (in any process) holds it. Advisory.
  Result<bool> TryLock();
  // Releases the lock at once (Windows frees a closed handle's locks only
  // eventually).
  Error Unlock();
  Error Close();

 private:
  static constexpr intptr_t kClosed = -1;
  fs::path path_;
  intptr_t handle_ = kClosed;  // a file descriptor, or a Windows HANDLE
};

// A file written beside its target and then put in its place whole, so that
// readers see the old file or the new one, never a part. The temporary file
// is "<target>.<random>.tmp", or "<target><suffix>" when a suffix is given
// (whatever is at that name is replaced, a link included, never followed).
class TempFile {
 public:
  struct Options {
    unsigned mode = 0644;
    bool umask = false;  // as File::Options'
    std::string_view suffix;
    // With a suffix: false leaves a leftover at that name alone and fails
    // with ErrExist.
    bool replace = true;
    // Keep flushes the contents to the disk before the rename, so a crash or
    // power loss right after it cannot leave an empty or partial target.
    bool sync = false;
  };
  static Result<TempFile> Create(const fs::path& target, const Options& options);
  // Takes up the temporary file "<target><suffix>" that an earlier TempFile
  // released: reads start at its beginning, writes go to its end.
  static Result<TempFile> Reopen(const fs::path& target, const Options& options);

  TempFile() = default;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  // Discards a file that was not kept.
  ~TempFile() { Discard(); }

  const fs::path& path() const { return file_.path(); }
  Error Write(std::string_view data) { return file_.Write(data); }
  Result<size_t> Read(char* buf, size_t n) { return file_.Read(buf, n); }
  // Closes the file and renames it over the target (whatever entry is there,
  // a link included, is replaced, never followed). On failure it is removed.
  Error Keep();
  // Closes and removes the temporary file.
  void Discard();
  // Closes the file and hands its path over: the caller now owns it.
  Result<fs::path> Release();

 private:
  fs::path target_;
  File file_;
  bool owned_ = false;
  bool sync_ = false;
};

// An exclusive lock between processes (and between handles of one process),
// held on a lock file that is created when missing and never removed: removing
// it would let a second process lock a new file while the first holds the old.
inline const Error ErrLocked = NewError("locked by another program");

class FileLock {
 public:
  // Waits up to `wait` for the lock; after that, "<path> is locked by another
  // program" (ErrLocked).
  static Result<FileLock> Acquire(const fs::path& path, Duration wait);

  FileLock() = default;
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      Release();
      file_ = std::move(other.file_);
    }
    return *this;
  }
  ~FileLock() { Release(); }

  bool Held() const { return file_.IsOpen(); }
  // Releases the lock; a no-op when none is held.
  void Release() {
    file_.Unlock().ignore();
    file_.Close().ignore();
  }

 private:
  File file_;
};

// Windows refuses to replace or remove a file while any process has it open
// (a reader of config.json, an antivirus scan): access denied, or a sharing
// or lock violation. Such a holder lets go within moments.
bool HeldOpenElsewhere(const Error& err);

// Removes leftovers of TempFiles of target that an earlier run could not
// discard: "<name>.tmp" and "<name>.<anything>.tmp" beside it.
void SweepTempFiles(const fs::path& target);

Result<std::string> ReadFile(const fs::path& path);
// A small file the launcher reads for itself (its settings, saved sign-in,
// key, Steam's and Wine's lists): a regular file only (File::Options's
// regularOnly) of at most maxBytes; a larger one fails with ErrTooLarge
// after reading no more than maxBytes + 1.
Result<std::string> ReadFile(const fs::path& path, size_t maxBytes);
// Creates or truncates path and writes data; `mode` applies on POSIX.
Error WriteFile(const fs::path& path, std::string_view data, unsigned mode = 0644);
// Writes data through a TempFile beside path. On failure path is untouched and
// nothing is left behind.
Error WriteFileAtomic(const fs::path& path, std::string_view data, unsigned mode = 0644);
// Renames, replacing an existing file at `to`.
Error Rename(const fs::path& from, const fs::path& to);
// Renames only while nothing is at `to` (ErrExist otherwise), in one step: a
// file that appears there meanwhile is never replaced.
Error RenameNoReplace(const fs::path& from, const fs::path& to);
// Rename retried `tries` times, `wait` apart, while it fails (a file briefly held
// by another program); gives up early when ctx ends.
Error RenameRetry(const Context& ctx, const fs::path& from, const fs::path& to, int tries,
                  Duration wait);
// Removes a file or an empty folder. A missing path is an error (ErrNotExist).
Error Remove(const fs::path& path);
// Creates one folder; ErrExist when something is there already.
Error Mkdir(const fs::path& path, unsigned mode = 0755);
Error MkdirAll(const fs::path& path, unsigned mode = 0755);
// Creates a new folder with a unique name starting with `prefix` inside `dir`
// (the system's temporary folder when empty) and returns its path.
Result<std::string> MkdirTemp(const std::string& dir, std::string_view prefix);

// A new folder of its own in the system's temporary folder, removed with
// everything in it (RemoveAll: links are not followed) when it goes.
class TempDir {
 public:
  static Result<TempDir> Create(std::string_view prefix);
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir();

  const fs::path& Path() const { return path_; }

 private:
  explicit TempDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

struct FileInfo {
  int64_t size = 0;
  int64_t mtimeNanos = 0;  // modification time, nanoseconds since the Unix epoch
  bool isDir = false;
  bool readOnly = false;
};
Result<FileInfo> Stat(const fs::path& path);

// A folder's entries with each one's kind, as the listing itself reports it
// (no extra stat per entry). Symbolic links are reported as links, not followed.
struct DirEntry {
  enum class Kind { File, Dir, Link, Other };
  std::string name;
  Kind kind = Kind::File;
};
Result<std::vector<DirEntry>> ReadDir(const fs::path& dir);
// Names (not paths) of the entries of a folder.
Result<std::vector<std::string>> ReadDirNames(const fs::path& dir);

}  // namespace hm
