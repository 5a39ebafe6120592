/*
 * Finds one window on the X display by its title and copies its pixels out for the benchmark. Both
 * steps share the connection that the constructor opens and the destructor closes. Find yields an
 * id and Grab takes it later, when the window may be gone, so each answers with an empty optional
 * instead of failing.
 */
#include "x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace hm::bench {
namespace {

Display* D(void* d) {
  return static_cast<Display*>(d);
}

}  // namespace

Screen::Screen() : display_(XOpenDisplay(nullptr)) {
  if (!display_) {
    std::fprintf(stderr, "no display\n");
    std::exit(1);
  }
  // A window that goes while it is looked at is no error here.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

Screen::~Screen() {
  XCloseDisplay(D(display_));
}

std::optional<WindowId> Screen::Find() {
  Display* d = D(display_);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  std::optional<WindowId> found;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n && !found; i++) {
    XWindowAttributes a{};
    char* name = nullptr;
    // The name stays null for a hidden or untitled window, so it is tested before both strcmp and
    // XFree.
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
        XFetchName(d, children[i], &name) && name && std::strcmp(name, "Hollowmarch") == 0)
      found = children[i];
    if (name) XFree(name);
  }
  if (children) XFree(children);
  return found;
}

std::optional<Picture> Screen::Grab(WindowId w, int width, int height) {
  // Null comes back here for a vanished window because the handler set in the constructor returns;
  // Xlib's default handler would end the process.
  XImage* img = XGetImage(D(display_), w, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  Picture p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      p[static_cast<size_t>(y) * width + x] = static_cast<uint32_t>(XGetPixel(img, x, y));
  XDestroyImage(img);
  return p;
}

}  // namespace hm::bench
