// Reading string values from the Windows registry. On Linux the stand-in reads
// the text files of a Wine prefix ($WINEPREFIX, else ~/.wine): system.reg for
// HKEY_LOCAL_MACHINE and user.reg for HKEY_CURRENT_USER. A missing prefix,
// key or value reads as "no value".
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// The string (REG_SZ or REG_EXPAND_SZ, unexpanded) stored under root\key as
// value `name`. ErrNotExist when the key or value is absent.
Result<std::string> RegistryString(RegistryRoot root, std::string_view key, std::string_view name);

}  // namespace hm::platform
