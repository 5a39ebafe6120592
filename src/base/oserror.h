// Operating-system errors: the numeric code of the failing call (errno on POSIX,
// GetLastError on Windows) with Go-like texts, and the path records that name
// the operation and file.
#pragma once

#include <string>

#include "base/error.h"

namespace hm {

inline const Error ErrNotExist = NewError("file does not exist");
inline const Error ErrExist = NewError("file already exists");
inline const Error ErrPermission = NewError("permission denied");
// A link, folder, FIFO or device where a regular file was wanted.
inline const Error ErrNotRegular = NewError("not a regular file");
inline const Error ErrTooLarge = NewError("file is larger than expected");

// A system error code. `Is` maps it onto ErrNotExist, ErrExist and ErrPermission.
struct SysError {
  int code = 0;
  bool windows = false;  // a Win32 error code rather than an errno value

  std::string Error() const;
  bool Is(const hm::Error& target) const;
};

// "op path: err", as Go's PathError.
struct PathError {
  std::string Op;
  std::string Path;
  hm::Error Err;

  std::string Error() const { return Op + " " + Path + ": " + Err.message(); }
  hm::Error Unwrap() const { return Err; }
};

// "op old new: err", as Go's LinkError (rename, link).
struct LinkError {
  std::string Op;
  std::string Old;
  std::string New;
  hm::Error Err;

  std::string Error() const { return Op + " " + Old + " " + New + ": " + Err.message(); }
  hm::Error Unwrap() const { return Err; }
};

// The last error of the calling thread (errno, or GetLastError on Windows).
Error LastSysError();
Error ErrnoError(int code);
// A Win32 error code (GetLastError, WSAGetLastError) as an error.
Error WinError(unsigned long code);

// The system code inside err (through wrappings), or 0.
int SysCode(const Error& err);

namespace detail {
// The system's text for a Win32 error code (Windows builds; elsewhere a
// plain "winapi error #N").
std::string WinErrorText(int code);
// The errno text in the lower-case form of Go's messages.
std::string ErrnoText(int code);
}  // namespace detail

}  // namespace hm
