#include "platform/screen.h"

namespace hm::platform {

// On Linux the window toolkit knows the monitors; the gtk shell asks it.
std::optional<MonitorArea> PrimaryMonitorArea() {
  return std::nullopt;
}

}  // namespace hm::platform
