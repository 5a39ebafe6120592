/*
 * Lists a folder's entries, without "." and "..", in whatever order the system returns them. The
 * two builds have separate implementations, but both report a folder that cannot be opened as a
 * PathError with the operation "open".
 */
#include "base/readdir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include "base/utf8.h"

namespace hm {

#ifdef _WIN32
Result<std::vector<DirEntry>> ReadDir(const fs::path& dir) {
  std::vector<DirEntry> out;
  WIN32_FIND_DATAW fd{};
  fs::path pattern = dir / L"*";
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    // The root of an empty drive has no "." entry to match the pattern, so finding nothing means
    // an empty listing, not a failure.
    if (code == ERROR_FILE_NOT_FOUND) return out;
    return MakeError(PathError{"open", PathToUtf8(dir), WinError(code)});
  }
  do {
    std::u16string_view n(reinterpret_cast<const char16_t*>(fd.cFileName));
    if (n == u"." || n == u"..") continue;
    DirEntry e{Utf16ToUtf8(n), DirEntry::Kind::File};
    // Tested before the directory bit, because a junction or a link to a folder has both
    // attributes and must not come out as Dir.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      e.kind = DirEntry::Kind::Link;
    else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      e.kind = DirEntry::Kind::Dir;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}
#else
namespace {

DirEntry::Kind KindOfMode(mode_t m) {
  if (S_ISDIR(m)) return DirEntry::Kind::Dir;
  if (S_ISLNK(m)) return DirEntry::Kind::Link;
  if (S_ISREG(m)) return DirEntry::Kind::File;
  return DirEntry::Kind::Other;
}

}  // namespace

Result<std::vector<DirEntry>> ReadDir(const fs::path& dir) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return MakeError(PathError{"open", PathToUtf8(dir), LastSysError()});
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
        // Resolved against the open folder rather than by path. If the call fails, for instance
        // because the entry has just been removed, the kind stays Other.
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
#endif

}  // namespace hm
