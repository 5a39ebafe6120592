// Environment variables and per-user folders, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

// The variable's value, or "" when it is unset.
std::string Getenv(std::string_view name);
// The variable's value and whether it is set at all (an empty value counts as set).
std::optional<std::string> LookupEnv(std::string_view name);
Error Setenv(std::string_view name, std::string_view value);
Error Unsetenv(std::string_view name);

// The per-user configuration folder: %AppData% on Windows; on Linux
// $XDG_CONFIG_HOME (when absolute) or $HOME/.config.
Result<std::string> UserConfigDir();
// The user's home folder.
Result<std::string> UserHomeDir();

}  // namespace hm::platform
