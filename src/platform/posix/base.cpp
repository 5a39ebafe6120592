// The system calls under base on POSIX: file handles, renames, folders,
// listings, the last error and local time. Built into hm_base.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>  // renameat2

#include "base/files.h"
#include "base/links.h"
#include "base/timeutil.h"

namespace hm {
namespace {

// Callers pass LastSysError() as an argument, so errno is read before the path conversion and
// allocation in here can change it.
Error PathErr(const char* op, const fs::path& p, Error err) {
  return MakeError(PathError{op, PathToUtf8(p), std::move(err)});
}

int OpenFlags(const File::Options& o) {
  // Append looks at no disposition and has no O_CREAT, so the file must already exist; O_RDWR lets
  // the same handle read it back.
  if (o.access == Access::Append) return O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
  int flags = (o.access == Access::Write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
  switch (o.disposition) {
    case Disposition::CreateNew:
      return flags | O_CREAT | O_EXCL | O_NOFOLLOW;
    case Disposition::CreateAlways:
      return flags | O_CREAT | O_TRUNC;
    case Disposition::OpenExisting:
      return o.regularOnly ? flags | O_NOFOLLOW | O_NONBLOCK : flags;
  }
  return flags;
}

// Needs a mode taken without following links, otherwise the Link case can never come up.
DirEntry::Kind KindOfMode(mode_t m) {
  if (S_ISDIR(m)) return DirEntry::Kind::Dir;
  if (S_ISLNK(m)) return DirEntry::Kind::Link;
  if (S_ISREG(m)) return DirEntry::Kind::File;
  return DirEntry::Kind::Other;
}

}  // namespace

// Must run straight after the failed call, since any later library call may overwrite errno.
Error LastSysError() {
  return ErrnoError(errno);
}

namespace detail {
std::string WinErrorText(int code) {
  return "winapi error #" + std::to_string(code);
}
}  // namespace detail

// localtime_r fills the caller's own struct, where localtime would share one static buffer between
// threads.
std::tm LocalTm(std::time_t t) {
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

Result<File> File::Open(const fs::path& path, const Options& options) {
  // The mask drops the set-user-ID, set-group-ID and sticky bits (04755 becomes 0755). The kernel
  // uses the mode only when the flags create a file.
  int fd = ::open(path.c_str(), OpenFlags(options), options.mode & 0777);
  // O_NOFOLLOW refuses a link with ELOOP, which would read as a link loop.
  if (fd < 0 && errno == ELOOP && options.regularOnly) return PathErr("open", path, ErrNotRegular);
  if (fd < 0) return PathErr("open", path, LastSysError());
  File f;
  f.path_ = path;
  f.handle_ = fd;
  if (options.regularOnly) {
    struct stat st {};
    // The check goes through the descriptor, not the path, so it judges the file really opened
    // even if the name has been replaced since. A folder opens fine for reading and is turned away
    // here.
    if (::fstat(fd, &st) != 0) return PathErr("open", path, LastSysError());
    if (!S_ISREG(st.st_mode)) return PathErr("open", path, ErrNotRegular);
    // Reads of a regular file never wait anyway; the flag only kept the open
    // of a FIFO from blocking.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // A new file gets exactly its mode; the umask would narrow it.
  if (options.disposition == Disposition::CreateNew && !options.umask &&
      ::fchmod(fd, options.mode & 0777) != 0) {
    // The error is built before the unlink, which may change errno. Without the chmod, mode 0666
    // under umask 022 would stay 0644.
    Error err = PathErr("chmod", path, LastSysError());
    ::unlink(path.c_str());
    return err;
  }
  return f;
}

// One write may take only part of the data: if 4 of 10 bytes go out, the loop carries on with the
// other 6. After an error, the bytes already written stay in the file.
Error File::Write(std::string_view data) {
  if (!IsOpen()) return PathErr("write", path_, NewError("file already closed"));
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathErr("write", path_, LastSysError());
    }
    // Going round again after a write of nothing could loop forever, so it is reported as a full
    // disk.
    if (n == 0) return PathErr("write", path_, ErrnoError(ENOSPC));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

// Makes one successful read, which may bring fewer than n bytes; for a non-zero n, 0 means the end
// of the file.
Result<size_t> File::Read(char* buf, size_t n) {
  if (!IsOpen()) return PathErr("read", path_, NewError("file already closed"));
  for (;;) {
    ssize_t got = ::read(static_cast<int>(handle_), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return PathErr("read", path_, LastSysError());
  }
}

Error File::Sync() {
  if (!IsOpen()) return PathErr("sync", path_, NewError("file already closed"));
  if (::fsync(static_cast<int>(handle_)) != 0) return PathErr("sync", path_, LastSysError());
  return Error();
}

// Never waits: true means the lock is held, false that another open handle has it, and an error
// that locking itself failed.
Result<bool> File::TryLock() {
  if (!IsOpen()) return PathErr("lock", path_, NewError("file already closed"));
  for (;;) {
    // flock, not fcntl: its lock belongs to this open file, so two handles in
    // one process exclude each other too.
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return PathErr("lock", path_, LastSysError());
  }
}

Error File::Unlock() {
  if (!IsOpen()) return Error();
  if (::flock(static_cast<int>(handle_), LOCK_UN) != 0)
    return PathErr("unlock", path_, LastSysError());
  return Error();
}

// The handle is marked closed before the result is known, so a second Close does nothing. Closing
// the same number twice could hit a file opened in the meantime.
Error File::Close() {
  if (!IsOpen()) return Error();
  if (::close(static_cast<int>(std::exchange(handle_, kClosed))) != 0)
    return PathErr("close", path_, LastSysError());
  return Error();
}

// Replaces an existing file at the target in one step; a move to another file system fails rather
// than copying.
Error Rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return Error();
  return MakeError(LinkError{"rename", PathToUtf8(from), PathToUtf8(to), LastSysError()});
}

// An existing target is an error on both paths, because link refuses a taken name just as the flag
// does. In the fallback both names exist for a moment.
Error RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return Error();
  int code = errno;
  if (code == EINVAL || code == ENOSYS) {
    // A file system without the flag: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0)
      code = errno;
    else if (::unlink(from.c_str()) == 0)
      return Error();
    else {
      // The old name could not be removed, so the new one is taken back; errno is saved first
      // because that unlink may change it.
      code = errno;
      ::unlink(to.c_str());
    }
  }
  return MakeError(LinkError{"rename", PathToUtf8(from), PathToUtf8(to), ErrnoError(code)});
}

// Removes a link itself, never its target, and a folder only when it is empty.
Error Remove(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return Error();
  int code = errno;
  // Only a folder is worth an rmdir (Linux says EISDIR, POSIX allows EPERM).
  if (code != EISDIR && code != EPERM) return PathErr("remove", path, ErrnoError(code));
  if (::rmdir(path.c_str()) == 0) return Error();
  int dirCode = errno;
  // ENOTDIR means the path was no folder after all, so the unlink's error is the true reason;
  // otherwise rmdir's is, such as ENOTEMPTY.
  return PathErr("remove", path, ErrnoError(dirCode == ENOTDIR ? code : dirCode));
}

// Makes one level only, and an existing folder is an error. The umask applies here: 0777 under 022
// gives 0755.
Error Mkdir(const fs::path& path, unsigned mode) {
  if (::mkdir(path.c_str(), mode) == 0) return Error();
  return PathErr("mkdir", path, LastSysError());
}

Result<bool> IsLink(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return PathErr("lstat", path, LastSysError());
  return S_ISLNK(st.st_mode);
}

// Follows links, so a link whose target is gone gives an error.
Result<FileInfo> Stat(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathErr("stat", path, LastSysError());
  FileInfo info;
  info.size = st.st_size;
  // Widened before multiplying so the product is computed in 64 bits: 2 s and 5 ns give
  // 2000000005.
  info.mtimeNanos = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.isDir = S_ISDIR(st.st_mode);
  // True only when owner, group and others all lack the write bit: 0444 is read-only, 0644 is not.
  info.readOnly = (st.st_mode & 0222) == 0;
  return info;
}

// Entries come in the order the system gives them, unsorted, and links are listed as links.
Result<std::vector<DirEntry>> ReadDir(const fs::path& dir) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PathErr("open", dir, LastSysError());
  while (dirent* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    DirEntry entry{std::string(n), DirEntry::Kind::Other};
    switch (e->d_type) {
      case DT_DIR:
        entry.kind = DirEntry::Kind::Dir;
        break;
      case DT_LNK:
        entry.kind = DirEntry::Kind::Link;
        break;
      case DT_REG:
        entry.kind = DirEntry::Kind::File;
        break;
      case DT_UNKNOWN: {
        // Some file systems leave the kind to an lstat.
        struct stat st {};
        // The name is looked up relative to the open folder, so no path has to be joined; if this
        // fails, the entry stays Other.
        if (::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
          entry.kind = KindOfMode(st.st_mode);
        break;
      }
      default:
        break;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

}  // namespace hm
