/*
 * Tells an unset variable from one set to nothing; a value that is not empty is read through
 * Getenv.
 */
#include <windows.h>

#include "base/utf8.h"
#include "platform/env.h"

namespace hm::platform {

std::optional<std::string> LookupEnv(std::string_view name) {
  std::u16string wname = Utf8ToUtf16(name);
  auto* wn = reinterpret_cast<const wchar_t*>(wname.c_str());
  // An empty value also gives length zero, so a stale error code must not be mistaken for "not
  // found".
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wn, nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  return Getenv(name);
}

}  // namespace hm::platform
