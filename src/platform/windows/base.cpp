// The system calls under base on Windows: file handles, renames, folders,
// listings, the last error and local time. Built into hm_base.
#include <windows.h>

#include <algorithm>
#include <ctime>

#include "base/files.h"
#include "base/links.h"
#include "base/timeutil.h"
#include "platform/windows/wide.h"

namespace hm {
namespace {

// Callers pass LastSysError() as an argument, so the code is fetched before the path conversion in
// here can overwrite it.
Error PathErr(const char* op, const fs::path& p, Error err) {
  return MakeError(PathError{op, PathToUtf8(p), std::move(err)});
}

// CreateNew fails if the name exists, CreateAlways empties an existing file, and OpenExisting
// never creates one. A value outside the enum is treated as OpenExisting.
DWORD CreationOf(Disposition d) {
  switch (d) {
    case Disposition::CreateNew:
      return CREATE_NEW;
    case Disposition::CreateAlways:
      return CREATE_ALWAYS;
    case Disposition::OpenExisting:
      return OPEN_EXISTING;
  }
  return OPEN_EXISTING;
}

HANDLE H(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

int64_t FileTimeToUnixNanos(FILETIME ft) {
  int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts steps of 100 ns. Subtracting before scaling keeps the product within int64_t:
  // t = 116444736010000000 leaves 10000000, which becomes 1000000000 ns, or one second.
  return (t - 116444736000000000LL) * 100;
}

}  // namespace

// Must be called straight after the failing call, before another system call replaces the thread's
// last error.
Error LastSysError() {
  return WinError(GetLastError());
}

namespace detail {
std::string WinErrorText(int code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, hence the LocalFree below. Inserts are ignored because there
  // are no arguments for placeholders such as %1 in a message.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = platform::Narrow(std::wstring_view(buf, n));
    LocalFree(buf);
  }
  // System messages usually end in a line break, which would split the error text they are put
  // into.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}
}  // namespace detail

std::tm LocalTm(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

Result<File> File::Open(const fs::path& path, const Options& options) {
  const bool append = options.access == Access::Append;
  const bool write = options.access == Access::Write || append;
  DWORD share = write ? FILE_SHARE_READ | FILE_SHARE_DELETE
                      : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // CREATE_NEW already fails on any entry at the name; this keeps a reparse
  // point there from being followed in any case.
  if (options.disposition == Disposition::CreateNew || options.regularOnly || append)
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Without FILE_WRITE_DATA every write goes to the end of the file.
  DWORD access = append ? GENERIC_READ | FILE_APPEND_DATA : write ? GENERIC_WRITE : GENERIC_READ;
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr,
                         append ? OPEN_EXISTING : CreationOf(options.disposition), flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathErr("open", path, LastSysError());
  File f;
  f.path_ = path;
  f.handle_ = reinterpret_cast<intptr_t>(h);
  if (options.regularOnly) {
    // A reparse point (a link or junction) opened as itself, a pipe or a
    // device is not the file that was meant.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
      return PathErr("open", path, ErrNotRegular);
  }
  return f;
}

Error File::Write(std::string_view data) {
  if (!IsOpen()) return PathErr("write", path_, NewError("file already closed"));
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // needs at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    if (!::WriteFile(H(handle_), data.data(), chunk, &n, nullptr))
      return PathErr("write", path_, LastSysError());
    // A successful write of no bytes would make this loop run forever, so it is reported as a full
    // disk.
    if (n == 0) return PathErr("write", path_, WinError(ERROR_DISK_FULL));
    data.remove_prefix(n);
  }
  return Error();
}

// May return fewer bytes than asked for, and reads at most 1 GiB per call, so callers must loop; 0
// for a non-zero n means the end of the file.
Result<size_t> File::Read(char* buf, size_t n) {
  if (!IsOpen()) return PathErr("read", path_, NewError("file already closed"));
  DWORD got = 0;
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1 << 30));
  if (!::ReadFile(H(handle_), buf, chunk, &got, nullptr))
    return PathErr("read", path_, LastSysError());
  return static_cast<size_t>(got);
}

Error File::Sync() {
  if (!IsOpen()) return PathErr("sync", path_, NewError("file already closed"));
  if (!FlushFileBuffers(H(handle_))) return PathErr("sync", path_, LastSysError());
  return Error();
}

