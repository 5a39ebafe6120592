/*
 * Encrypts and decrypts byte strings with the Windows data protection API. Both directions lend
 * the caller's bytes to the system, which allocates the output; Take then copies that output and
 * frees it. Prompts are forbidden, so an operation that would need one fails instead.
 */
#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

#include "base/format.h"
#include "base/oserror.h"
#include "base/utf8.h"
#include "platform/dpapi.h"

namespace hm::platform {
namespace {

// The blob borrows the bytes, so data must outlive the call that uses it. The const_cast is needed
// because DATA_BLOB has no const form.
DATA_BLOB In(std::string_view data) {
  return DATA_BLOB{static_cast<DWORD>(data.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
}

// Copies the system's output into our own memory and releases it.
std::string Take(DATA_BLOB& out) {
  std::string s(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  out.pbData = nullptr;
  return s;
}

}  // namespace

Result<std::string> ProtectData(std::string_view data, std::string_view description) {
  DATA_BLOB in = In(data), out{};
  std::u16string desc = Utf8ToUtf16(description);
  if (!CryptProtectData(&in, reinterpret_cast<LPCWSTR>(desc.c_str()), nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // Read before LocalFree, which could overwrite the thread's last error.
    Error err = LastSysError();
    if (out.pbData != nullptr) LocalFree(out.pbData);
    return Errorf("CryptProtectData: %w", err);
  }
  return Take(out);
}

Result<std::string> UnprotectData(std::string_view blob) {
  DATA_BLOB in = In(blob), out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    Error err = LastSysError();
    if (out.pbData != nullptr) LocalFree(out.pbData);
    return Errorf("CryptUnprotectData: %w", err);
  }
  return Take(out);
}

}  // namespace hm::platform
