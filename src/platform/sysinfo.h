// Facts about the system, for a support request.
#pragma once

#include <string>
#include <string_view>

namespace hm::platform {

// The operating system's name and version, e.g. "Windows 10.0.19045" or
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0 x86_64".
std::string OSVersion();
// The Wine version this process runs under; "" on Windows itself and on Linux.
std::string WineVersion();
// The user's locale, e.g. "en-US" or "en_US.UTF-8"; "" when unknown.
std::string LocaleName();
// Where a player sets the date and time: "Windows settings", "your system settings".
std::string_view ClockSettingsName();

}  // namespace hm::platform
