/*
 * Caps a requested window size at the monitor's work area, each dimension separately.
 */
#include "app/window_size.h"

namespace hm::app {

Size fitToPrimaryScreen(int w, int h, const MonitorQuery& query) {
  std::optional<platform::MonitorArea> m = query ? query() : std::nullopt;
  if (!m || m->dpiX == 0 || m->dpiY == 0) return {w, h};
  // Pixels become 96-dpi units: 1920 pixels at 144 dpi give 1280.
  int32_t logicalW = (m->right - m->left) * 96 / static_cast<int32_t>(m->dpiX);
  int32_t logicalH = (m->bottom - m->top) * 96 / static_cast<int32_t>(m->dpiY);
  return {logicalW > 0 && logicalW < w ? logicalW : w, logicalH > 0 && logicalH < h ? logicalH : h};
}

}  // namespace hm::app
