// Window sizing against the primary monitor's work area.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace hm::app {

// The primary monitor's work area in physical pixels and its effective DPI
// (96 is 100 % scaling).
struct MonitorArea {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t dpiX = 0, dpiY = 0;
};

// Asks the platform; nullopt when there is no monitor or a query failed.
using MonitorQuery = std::function<std::optional<MonitorArea>()>;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// The requested size, shrunk to the logical work area where that is smaller
// (never grown).
Size fitToPrimaryScreen(int w, int h, const MonitorQuery& query);

}  // namespace hm::app
