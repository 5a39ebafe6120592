// The X display the window benchmark looks at (kept apart: Xlib's macros
// clash with the project's names).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace hm::bench {

using Picture = std::vector<uint32_t>;  // pixels, row by row
using WindowId = unsigned long;

class Screen {
 public:
  Screen();  // DISPLAY's; exits the benchmark without one
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The mapped top-level window titled "Hollowmarch", if there is one.
  std::optional<WindowId> Find();
  // The window's pixels from its top left corner; none once it has gone.
  std::optional<Picture> Grab(WindowId w, int width, int height);

 private:
  void* display_;
};

}  // namespace hm::bench
