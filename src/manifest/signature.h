// Signed releases: the operator's key, not the web host, decides which
// manifest a launcher accepts. The signature of manifest.json is
// manifest.json.sig beside it (ECDSA P-256 over the document's exact bytes,
// platform/signature.h). With release keys, a manifest is accepted only when
// one of them signed it, it is not older than the newest one already accepted
// on its channel and it has not expired; without keys nothing is checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/timeutil.h"
#include "manifest/manifest.h"

namespace hm::manifest {

// "ecdsa-p256:" followed by the Base64 of the 65-byte uncompressed point.
inline constexpr std::string_view kKeyPrefix = "ecdsa-p256:";

// The build's release key ("" when the build has none).
std::string_view BuildReleaseKey();

// The text form of a public point.
std::string FormatReleaseKey(std::string_view point);
// One key or several, separated by commas or white space (two during a change
// of keys); blank text gives none. Each key's public point.
Result<std::vector<std::string>> ParseReleaseKeys(std::string_view text);

// The keys that guard url's releases: the player's setting when given, else
// the build's key unless the player points the launcher at another server.
std::string EffectiveReleaseKeys(std::string_view setting, std::string_view urlOverride);

// Where the signature of the document at url is published: url + ".sig"
// (before a query, if any).
std::string SignatureURL(std::string_view url);

enum class Refusal { Unsigned, Malformed, WrongKey, Replayed, Expired };

// A manifest refused as a whole.
struct ReleaseError {
  Refusal Reason = Refusal::Unsigned;
  std::string What;  // the signature URL, the remembered or the expiry time
  std::string Error() const;
};

// What a launcher needs to accept a signed release.
struct Trust {
  std::vector<std::string> Keys;  // public points; empty: releases are not signed
  // The generatedAt of the newest release accepted from this manifest URL
  // (one URL per channel and server); empty: none yet.
  std::string Newest;
  UnixTime Now;

  bool Signed() const { return !Keys.empty(); }
};

// Refuses sig unless one of the keys made it over exactly these bytes.
Error VerifySignature(const std::vector<std::string>& keys, std::string_view bytes,
                      std::string_view sig);
// Refuses a release older than trust's newest, or expired.
Error CheckFresh(const Manifest& m, const Trust& trust);

// The document (and its signature, when trust is signed) checked and parsed.
// A document too new to parse is still only returned when its signature holds.
Result<Manifest> ParseTrusted(std::string_view bytes, std::string_view sig, const Trust& trust);

}  // namespace hm::manifest
