// Window sizing against the primary monitor's work area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/screen.h"

namespace hm::app {

// Asks the platform; nullopt when there is no monitor or a query failed.
using MonitorQuery = std::function<std::optional<platform::MonitorArea>()>;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The requested size, shrunk to the logical work area where that is smaller
// (never grown).
Size fitToPrimaryScreen(int w, int h, const MonitorQuery& query);

}  // namespace hm::app
