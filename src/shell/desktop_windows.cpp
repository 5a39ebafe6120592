// Windows: the frameless WebView2 window.
#include "shell/desktop.h"
#include "shell/webview2.h"

namespace hm::shell {
namespace {

class WebView2Desktop final : public Desktop {
 public:
  explicit WebView2Desktop(std::unique_ptr<WebView2Shell> window) : window_(std::move(window)) {}
  // Passes the arguments on to the window shell, unlike the GTK desktop, which drops them. Monitor
  // is not overridden here, so the base class's platform query applies.
  bool HandOverToRunning(const std::vector<std::string>& args) override {
    return window_->HandOverToRunning(args);
  }
  Error Run(app::App& app, const app::Bridge& bridge, const WindowOptions& options) override {
    return window_->Run(app, bridge, options);
  }

 private:
  std::unique_ptr<WebView2Shell> window_;
};

}  // namespace

std::unique_ptr<Desktop> ChooseDesktop(std::optional<ServeOptions> serve,
                                       const std::function<void(const std::string&)>& note) {
  // An explicit request to serve is settled first, so no WebView2 shell is created for it.
  if (serve) return ServeDesktop(std::move(*serve));
  auto created = WebView2Shell::Create(kAppID);
  if (!created) {
    // note must hold a callable, as it is called unchecked. A failed window ends in the loopback
    // desktop rather than in an error.
    note(created.error().message() + "; serving the page on loopback instead");
    return ServeDesktop({});
  }
  return std::make_unique<WebView2Desktop>(std::move(*created));
}

}  // namespace hm::shell
