// The way on without a runtime: the page in the default browser.
#pragma once

#include "app/bridge.h"
#include "app/shell.h"
#include "shell/webview2.h"

namespace hm::shell::webview2 {

// The message-only window by which a second start finds a launcher whose
// page is in the browser.
inline constexpr const wchar_t* kBrowserWindowClass = L"HollowmarchLauncherBrowser";

// Serves the page on loopback and opens it in the default browser, with a
// box naming its address; a second start opens it again. Ends when the page
// closes the launcher, or once no page has been open for hooks.idleQuit
// while nothing runs.
Error RunInBrowser(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options,
                   const WebView2Hooks& hooks);

}  // namespace hm::shell::webview2
