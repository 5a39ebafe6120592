// The loopback development bridge: the page, its operations and its events
// over HTTP on 127.0.0.1, for a browser or a test instead of a window.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/bridge.h"
#include "app/shell.h"

namespace hm::shell {

struct ServeOptions {
  uint16_t port = 0;  // 0: an ephemeral port
  // Receives the one URL line; by default it is printed to standard output.
  std::function<void(const std::string& line)> announce;
  // What the window's Show does (a second start): given the page's address
  // with its token; none: nothing.
  std::function<void(const std::string& url)> show;
  // Serving ends once no page has been connected for this long and the app
  // is idle; zero: it ends only when closed.
  std::chrono::milliseconds idleQuit{0};
  // Why serving ended on its own, for the log.
  std::function<void(const std::string& line)> note;
};

// Parses "--serve" (port 0) or "--serve=PORT": no value when arg is neither,
// else the port or why it is not one.
std::optional<Result<uint16_t>> parseServeFlag(std::string_view arg);

// Serves until Close (through beforeClose), SIGINT or SIGTERM; runs the app's
// startup and shutdown hooks around that.
Error runServe(app::ShellHooks& app, const app::Bridge& bridge, const ServeOptions& options);

// The embedded index.html as served: connections to its own origin allowed
// and the runtime script loaded before the page's scripts.
std::string servedIndex(std::string_view index);

}  // namespace hm::shell
