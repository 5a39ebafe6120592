/*
 * Reads one text value from the registry and returns it as UTF-8. A missing key, a missing value
 * and a value that is not text all give ErrNotExist; other failures keep their system code.
 */
#include <windows.h>

#include "base/oserror.h"
#include "base/utf8.h"
#include "platform/registry.h"
#include "platform/windows/wide.h"

namespace hm::platform {
namespace {

Error RegError(LSTATUS status) {
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return ErrNotExist;
  return WinError(static_cast<unsigned long>(status));
}

}  // namespace

Result<std::string> RegistryString(RegistryRoot root, std::string_view key, std::string_view name) {
  HKEY base = root == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY h = nullptr;
  LSTATUS st = RegOpenKeyExW(base, Wide(key).c_str(), 0, KEY_READ, &h);
  if (st != ERROR_SUCCESS) return RegError(st);
  std::wstring wname = Wide(name);
  DWORD type = 0;
  DWORD bytes = 0;
  st = RegQueryValueExW(h, wname.c_str(), nullptr, &type, nullptr, &bytes);
  std::wstring buf;
  // Changing the status instead of returning lets this case reach RegCloseKey as well.
  if (st == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) st = ERROR_FILE_NOT_FOUND;
  if (st == ERROR_SUCCESS) {
    // The size is in bytes: 10 bytes make 5 characters, plus one spare.
    buf.resize(bytes / sizeof(wchar_t) + 1);
    bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    st = RegQueryValueExW(h, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                          &bytes);
  }
  RegCloseKey(h);
  if (st != ERROR_SUCCESS) return RegError(st);
  // bytes now holds what was actually read. Stored text may or may not include its terminator, so
  // trailing zeros are stripped next.
  buf.resize(bytes / sizeof(wchar_t));
  while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
  // Variable references in a REG_EXPAND_SZ value are returned as stored, not expanded.
  return Utf16ToUtf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(buf.data()), buf.size()));
}

}  // namespace hm::platform
