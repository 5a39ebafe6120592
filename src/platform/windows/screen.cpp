/*
 * Reports the primary monitor's work area together with its effective DPI, or nothing if either
 * cannot be had. The DPI function is looked up at run time, so the program still starts on a
 * Windows without it; the result is then empty.
 */
#include "platform/screen.h"

#include <windows.h>

namespace hm::platform {
namespace {

constexpr DWORD kDefaultToPrimary = 1;  // MONITOR_DEFAULTTOPRIMARY
constexpr int kEffectiveDPI = 0;        // MDT_EFFECTIVE_DPI

// GetDpiForMonitor lives in shcore.dll (Windows 8.1 and later).
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// The lookup happens once and a failure is remembered too. The library is never unloaded, which
// keeps the pointer valid.
GetDpiForMonitorFn getDpiForMonitor() {
  static const GetDpiForMonitorFn fn = [] {
    HMODULE shcore = LoadLibraryW(L"shcore.dll");
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  return fn;
}

}  // namespace

std::optional<MonitorArea> PrimaryMonitorArea() {
  // A null window lies on no monitor, so the flag decides and selects the primary one.
  HMONITOR monitor = MonitorFromWindow(nullptr, kDefaultToPrimary);
  if (monitor == nullptr) return std::nullopt;
  auto dpiFor = getDpiForMonitor();
  UINT dpiX = 0, dpiY = 0;
  if (dpiFor == nullptr || FAILED(dpiFor(monitor, kEffectiveDPI, &dpiX, &dpiY)))
    return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;  // 40
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // The work area leaves out the taskbar, so left and top need not be zero.
  return MonitorArea{static_cast<int32_t>(info.rcWork.left),
                     static_cast<int32_t>(info.rcWork.top),
                     static_cast<int32_t>(info.rcWork.right),
                     static_cast<int32_t>(info.rcWork.bottom),
                     dpiX,
                     dpiY};
}

}  // namespace hm::platform
