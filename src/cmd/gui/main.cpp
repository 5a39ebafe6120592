// hollowmarch: the launcher's window process.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/window_size.h"
#include "base/files.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "logfile/logfile.h"
#include "platform/args.h"
#include "platform/screen.h"
#include "selfupdate/selfupdate.h"
#include "shell/app_id.h"
#include "shell/serve.h"
#ifdef _WIN32
#include "shell/webview2.h"
#else
#include "shell/gtk.h"
#endif

namespace {

using namespace hm;

std::string userAgent() {
  return std::string("Hollowmarch-Launcher/") + app::kVersion + " (gui)";
}

// The web view's user-data folder "webview2" in the data folder, when there
// is one (errors ignored: the web view then uses its default).
std::string createWebviewDataDir() {
  auto dir = config::Dir();
  if (!dir) return "";
  fs::path path = PathFromUtf8(*dir) / "webview2";
  MkdirAll(path, 0755).ignore();
  return PathToUtf8(path);
}

struct Sizes {
  app::Size size, min;
};

Sizes windowSizes(const app::MonitorQuery& query) {
  return {app::fitToPrimaryScreen(1000, 640, query), app::fitToPrimaryScreen(900, 580, query)};
}

int run(const std::vector<std::string>& args) {
  // A process started to finish a launcher update swaps and relaunches here,
  // never returning.
  selfupdate::FinishUpdateIfAsked(args);

  shell::ServeOptions serve;
  bool serving = false;
  for (size_t i = 1; i < args.size(); ++i) {
    Error err;
    if (shell::parseServeFlag(args[i], serve, err)) serving = true;
    if (err) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      return 2;
    }
  }
#ifdef _WIN32
  std::unique_ptr<shell::WebView2Shell> webview;
  if (!serving) {
    webview = std::move(*shell::WebView2Shell::Create(shell::kAppID));
    // A second start shows the running launcher's window and ends here,
    // before it could touch the running one's log.
    if (webview->HandOverToRunning({args.begin() + 1, args.end()})) return 0;
  }
#else
  std::unique_ptr<shell::GtkShell> gtk;
  if (!serving) {
    auto created = shell::GtkShell::Create(shell::kAppID);
    if (created) {
      gtk = std::move(*created);
      // A second start shows the running launcher's window and ends here,
      // before it could touch the running one's log.
      if (gtk->HandOverToRunning()) return 0;
    } else {
      std::fprintf(stderr, "hollowmarch: %s; serving the page on loopback instead\n",
                   created.error().message().c_str());
      serving = true;
    }
  }
#endif

  fetch::SetUserAgent(userAgent());
  auto [log, closeLog] = logfile::Open(app::kVersion, {args.begin() + 1, args.end()});
  [[maybe_unused]] std::string webviewData = createWebviewDataDir();

  auto windowShell = std::make_shared<app::WindowShell>();
  app::App a(windowShell, log.get(), app::kVersion, app::kDefaultManifestURL);
  app::Bridge bridge;
  app::BindApp(bridge, a);

  app::MonitorQuery query = platform::PrimaryMonitorArea;
#ifndef _WIN32
  if (gtk) query = shell::GtkShell::PrimaryMonitorArea;
#endif
  Sizes sizes = windowSizes(query);
  a.logf("window: %dx%d (min %dx%d) logical", sizes.size.width, sizes.size.height, sizes.min.width,
         sizes.min.height);

  Error err;
  if (serving) {
    err = shell::runServe(a, bridge, serve);
  } else {
#ifdef _WIN32
    err = webview->Run(a, bridge,
                       {.title = "Hollowmarch",
                        .width = sizes.size.width,
                        .height = sizes.size.height,
                        .minWidth = sizes.min.width,
                        .minHeight = sizes.min.height,
                        .userDataFolder = webviewData,
                        .diagnostics = [&a](const std::string& line) { a.logf("%s", line); }});
#else
    err = gtk->Run(a, bridge,
                   {.title = "Hollowmarch",
                    .width = sizes.size.width,
                    .height = sizes.size.height,
                    .minWidth = sizes.min.width,
                    .minHeight = sizes.min.height,
                    .diagnostics = [&a](const std::string& line) { a.logf("%s", line); }});
#endif
  }
  if (err) {
    a.logf("shell.Run: %v", err);
    std::fprintf(stderr, "hollowmarch: %s\n", err.message().c_str());
  }
  closeLog();
  return err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(hm::platform::Args(argc, argv));
}
