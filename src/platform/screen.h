// The primary monitor's work area and effective DPI, where the platform can
// tell them without a window toolkit (Windows); nullopt elsewhere.
#pragma once

#include <cstdint>
#include <optional>

namespace hm::platform {

struct MonitorArea {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t dpiX = 0, dpiY = 0;
};

std::optional<MonitorArea> PrimaryMonitorArea();

}  // namespace hm::platform
