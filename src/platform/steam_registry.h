// The Steam folders the registry (or a Wine prefix's registry) names.
#pragma once

#include <string>
#include <vector>

namespace hm::platform {

std::vector<std::string> RegistrySteamFolders();

}  // namespace hm::platform
