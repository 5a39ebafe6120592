/*
 * Writes data as a brand-new file. Any existing file of that name is deleted first, a missing one
 * being no error, and the first failure is returned with the operation and the path.
 */
#include "platform/newfile.h"

#include <windows.h>

namespace hm::platform {
namespace {

Error PathErr(const char* op, const fs::path& p, Error err) {
  return MakeError(PathError{op, PathToUtf8(p), std::move(err)});
}

}  // namespace

Error WriteNewFile(const fs::path& path, std::string_view data, unsigned /*mode*/) {
  // DeleteFileW removes a symbolic link itself, not its target.
  if (!DeleteFileW(path.c_str())) {
    DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
      return PathErr("remove", path, WinError(code));
  }
  // CREATE_NEW fails if the name has been taken again since the delete, so the data never goes
  // into a file someone else made.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathErr("open", path, LastSysError());
  Error err;
  size_t off = 0;
  while (off < data.size() && !err) {
    // WriteFile counts in 32 bits, so data goes out in pieces of at most 1 GiB; 2.5 GiB takes
    // three.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr))
      err = PathErr("write", path, LastSysError());
    off += n;
  }
  // A failed close is reported only when no earlier error exists, so the first cause is kept.
  if (!CloseHandle(h) && !err) err = PathErr("close", path, LastSysError());
  return err;
}

}  // namespace hm::platform
