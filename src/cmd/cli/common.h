// Values shared by the command-line tool's subcommands.
#pragma once

#include <string>

namespace hm::cli {

inline constexpr const char* kLauncherVersion = "1.5.0";

// "Hollowmarch-Launcher/1.5.0 (cli)"
inline std::string UserAgent() {
  return std::string("Hollowmarch-Launcher/") + kLauncherVersion + " (cli)";
}

}  // namespace hm::cli
