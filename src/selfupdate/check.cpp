// Whether the manifest's launcher build should replace the running one.
#include "base/format.h"
#include "base/strings.h"
#include "config/config.h"
#include "manifest/manifest.h"
#include "platform/http.h"
#include "platform/process.h"
#include "selfupdate/paths.h"
#include "selfupdate/selfupdate.h"

namespace hm::selfupdate {

std::optional<Update> decide(const std::string& version, const std::string& url,
                             const std::string& sha256, const std::string& current,
                             const std::string& own) {
  if (url.empty() || version.empty()) return std::nullopt;
  // When the own digest is known, versions are not compared: a build with a lower version but
  // another digest still counts as an update, so an operator can go back to an earlier build.
  bool newer = own.empty() ? manifest::VersionLess(current, version) : !EqualFold(own, sha256);
  if (!newer) return std::nullopt;
  return Update{.Version = version, .URL = url, .SHA256 = sha256};
}

Result<std::optional<Update>> CheckBlock(const std::string& version, const std::string& url,
                                         const std::string& sha256, const std::string& current) {
  // No update offered is not an error, so this comes before the checks that refuse.
  if (url.empty() || version.empty()) return std::optional<Update>();
  std::string exe = TRY(platform::ExecutablePath());
  // Only a launcher running as a Windows executable ever replaces itself.
  if (!HasSuffix(ToLower(exe), ".exe")) return std::optional<Update>();
  if (!validDigest(sha256))
    return Errorf("launcher update %s has no sha256; refusing to replace the executable", version);
  if (!platform::SecureOrLoopback(url))
    return Errorf(
        "launcher update %s comes from %q, not an https address; refusing to replace "
        "the executable",
        version, url);
  // If the running executable cannot be hashed, the empty own digest makes decide fall back to
  // comparing versions.
  return decide(version, url, sha256, current, SelfSHA().value_or(""));
}

void Reconcile(config::Config* cfg, const std::string& current) {
  if (cfg == nullptr) return;
  std::string target = cfg->Read([](const config::Data& d) { return d.SelfUpdate.Target; });
  if (target.empty()) return;
  // A target is either a digest or, failing that form, a version. A digest must match the running
  // build; if that cannot be hashed, the record stays.
  if (validDigest(target)) {
    auto own = SelfSHA();
    if (!own || !EqualFold(*own, target)) return;
  } else if (manifest::VersionLess(current, target)) {
    return;
  }
  cfg->Update([](config::Data& d) { d.SelfUpdate = {}; });
  cfg->SaveOrLog();
}

}  // namespace hm::selfupdate
