/*
 * Turns the stored configuration into the terms a release must meet, and stores what was accepted.
 * TrustFor gathers the keys, the newest date seen for the URL and the present time; fresh and
 * cached manifests are both checked against them. After a successful fetch, RememberRelease writes
 * back the copy and date that the next run starts from.
 */
#include "launch/trust.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/timeutil.h"

namespace hm::launch {

std::string ReleaseKeysOf(const config::Data& d, std::string_view urlFlag) {
  std::string_view override = urlFlag.empty() ? std::string_view(d.Settings.ManifestURL) : urlFlag;
  return manifest::EffectiveReleaseKeys(d.Settings.ManifestKey, override);
}

hm::Result<manifest::Trust> TrustFor(const config::Data& d, std::string_view url,
                                     std::string_view keys) {
  manifest::Trust trust;
  auto parsed = manifest::ParseReleaseKeys(keys);
  if (!parsed) return Errorf("manifest-key setting: %w", parsed.error());
  trust.Keys = std::move(*parsed);
  if (auto it = d.NewestRelease.find(std::string(url)); it != d.NewestRelease.end())
    trust.Newest = it->second;
  trust.Now = UnixTime{NowUnixMilli() / 1000, 0};
  return trust;
}

void RememberRelease(config::Data& d, std::string_view url, const manifest::Fetched& f,
                     const manifest::Manifest& m) {
  d.LastManifest = f.raw;
  // An unsigned release clears the old signature, so it is not paired with the new text, and
  // leaves the remembered date alone.
  d.LastManifestSig = f.sig.empty() ? "" : Base64Encode(f.sig);
  if (f.sig.empty()) return;
  std::string& newest = d.NewestRelease[std::string(url)];
  auto was = ParseRFC3339(newest);
  auto now = ParseRFC3339(m.generatedAt);
  // The date only moves forward: a release made an hour before the remembered one changes nothing.
  // A first or unreadable entry is simply replaced.
  if (!was || (now && NanosBetween(*was, *now) > 0)) newest = m.generatedAt;
}

hm::Result<manifest::Manifest> CachedRelease(const config::Data& d, const manifest::Trust& trust) {
  if (d.LastManifest.empty()) return NewError("no cached manifest");
  std::string sig;
  // Without keys the stored signature is not looked at.
  if (trust.Signed()) {
    auto decoded = Base64Decode(d.LastManifestSig);
    if (!decoded || decoded->empty()) return NewError("the cached manifest is not signed");
    sig = std::move(*decoded);
  }
  return manifest::ParseTrusted(d.LastManifest, sig, trust);
}

hm::Result<manifest::Manifest> FetchRelease(const Context& ctx, const config::Config& cfg,
                                            std::string_view url, std::string_view keys) {
  manifest::Trust trust =
      TRY(cfg.Read([&](const config::Data& d) { return TrustFor(d, url, keys); }));
  return manifest::Fetch(ctx, url, trust).manifest;
}

}  // namespace hm::launch
