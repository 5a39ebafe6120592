// The desktop shell the launcher runs in, chosen in one place (ChooseDesktop):
// the platform's window shell, or the loopback bridge (serve) when asked for or
// when no window can be opened. Every shell reaches the page through the same
// app::Window operations (emit, pickers, open URL, minimise, show, quit) and
// hands its window to App through the startup hook.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/shell.h"
#include "app/window_size.h"
#include "shell/serve.h"

namespace hm::shell {

// The single-instance identifier: the web domain reversed, then ".launcher".
inline constexpr const char* kAppID = "net.hollowmarch.launcher";

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  // The web view's own data folder (WebView2); empty: the toolkit's default.
  std::string userDataFolder;
  // Where the WebView2 runtime's bootstrapper comes from; empty: Microsoft.
  std::string runtimeInstallerURL;
  // The toolkit's own diagnostics go here (informational and above).
  std::function<void(const std::string&)> diagnostics;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // When another launcher runs already, hands it args (it shows its window)
  // and returns true; this process should then end with status 0.
  virtual bool HandOverToRunning(const std::vector<std::string>& /*args*/) { return false; }
  // Where the window's size is measured.
  virtual app::MonitorQuery Monitor() const;
  // Runs until the window closes (or serving ends); the app's startup runs
  // once the window exists, shutdown after it has gone.
  virtual Error Run(app::ShellHooks& app, const app::Bridge& bridge,
                    const WindowOptions& options) = 0;
};

// The loopback bridge as a desktop.
std::unique_ptr<Desktop> ServeDesktop(ServeOptions options);

// This platform's window shell (gtk.cpp, webview2.cpp); fails when no window
// can be opened.
Result<std::unique_ptr<Desktop>> WindowDesktop(const std::string& appID);

// serve when given (the --serve flag), else this platform's window shell; when
// no window can be opened, serve on an ephemeral port, telling why through note.
std::unique_ptr<Desktop> ChooseDesktop(std::optional<ServeOptions> serve,
                                       const std::function<void(const std::string&)>& note);

}  // namespace hm::shell
