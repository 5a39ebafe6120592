// Where the manifest is published.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace hm::manifest {

// The build's default manifest URL.
inline constexpr std::string_view kDefaultURL = "https://hollowmarch.net/client/manifest.json";

// The effective URL: a non-blank override wins; else the default for the
// default channel; else ".../manifest-<channel>.json" beside the default.
std::string EffectiveURL(std::string_view defaultURL, std::string_view channel,
                         std::string_view override);

// Refuses an address the manifest is never read from: anything but https, or
// plain http to this computer.
Error CheckURL(std::string_view url);

}  // namespace hm::manifest
