// The loopback development bridge: the page, its operations and its events
// over HTTP on 127.0.0.1, for a browser or a test instead of a window.
#pragma once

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
