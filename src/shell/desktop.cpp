/*
 * Presents the loopback server as a desktop, so callers run it just as they run a window. The
 * window options are ignored here, and Monitor supplies the default query for shells that do not
 * override it.
 */
#include "shell/desktop.h"

#include "platform/screen.h"

namespace hm::shell {
namespace {

class Serving final : public Desktop {
 public:
  explicit Serving(ServeOptions options) : options_(std::move(options)) {}
  Error Run(app::App& app, const app::Bridge& bridge, const WindowOptions&) override {
    return runServe(app, bridge, options_);
  }

 private:
  ServeOptions options_;
};

}  // namespace

app::MonitorQuery Desktop::Monitor() const {
  return platform::PrimaryMonitorArea;
}

std::unique_ptr<Desktop> ServeDesktop(ServeOptions options) {
  return std::make_unique<Serving>(std::move(options));
}

}  // namespace hm::shell
