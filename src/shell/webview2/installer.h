// Installing the WebView2 runtime with Microsoft's Evergreen bootstrapper: a
// small program, downloaded and checked before it runs, that fetches and
// installs the runtime for this user.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace hm::shell::webview2 {

// The signer every bootstrapper must carry.
inline constexpr const char* kRuntimePublisher = "Microsoft Corporation";

// Checks the file's Authenticode signature (WinVerifyTrust: signed, intact,
// and on Windows chained to a trusted root) and that its signer's name is
// publisher.
Error VerifyPublisher(const std::filesystem::path& file, std::string_view publisher);

// Downloads the bootstrapper from url (https only) into a folder of its own,
// checks it with VerifyPublisher, runs it with "/install" (it shows its own
// progress) and waits for it; its folder goes afterwards. Success means the
// bootstrapper said so: whether a runtime is there is for FindRuntime to say.
Error InstallRuntime(const Context& ctx, const std::string& url,
                     const std::function<void(const std::string&)>& diag);

}  // namespace hm::shell::webview2
