// Release signatures on this platform's own crypto (OpenSSL natively, BCrypt
// under Wine), against a signature the stock openssl command made, and the
// rules that accept or refuse a signed release.
#include <gtest/gtest.h>

#include <set>

#include "app/faults.h"
#include "base/encoding.h"
#include "base/strings.h"
#include "launch/trust.h"
#include "manifest/signature.h"
#include "platform/signature.h"

namespace hm {
namespace {

// Made for this test only by `openssl genpkey -algorithm EC -pkeyopt
// ec_paramgen_curve:P-256`; kOpensslSig is `openssl dgst -sha256 -sign` of
// kMessage with it.
constexpr std::string_view kOpensslKey =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgx+lmDW+4NQDJiJ3E\n"
    "Bpu5+qKRf69Ur1UeQ+U/0ejhSxKhRANCAASTB0iZ1JSvOef3nQwkGPr7aSFvBHHG\n"
    "aHTfaWDDT6NGEUHIKRCO2nPGkoHKJG4A2Ncow9A/Xm5qrOdyy8xhTGEN\n"
    "-----END PRIVATE KEY-----\n";
constexpr std::string_view kOpensslPublic =
    "ecdsa-p256:BJMHSJnUlK855/"
    "edDCQY+vtpIW8EccZodN9pYMNPo0YRQcgpEI7ac8aSgcokbgDY1yjD0D9ebmqs53LLzGFMYQ0=";
constexpr std::string_view kMessage = "{\"schema\":1}\n";
constexpr std::string_view kOpensslSigHex =
    "3046022100fea8ea48765b7fe16a147de710ca5a4cd94073174925d393852237d9b6d1a2b30221008263a1aaef"
    "fc45d21f0af2ecfa80aa1194578daa36825c056ae7bf63805b8f76";

std::string unhex(std::string_view hex) {
  return HexDecode(hex).value();
}

std::string point(std::string_view text) {
  auto keys = manifest::ParseReleaseKeys(text);
  EXPECT_TRUE(keys && keys->size() == 1) << text;
  return keys && !keys->empty() ? keys->front() : std::string();
}

TEST(Signature, OpensslsSignatureAndKeyFileAreReadHere) {
  std::string sig = unhex(kOpensslSigHex);
  EXPECT_EQ(platform::VerifyP256(point(kOpensslPublic), kMessage, sig).value(), true);
  EXPECT_EQ(platform::VerifyP256(point(kOpensslPublic), "{\"schema\":2}\n", sig).value(), false);

  auto parts = platform::P256KeyFromPEM(kOpensslKey);
  ASSERT_TRUE(parts) << parts.error().message();
  EXPECT_EQ(manifest::FormatReleaseKey(parts->point), kOpensslPublic);
  EXPECT_EQ(platform::P256KeyPEM(*parts), kOpensslKey);
  EXPECT_EQ(manifest::FormatReleaseKey(platform::P256PublicPoint(kOpensslKey).value()),
            kOpensslPublic);

  // A signature made here with openssl's key verifies under its public key.
  auto mine = platform::SignP256(kOpensslKey, kMessage);
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_EQ(platform::VerifyP256(point(kOpensslPublic), kMessage, *mine).value(), true);
}

TEST(Signature, ANewKeySignsAndOnlyItsSignatureOfTheseBytesHolds) {
  std::string pem = platform::GenerateP256Key().value();
  std::string pub = platform::P256PublicPoint(pem).value();
  ASSERT_EQ(pub.size(), platform::kP256PointSize);
  std::string sig = platform::SignP256(pem, kMessage).value();
  EXPECT_EQ(platform::VerifyP256(pub, kMessage, sig).value(), true);
  EXPECT_EQ(platform::VerifyP256(point(kOpensslPublic), kMessage, sig).value(), false);
  std::string changed(kMessage);
  changed[2] ^= 1;
  EXPECT_EQ(platform::VerifyP256(pub, changed, sig).value(), false);

  std::string offCurve = pub;
  offCurve[64] ^= 1;
  auto bad = platform::VerifyP256(offCurve, kMessage, sig);
  EXPECT_TRUE(!bad || !*bad);
  EXPECT_FALSE(platform::SignP256("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                                  kMessage));
}

TEST(Signature, DERIsReadStrictly) {
  std::string good = unhex(kOpensslSigHex);
  std::string raw = platform::SignatureRawFromDER(good).value();
  ASSERT_EQ(raw.size(), 64u);
  EXPECT_EQ(platform::SignatureDERFromRaw(raw), good);
  // Small integers lose their leading zeros and gain one before a high bit.
  std::string small(32, '\0'), high(32, '\x80');
  small[31] = 5;
  EXPECT_EQ(HexEncode(platform::SignatureDERFromRaw(small + high)),
            "3026020105022100" + HexEncode(high));
  EXPECT_EQ(platform::SignatureRawFromDER(platform::SignatureDERFromRaw(small + high)).value(),
            small + high);

  const std::pair<std::string, const char*> malformed[] = {
      {"", "empty"},
      {good.substr(0, good.size() - 1), "cut short"},
      {good + std::string(1, '\0'), "a byte after the sequence"},
      {unhex("3006020100020101"), "zero r"},
      {unhex("300702020001020101"), "a leading zero that is not needed"},
      {unhex("3006020180020101"), "negative r"},
      {unhex("30060201010301ff"), "s is not an integer"},
      {unhex("3081060201010201010000"), "long-form length"},
      {unhex("302502220100" + std::string(64, 'a') + "020101"), "r longer than 32 bytes"},
      {"not a signature at all", "text"},
  };
  for (const auto& [der, what] : malformed) {
    auto got = platform::SignatureRawFromDER(der);
    EXPECT_TRUE(!got && Is(got.error(), platform::ErrSignatureMalformed)) << what;
    auto verified = platform::VerifyP256(point(kOpensslPublic), kMessage, der);
    EXPECT_TRUE(!verified && Is(verified.error(), platform::ErrSignatureMalformed)) << what;
  }
}

TEST(ReleaseKeys, TextFormsAndWhichKeysGuardAURL) {
  std::string other =
      std::string(manifest::kKeyPrefix) + Base64Encode("\x04" + std::string(64, 'k'));
  EXPECT_EQ(manifest::ParseReleaseKeys("").value().size(), 0u);
  EXPECT_EQ(manifest::ParseReleaseKeys(" \n ").value().size(), 0u);
  // Two keys during a change of keys, separated by a comma or white space.
  EXPECT_EQ(manifest::ParseReleaseKeys(std::string(kOpensslPublic) + ", " + other).value().size(),
            2u);
  EXPECT_EQ(manifest::ParseReleaseKeys(std::string(kOpensslPublic) + "\n" + other).value().size(),
            2u);
  for (std::string_view bad :
       {"BJMHSJnUlK855", "ecdsa-p256:", "ecdsa-p256:!!!!", "ecdsa-p256:BAAA", "ed25519:AAAA"})
    EXPECT_FALSE(manifest::ParseReleaseKeys(bad)) << bad;

  EXPECT_EQ(manifest::SignatureURL("https://x.test/client/manifest.json"),
            "https://x.test/client/manifest.json.sig");
  EXPECT_EQ(manifest::SignatureURL("https://x.test/m-dev.json?v=2"),
            "https://x.test/m-dev.json.sig?v=2");

  config::Data d;
  EXPECT_EQ(launch::ReleaseKeysOf(d), manifest::BuildReleaseKey());
  d.Settings.ManifestURL = "https://other.test/manifest.json";
  EXPECT_EQ(launch::ReleaseKeysOf(d), "");  // another server: the build's key is not its
  d.Settings.ManifestKey = " " + other + " ";
  EXPECT_EQ(launch::ReleaseKeysOf(d), other);
  d.Settings = {};
  EXPECT_EQ(launch::ReleaseKeysOf(d, "http://127.0.0.1:1/m.json"), "");
}

manifest::Trust trustAt(std::string now, std::string newest = "") {
  manifest::Trust t;
  t.Keys = {point(kOpensslPublic)};
  t.Newest = std::move(newest);
  t.Now = ParseRFC3339(now).value();
  return t;
}

TEST(ReleaseFreshness, OlderOrExpiredReleasesAreRefused) {
  struct Case {
    const char* generatedAt;
    const char* expires;
    const char* newest;
    std::optional<manifest::Refusal> refused;
  };
  const Case cases[] = {
      {"2030-05-01T10:00:00Z", "", "", std::nullopt},
      {"2030-05-01T10:00:00Z", "", "2030-05-01T10:00:00Z", std::nullopt},  // the same again
      {"2030-05-01T12:00:00+02:00", "", "2030-05-01T10:00:00Z", std::nullopt},
      {"2030-05-01T09:59:59Z", "", "2030-05-01T10:00:00Z", manifest::Refusal::Replayed},
      {"2030-05-01T11:00:00+02:00", "", "2030-05-01T10:00:00Z", manifest::Refusal::Replayed},
      {"2030-05-01T10:00:00Z", "2030-06-01T00:00:00Z", "", std::nullopt},
      {"2030-05-01T10:00:00Z", "2030-05-20T00:00:00Z", "", manifest::Refusal::Expired},
      {"2030-05-01T10:00:00Z", "2030-05-20T12:00:00Z", "", manifest::Refusal::Expired},  // at now
      {"2030-05-01T10:00:00Z", "soon", "", manifest::Refusal::Malformed},
      {"", "", "", manifest::Refusal::Malformed},
  };
  for (const Case& c : cases) {
    manifest::Manifest m;
    m.generatedAt = c.generatedAt;
    m.expires = c.expires;
    Error err = manifest::CheckFresh(m, trustAt("2030-05-20T12:00:00Z", c.newest));
    std::string label = std::string(c.generatedAt) + " " + c.expires + " " + c.newest;
    if (!c.refused) {
      EXPECT_FALSE(err) << label << ": " << err.message();
      continue;
    }
    const auto* r = As<manifest::ReleaseError>(err);
    ASSERT_NE(r, nullptr) << label;
    EXPECT_EQ(r->Reason, *c.refused) << label;
  }
}

TEST(ReleaseFreshness, TheCachedCopyIsOnlyUsedWhenItStillVerifies) {
  std::string doc =
      "{\"schema\":1,\"generatedAt\":\"2030-05-01T10:00:00Z\",\"baseUrl\":\"x/\","
      "\"server\":{\"ip\":\"127.0.0.1\",\"port\":7777}}";
  std::string sig = platform::SignP256(kOpensslKey, doc).value();
  config::Data d;
  d.LastManifest = doc;
  manifest::Trust trust = trustAt("2030-05-20T12:00:00Z", "2030-05-01T10:00:00Z");
  EXPECT_FALSE(launch::CachedRelease(d, trust));  // no signature kept
  d.LastManifestSig = Base64Encode(sig);
  EXPECT_TRUE(launch::CachedRelease(d, trust));
  d.LastManifest[doc.size() - 3] = '8';  // port 7778: one byte changed
  EXPECT_FALSE(launch::CachedRelease(d, trust));
  d.LastManifest = doc;
  trust.Keys = {platform::P256PublicPoint(platform::GenerateP256Key().value()).value()};
  EXPECT_FALSE(launch::CachedRelease(d, trust));             // another server's key
  EXPECT_TRUE(launch::CachedRelease(d, manifest::Trust{}));  // unsigned: as before
}

TEST(ReleaseFaults, EachRefusalHasItsOwnSentenceAndOneKind) {
  std::set<std::string> sentences;
  for (auto why :
       {manifest::Refusal::Unsigned, manifest::Refusal::Malformed, manifest::Refusal::WrongKey,
        manifest::Refusal::Replayed, manifest::Refusal::Expired}) {
    Error err = Errorf("manifest: %w", MakeError(manifest::ReleaseError{why, "x"}));
    app::Fault f = app::faultOf(err);
    EXPECT_EQ(app::WireName(f.Kind), "release-refused");
    EXPECT_EQ(f.Detail, err.message());
    EXPECT_TRUE(sentences.insert(f.Error).second) << f.Error;
  }
}

}  // namespace
}  // namespace hm
