// Data protection for the current user: Windows' DPAPI (CryptProtectData /
// CryptUnprotectData). The Linux stand-in encrypts with AES-256-GCM under a
// per-user key file (mode 0600) in the user's configuration folder, or in the
// file named by HM_DPAPI_KEY_FILE.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

// Encrypts data so that only the same user can decrypt it; never shows UI.
Result<std::string> ProtectData(std::string_view data, std::string_view description);
// Decrypts a blob made by ProtectData; fails for a damaged blob or one of
// another user.
Result<std::string> UnprotectData(std::string_view blob);

}  // namespace hm::platform
