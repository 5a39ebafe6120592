/*
 * Picks the shell that runs the page: ChooseDesktop takes serving when asked, else tries the
 * platform's window and falls back to serving. Serving carries its options until Run, where it
 * ignores the window options.
 */
#include "shell/desktop.h"

#include "platform/screen.h"

namespace hm::shell {
namespace {

class Serving final : public Desktop {
 public:
  explicit Serving(ServeOptions options) : options_(std::move(options)) {}
  Error Run(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions&) override {
    return runServe(app, bridge, options_);
  }

 private:
  ServeOptions options_;
};

}  // namespace

app::MonitorQuery Desktop::Monitor() const {
  // The function itself is returned, uncalled, so measuring is left to the caller.
  return platform::PrimaryMonitorArea;
}

std::unique_ptr<Desktop> ServeDesktop(ServeOptions options) {
  return std::make_unique<Serving>(std::move(options));
}

std::unique_ptr<Desktop> ChooseDesktop(std::optional<ServeOptions> serve,
                                       const std::function<void(const std::string&)>& note) {
  if (serve) return ServeDesktop(std::move(*serve));
  auto created = WindowDesktop(kAppID);
  if (!created) {
    note(created.error().message() + "; serving the page on loopback instead");
    return ServeDesktop({});
  }
  return std::move(*created);
}

}  // namespace hm::shell
