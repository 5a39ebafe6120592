// The Windows desktop window: a frameless Win32 window hosting the page in
// the WebView2 runtime, found and started without the vendor's loader DLL.
// The page comes from the embedded files on one app origin; operations and
// window actions arrive as web messages and answers and events go back the
// same way. Without a runtime Microsoft's bootstrapper may install one, or the
// page goes to the default browser through the loopback bridge.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/shell.h"
#include "shell/desktop.h"

namespace hm::shell {

// The texts shown when the runtime is missing or too old.
inline constexpr const char* kRuntimeInstallRequired =
    "Hollowmarch needs the Microsoft WebView2 runtime, which is part of Windows. Press OK to "
    "install it.";
inline constexpr const char* kRuntimeUpdateRequired =
    "Hollowmarch needs a newer Microsoft WebView2 runtime. Press OK to update it.";
inline constexpr const char* kRuntimeInstallFailed =
    "The WebView2 runtime could not be installed. Hollowmarch cannot start without it.";
inline constexpr const char* kRuntimeNotInstalled =
    "The Microsoft WebView2 runtime is not installed.";
inline constexpr const char* kRuntimeContinueInBrowser =
    "Until the runtime is installed, you can use Hollowmarch in your web browser. Continue in "
    "the browser now?";
// Shown once the page is in the browser; %s is its address.
inline constexpr const char* kBrowserOpened =
    "Hollowmarch has opened in your web browser.\n\nIf the page is not there, start Hollowmarch "
    "again, or open this address (Ctrl+C copies this message):\n\n%s";
inline constexpr const char* kMessageCaption = "Hollowmarch";
// Without a window, the launcher ends once no page has been open this long
// and nothing runs.
inline constexpr std::chrono::minutes kBrowserIdleQuit{5};
// Microsoft's Evergreen bootstrapper (the default of the setting
// webview2InstallerUrl).
inline constexpr const char* kRuntimeBootstrapperURL =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// What the window does outside itself: real by default, tests record instead.
struct WebView2Hooks {
  // A message box captioned "Hollowmarch": text and MB_* flags -> IDOK, IDYES ...
  std::function<int(const std::string& text, unsigned flags)> messageBox;
  // Opens an http(s) URL in the default browser (ShellExecuteW by default).
  std::function<void(const std::string& url)> openExternal;
  // How long the browser way serves without a page (kBrowserIdleQuit).
  std::chrono::milliseconds idleQuit = kBrowserIdleQuit;
};

class WebView2Shell final : public Desktop {
 public:
  // appID names the single-instance lock (one per user).
  static Result<std::unique_ptr<WebView2Shell>> Create(const std::string& appID);
  ~WebView2Shell() override;

  // When another launcher of this user runs, hands it args (its window is
  // shown) and returns true; this process should then end with status 0.
  bool HandOverToRunning(const std::vector<std::string>& args) override;

  Error Run(app::ShellHooks& app, const app::Bridge& bridge,
            const WindowOptions& options) override {
    return Run(app, bridge, options, {});
  }

  // Opens the window on the calling thread (which becomes the UI thread) and
  // runs its message loop until the window closes; the app's startup runs
  // once the window exists, shutdown after it has gone. The sizes are
  // logical pixels; the user-data folder empty means the runtime's default.
  Error Run(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options,
            WebView2Hooks hooks);

 private:
  explicit WebView2Shell(std::string appID) : appID_(std::move(appID)) {}
  std::string appID_;
  void* mutex_ = nullptr;  // HANDLE of the single-instance lock
};

}  // namespace hm::shell