Result<bool> File::TryLock() {
  if (!IsOpen()) return PathErr("lock", path_, NewError("file already closed"));
  OVERLAPPED at{};
  // Locks from offset 0 over the largest possible length, so the whole file is covered even as it
  // grows. Unlock must name the same range. The lock belongs to this handle, so another handle in
  // the same process is refused too.
  if (LockFileEx(H(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                 MAXDWORD, &at))
    return true;
  // Someone else holding the lock is an expected answer, not an error.
  if (GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return PathErr("lock", path_, LastSysError());
}

Error File::Unlock() {
  if (!IsOpen()) return Error();
  OVERLAPPED at{};
  if (!UnlockFileEx(H(handle_), 0, MAXDWORD, MAXDWORD, &at))
    return PathErr("unlock", path_, LastSysError());
  return Error();
}

Error File::Close() {
  if (!IsOpen()) return Error();
  // handle_ is marked closed before the result is known, so a failed close is never repeated on a
  // handle value the system may have given out again.
  if (!CloseHandle(H(std::exchange(handle_, kClosed))))
    return PathErr("close", path_, LastSysError());
  return Error();
}

Error Rename(const fs::path& from, const fs::path& to) {
  // Replaces an existing file at the target, but without a flag allowing copies a file cannot be
  // moved to another volume.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Error();
  return MakeError(LinkError{"rename", PathToUtf8(from), PathToUtf8(to), LastSysError()});
}

Error RenameNoReplace(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return Error();
  return MakeError(LinkError{"rename", PathToUtf8(from), PathToUtf8(to), LastSysError()});
}

Error Remove(const fs::path& path) {
  if (DeleteFileW(path.c_str())) return Error();
  DWORD code = GetLastError();
  // Nothing at the name (2), or no folder to hold it (3): no folder to remove either.
  if (code == 2 || code == 3) return PathErr("remove", path, WinError(code));
  if (RemoveDirectoryW(path.c_str())) return Error();
  DWORD dirCode = GetLastError();
  // ERROR_DIRECTORY (267): the path is a file, so the file's error stands.
  return PathErr("remove", path, WinError(dirCode == 267 || dirCode == 3 ? code : dirCode));
}

// An existing folder is an error here, and missing parents are not created.
Error Mkdir(const fs::path& path, unsigned /*mode*/) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return Error();
  return PathErr("mkdir", path, LastSysError());
}

// Symbolic links and junctions (mount points); other reparse points, such as
// cloud placeholders, hold their content in place and are not links.
Result<bool> IsLink(const fs::path& path) {
  WIN32_FIND_DATAW fd{};
  // Finding the name describes the entry itself, without following a link.
  HANDLE h = FindFirstFileW(path.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return PathErr("stat", path, LastSysError());
  FindClose(h);
  // dwReserved0 holds the reparse tag only when this attribute is set, so the attribute has to be
  // tested first.
  if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return fd.dwReserved0 == IO_REPARSE_TAG_SYMLINK || fd.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// Does not follow links: for a symbolic link the values are those of the link.
Result<FileInfo> Stat(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return PathErr("stat", path, LastSysError());
  FileInfo info;
  // The high half is widened before the shift, or its bits would be lost: high 1 and low 0 give
  // 4294967296.
  info.size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.mtimeNanos = FileTimeToUnixNanos(data.ftLastWriteTime);
  info.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.readOnly = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return info;
}

Result<std::vector<DirEntry>> ReadDir(const fs::path& dir) {
  std::vector<DirEntry> out;
  WIN32_FIND_DATAW fd{};
  fs::path pattern = dir / L"*";
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // Ordinary folders list at least "."; an empty drive root has no such entry and ends up here,
    // giving an empty list.
    if (code == ERROR_FILE_NOT_FOUND) return out;
    return PathErr("open", dir, WinError(code));
  }
  do {
    std::wstring_view n(fd.cFileName);
    if (n == L"." || n == L"..") continue;
    DirEntry e{platform::Narrow(n), DirEntry::Kind::File};
    // Tested before the directory flag because a junction carries both and must not be listed as a
    // plain folder.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      e.kind = DirEntry::Kind::Link;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      e.kind = DirEntry::Kind::Dir;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

}  // namespace hm
