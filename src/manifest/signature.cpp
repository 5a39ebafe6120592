/*
 * Decides whether a release manifest may be used, by its signature and then by its age.
 * ParseReleaseKeys turns key text into the raw points that VerifySignature checks the document's
 * exact bytes against. CheckFresh then compares the times inside the parsed manifest with those in
 * the Trust. ParseTrusted runs these steps in order, and a refusal travels as a ReleaseError whose
 * reason selects the message.
 */
#include "manifest/signature.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/signature.h"

#ifndef HM_RELEASE_KEY
#define HM_RELEASE_KEY ""
#endif

namespace hm::manifest {

std::string_view BuildReleaseKey() {
  return HM_RELEASE_KEY;
}

std::string FormatReleaseKey(std::string_view point) {
  return std::string(kKeyPrefix) + Base64Encode(point);
}

Result<std::vector<std::string>> ParseReleaseKeys(std::string_view text) {
  std::vector<std::string> keys;
  std::string spaced(text);
  for (char& c : spaced)
    if (c == ',' || c == '\t' || c == '\n' || c == '\r') c = ' ';
  // Splitting "a, b" leaves an empty word between the comma and the space, which the loop skips;
  // text of separators alone gives an empty list, not an error.
  for (const std::string& word : Split(spaced, " ")) {
    if (word.empty()) continue;
    if (!HasPrefix(word, kKeyPrefix))
      return Errorf("release key %q does not begin with %q", word, kKeyPrefix);
    auto point = Base64Decode(std::string_view(word).substr(kKeyPrefix.size()));
    // The size test must come before the first byte is read, as the decoded point may be empty.
    // 0x04 marks an uncompressed point.
    if (!point || point->size() != platform::kP256PointSize || (*point)[0] != 0x04)
      return Errorf("release key %q is not a P-256 public key", word);
    keys.push_back(std::move(*point));
  }
  return keys;
}

// A key setting wins; without one, an overridden URL gives no keys at all, and the built-in key
// applies only when both are blank.
std::string EffectiveReleaseKeys(std::string_view setting, std::string_view urlOverride) {
  if (!TrimSpace(setting).empty()) return std::string(TrimSpace(setting));
  if (!TrimSpace(urlOverride).empty()) return "";
  return std::string(BuildReleaseKey());
}

std::string SignatureURL(std::string_view url) {
  // The suffix belongs to the path, so it goes in front of a query or fragment: "m.json?v=2"
  // becomes "m.json.sig?v=2".
  size_t query = url.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(url) + ".sig";
  return std::string(url.substr(0, query)) + ".sig" + std::string(url.substr(query));
}

std::string ReleaseError::Error() const {
  switch (Reason) {
    case Refusal::Unsigned:
      return Sprintf("manifest is not signed (no %s)", What);
    case Refusal::Malformed:
      return Sprintf("manifest signature is malformed: %s", What);
    case Refusal::WrongKey:
      return "manifest signature does not match the release key";
    case Refusal::Replayed:
      return Sprintf(
          "this release is older than one you already have (%s): the server may be replaying "
          "an old release",
          What);
    case Refusal::Expired:
      return Sprintf("this release expired at %s", What);
  }
  return "manifest refused";
}

namespace {

Error refused(Refusal why, std::string what) {
  return MakeError(ReleaseError{why, std::move(what)});
}

}  // namespace

Error VerifySignature(const std::vector<std::string>& keys, std::string_view bytes,
                      std::string_view sig) {
  if (sig.empty()) return refused(Refusal::Malformed, "the signature file is empty");
  // One matching key is enough. A malformed signature or a failed check ends the loop at once;
  // only a clean mismatch moves on to the next key.
  for (const std::string& key : keys) {
    auto ok = platform::VerifyP256(key, bytes, sig);
    if (!ok && Is(ok.error(), platform::ErrSignatureMalformed))
      return refused(Refusal::Malformed, "not a DER ECDSA P-256 signature");
    if (!ok) return Errorf("manifest signature: %w", ok.error());
    if (*ok) return Error();
  }
  return refused(Refusal::WrongKey, "");
}

Error CheckFresh(const Manifest& m, const Trust& trust) {
  auto made = ParseRFC3339(m.generatedAt);
  if (!made)
    return refused(Refusal::Malformed, Sprintf("generatedAt %q is not a time", m.generatedAt));
  if (!m.expires.empty()) {
    auto until = ParseRFC3339(m.expires);
    if (!until) return refused(Refusal::Malformed, Sprintf("expires %q is not a time", m.expires));
    // The difference runs from the first time to the second, so a release is refused from the very
    // instant it expires.
    if (NanosBetween(*until, trust.Now) >= 0) return refused(Refusal::Expired, m.expires);
  }
  if (trust.Newest.empty()) return Error();
  auto newest = ParseRFC3339(trust.Newest);
  // Made at 10:00 with 12:00 as the newest gives plus two hours and is refused; equal times give
  // 0, so the same release can be loaded again.
  if (newest && NanosBetween(*made, *newest) > 0) return refused(Refusal::Replayed, trust.Newest);
  return Error();
}

Result<Manifest> ParseTrusted(std::string_view bytes, std::string_view sig, const Trust& trust) {
  if (!trust.Signed()) return Parse(bytes);
  // Verified before Parse, so that nothing interprets bytes the signature does not cover;
  // freshness has to wait for the parsed times.
  TRY(VerifySignature(trust.Keys, bytes, sig));
  Manifest m = TRY(Parse(bytes));
  TRY(CheckFresh(m, trust));
  return m;
}

}  // namespace hm::manifest
