// The account-service URL given to the client: an absolute http(s) URL with a
// host, no query and no fragment, written back without trailing slashes.
#include "base/format.h"
#include "base/url.h"
#include "gamecfg/internal.h"

namespace hm::gamecfg {

Result<std::string> normaliseMaster(std::string_view raw) {
  auto parsed = ParseURL(raw);
  if (!parsed) return Errorf("gamecfg: master %q is not a URL: %w", raw, parsed.error());
  const URL& u = *parsed;
  if (u.scheme != "https" && u.scheme != "http")
    return Errorf("gamecfg: master %q must be http or https", raw);
  if (u.Hostname().empty()) return Errorf("gamecfg: master %q has no host", raw);
  if (u.hasQuery || u.hasFragment)
    return Errorf("gamecfg: master %q must not carry a query or fragment", raw);
  std::string path = u.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return u.scheme + "://" + u.authority + path;
}

}  // namespace hm::gamecfg
