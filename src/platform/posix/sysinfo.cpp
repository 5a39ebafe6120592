#include "platform/sysinfo.h"

#include <sys/utsname.h>

#include "base/files.h"
#include "base/strings.h"
#include "platform/env.h"

namespace hm::platform {
namespace {

// PRETTY_NAME of os-release, unquoted; "" when there is none.
std::string distribution() {
  auto text = ReadFile(PathFromUtf8("/etc/os-release"), 64 << 10);
  if (!text) return "";
  for (const std::string& line : Split(*text, "\n")) {
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) continue;
    std::string_view value = TrimSpace(std::string_view(line).substr(key.size()));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return "";
}

}  // namespace

std::string OSVersion() {
  std::string out = distribution();
  utsname u{};
  if (uname(&u) == 0) {
    if (!out.empty()) out += ", ";
    out += std::string(u.sysname) + " " + u.release + " " + u.machine;
  }
  return out;
}

std::string WineVersion() {
  return "";
}

std::string LocaleName() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = Getenv(name);
    if (!value.empty()) return value;
  }
  return "";
}

std::string_view ClockSettingsName() {
  return "your system settings";
}

}  // namespace hm::platform
