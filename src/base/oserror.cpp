#include "base/oserror.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/utf8.h"

namespace hm {
namespace {

#ifdef _WIN32
std::string WinMessage(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    LocalFree(buf);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "winapi error #" + std::to_string(code);
  return text;
}
#endif

std::string ErrnoMessage(int code) {
  switch (code) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EPERM:
      return "operation not permitted";
    case EEXIST:
      return "file exists";
    case ENOSPC:
      return "no space left on device";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "not a directory";
    case ENOTEMPTY:
      return "directory not empty";
    case EBUSY:
      return "device or resource busy";
    case EROFS:
      return "read-only file system";
    case EXDEV:
      return "invalid cross-device link";
    default:
      break;
  }
  std::string text = std::strerror(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace

std::string SysError::Error() const {
#ifdef _WIN32
  if (windows) return WinMessage(static_cast<unsigned long>(code));
#endif
  return ErrnoMessage(code);
}

bool SysError::Is(const hm::Error& target) const {
  if (windows) {
    // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME (123);
    // ERROR_ACCESS_DENIED; ERROR_FILE_EXISTS, ERROR_ALREADY_EXISTS.
    if (target == ErrNotExist) return code == 2 || code == 3;
    if (target == ErrPermission) return code == 5;
    if (target == ErrExist) return code == 80 || code == 183;
    return false;
  }
  if (target == ErrNotExist) return code == ENOENT;
  if (target == ErrPermission) return code == EACCES || code == EPERM;
  if (target == ErrExist) return code == EEXIST || code == ENOTEMPTY;
  return false;
}

Error ErrnoError(int code) {
  return MakeError(SysError{code, false});
}

#ifdef _WIN32
Error WinError(unsigned long code) {
  return MakeError(SysError{static_cast<int>(code), true});
}
Error LastSysError() {
  return WinError(GetLastError());
}
#else
Error LastSysError() {
  return ErrnoError(errno);
}
#endif

int SysCode(const Error& err) {
  const SysError* e = As<SysError>(err);
  return e ? e->code : 0;
}

}  // namespace hm
