// Values shared by the command-line tool's subcommands.
#pragma once

#include <string>

#include "base/version.h"

namespace hm::cli {

// "Hollowmarch-Launcher/<version> (cli)"
inline std::string UserAgent() {
  return LauncherUserAgent("cli");
}

}  // namespace hm::cli
