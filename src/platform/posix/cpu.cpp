/*
 * Counts the processors in the calling thread's affinity mask, else the hardware's, and 1 when
 * neither is known.
 */
#include <sched.h>

#include <thread>

#include "platform/cpu.h"

namespace hm::platform {

int NumCPU() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  int n = static_cast<int>(std::thread::hardware_concurrency());
  return n > 0 ? n : 1;
}

}  // namespace hm::platform
