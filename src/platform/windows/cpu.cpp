/*
 * Counts the processors this process may run on from its affinity mask, falls back to the
 * system-wide count, and never returns less than one.
 */
#include <windows.h>

#include <bit>

#include "platform/cpu.h"

namespace hm::platform {

int NumCPU() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<unsigned long long>(process));
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace hm::platform
