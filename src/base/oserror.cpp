/*
 * Turns system error codes into errors that carry the code, a text and a mapping onto ErrNotExist,
 * ErrExist and ErrPermission. ErrnoError and WinError store the code with a flag for its
 * numbering, and the flag later picks both the text and the comparison table, since one number
 * means different things in the two. SysCode goes the other way and takes the code back out of an
 * error.
 */
#include "base/oserror.h"

#include <cerrno>
#include <cstring>

namespace hm {
namespace detail {

std::string ErrnoText(int code) {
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
  // Lowers only the first letter; 'a' lies 32 above 'A' in ASCII.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace detail

std::string SysError::Error() const {
  return windows ? detail::WinErrorText(code) : detail::ErrnoText(code);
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
  // A folder that is not empty counts as existing too, so callers need no separate test for it.
  if (target == ErrExist) return code == EEXIST || code == ENOTEMPTY;
  return false;
}

Error ErrnoError(int code) {
  return MakeError(SysError{code, false});
}

Error WinError(unsigned long code) {
  return MakeError(SysError{static_cast<int>(code), true});
}

int SysCode(const Error& err) {
  const SysError* e = As<SysError>(err);
  return e ? e->code : 0;
}

}  // namespace hm
