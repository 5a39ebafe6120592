/*
 * Captures the calling thread's return addresses and turns each into a text line with the module's
 * bare file name and the address's distance from the module's base.
 */
#include "platform/stacktrace.h"

#include <windows.h>

#include <cstdint>

#include "base/format.h"

namespace hm::platform {

// Addresses are printed as module+offset, which a map file resolves.
std::string StackTrace() {
  void* frames[64];
  // Skipping one frame leaves StackTrace itself out; at most 64 callers are kept.
  USHORT n = RtlCaptureStackBackTrace(1, 64, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"?";
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(frames[i]), &module);
    if (module) GetModuleFileNameW(module, path, MAX_PATH);
    const wchar_t* base = path;
    for (const wchar_t* p = path; *p; ++p)
      if (*p == L'\\' || *p == L'/') base = p + 1;
    // When no module owns the address, the base is null and the line shows ? with the absolute
    // address.
    auto offset = reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(module);
    std::string name;
    for (const wchar_t* p = base; *p; ++p) name += *p < 128 ? static_cast<char>(*p) : '?';
    out += Sprintf("  %s+0x%x\n", name, static_cast<uint64_t>(offset));
  }
  return out;
}

}  // namespace hm::platform
