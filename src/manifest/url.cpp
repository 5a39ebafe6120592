/*
 * Picks the address the manifest is read from and refuses one that is neither https nor on this
 * computer.
 */
#include "manifest/url.h"

#include "base/format.h"
#include "base/strings.h"
#include "platform/http.h"

namespace hm::manifest {

std::string EffectiveURL(std::string_view defaultURL, std::string_view channel,
                         std::string_view override) {
  std::string_view o = TrimSpace(override);
  if (!o.empty()) return std::string(o);
  if (channel.empty()) return std::string(defaultURL);
  std::string_view stem = defaultURL;
  constexpr std::string_view kName = "manifest.json";
  // Swaps the last path part: with channel "beta", ".../client/manifest.json" becomes
  // ".../client/manifest-beta.json". A default that ends otherwise is kept whole and the name
  // appended.
  if (stem.size() > 12 && HasSuffix(stem, kName)) stem.remove_suffix(kName.size());
  return std::string(stem) + "manifest-" + std::string(channel) + ".json";
}

Error CheckURL(std::string_view url) {
  if (platform::SecureOrLoopback(url)) return Error();
  return Errorf("manifest: %q is not an https address (plain http only on this computer)", url);
}

}  // namespace hm::manifest
