// hollowmarch: the launcher's window process.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bridge.h"
#include "app/window_size.h"
#include "base/files.h"
#include "base/strings.h"
#include "base/version.h"
#include "base/wrap.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "logfile/logfile.h"
#include "manifest/url.h"
#include "platform/args.h"
#include "platform/console.h"
#include "selfupdate/selfupdate.h"
#include "shell/desktop.h"

namespace {

using namespace hm;

// The web view's user-data folder "webview2" in the data folder, when there
// is one (errors ignored: the web view then uses its default).
std::string createWebviewDataDir() {
  auto dir = config::Dir();
  if (!dir) return "";
  fs::path path = PathFromUtf8(*dir) / "webview2";
  MkdirAll(path, 0755).ignore();
  return PathToUtf8(path);
}

// The runtime bootstrapper's address from the settings (Windows without a
// WebView2 runtime), read before startup loads and repairs config.json.
std::string runtimeInstallerURL() {
  auto data = config::Peek();
  return data ? std::string(TrimSpace(data->Settings.WebView2InstallerURL)) : std::string();
}

struct Sizes {
  app::Size size, min;
};

Sizes windowSizes(const app::MonitorQuery& query) {
  return {app::fitToPrimaryScreen(1000, 640, query), app::fitToPrimaryScreen(900, 580, query)};
}

constexpr const char* kUsage = "usage: hollowmarch [--serve[=PORT]]";

void printHelp() {
  size_t width = std::max(platform::TerminalColumns(), 40);
  std::string out = std::string(kUsage) + "\n\n";
  out += WrapParagraphs(
      "Opens the Hollowmarch launcher's window; without a display it serves the page to a "
      "browser instead. hollowmarch-cli does the same work at the command line.",
      width);
  out += "\nflags:\n";
  out += WrapColumns(
      {{"--serve[=PORT]",
        "serve the page on 127.0.0.1 (on PORT, else on a free port) for a browser instead of "
        "opening a window, and print the address as HOLLOWMARCH_SERVE_URL=..."},
       {"--updated", "set by the launcher itself when it starts again after an update"},
       {std::string(selfupdate::kFinishUpdateFlag) + " TARGET PID [ARG...]",
        "the hand-over of an update: the new build replaces TARGET once process PID has "
        "ended, then starts it with the ARGs (the launcher starts itself so)"},
       {"-h, --help", "print this help and exit"},
       {"--version", "print the launcher's version and exit"}},
      width);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// --help, -h or --version answered: the exit status; else none.
std::optional<int> answerFlags(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--help" && args[i] != "-h" && args[i] != "--version") continue;
    platform::UseParentConsole();
    platform::UseBinaryStdio();  // the same bytes as hollowmarch-cli prints
    if (args[i] == "--version")
      std::printf("%s\n", kVersion);
    else
      printHelp();
    std::fflush(stdout);
    return 0;
  }
  return std::nullopt;
}

int run(const std::vector<std::string>& args) {
  // A process started to finish a launcher update swaps and relaunches here,
  // never returning.
  selfupdate::FinishUpdateIfAsked(args);
  if (auto status = answerFlags(args)) return *status;

  std::optional<shell::ServeOptions> serve;
  for (size_t i = 1; i < args.size(); ++i) {
    auto port = shell::parseServeFlag(args[i]);
    if (!port) continue;
    if (!*port) {
      platform::UseParentConsole();
      std::fprintf(stderr, "%s\n%s\n", port->error().message().c_str(), kUsage);
      return 2;
    }
    serve = shell::ServeOptions{.port = **port};
  }
  std::unique_ptr<shell::Desktop> desktop = shell::ChooseDesktop(serve, [](const std::string& why) {
    std::fprintf(stderr, "hollowmarch: %s\n", why.c_str());
  });
  // A second start shows the running launcher's window and ends here, before
  // it could touch the running one's log.
  if (desktop->HandOverToRunning({args.begin() + 1, args.end()})) return 0;

  fetch::SetUserAgent(LauncherUserAgent("gui"));
  auto [log, closeLog] = logfile::Open(kVersion, {args.begin() + 1, args.end()});
  std::string webviewData = createWebviewDataDir();

  auto windowShell = std::make_shared<app::WindowShell>();
  app::App a(windowShell, log.get(), kVersion, manifest::kDefaultURL);
  app::Bridge bridge;
  app::BindApp(bridge, a);

  Sizes sizes = windowSizes(desktop->Monitor());
  log->Printf("window: %dx%d (min %dx%d) logical", sizes.size.width, sizes.size.height,
              sizes.min.width, sizes.min.height);

  Error err =
      desktop->Run(a, bridge,
                   {.title = "Hollowmarch",
                    .width = sizes.size.width,
                    .height = sizes.size.height,
                    .minWidth = sizes.min.width,
                    .minHeight = sizes.min.height,
                    .userDataFolder = webviewData,
                    .runtimeInstallerURL = runtimeInstallerURL(),
                    .diagnostics = [&log](const std::string& line) { log->Printf("%s", line); }});
  if (err) {
    log->Printf("shell.Run: %v", err);
    std::fprintf(stderr, "hollowmarch: %s\n", err.message().c_str());
  }
  closeLog();
  return err ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(hm::platform::Args(argc, argv));
}
