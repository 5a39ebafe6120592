// The configuration's side of signed releases: which keys guard a manifest
// URL, the newest release accepted from it, and the cached copy, which is
// only ever a verified one.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "config/config.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"

namespace hm::launch {

// The release keys of the configured server: the manifest-key setting, else
// the build's key unless the manifest URL is overridden (urlFlag, or the
// setting).
std::string ReleaseKeysOf(const config::Data& d, std::string_view urlFlag = {});

// What accepting a release from url takes: the keys (text), the newest
// release remembered for url and the time now. A bad key text is an error.
hm::Result<manifest::Trust> TrustFor(const config::Data& d, std::string_view url,
                                     std::string_view keys);

// Keeps a fetched, accepted release as the cached copy (with its signature)
// and remembers it as the newest from url.
void RememberRelease(config::Data& d, std::string_view url, const manifest::Fetched& f,
                     const manifest::Manifest& m);

// The cached copy, checked with trust as a fresh one would be; an error when
// there is none.
hm::Result<manifest::Manifest> CachedRelease(const config::Data& d, const manifest::Trust& trust);

// The manifest at url, refused as the launcher refuses it (nothing is
// remembered); for the command line's tools.
hm::Result<manifest::Manifest> FetchRelease(const Context& ctx, const config::Config& cfg,
                                            std::string_view url, std::string_view keys);

}  // namespace hm::launch
