// The pipeline's typed errors, the records it returns and the deny-all prompter.
#include "base/format.h"
#include "base/strings.h"
#include "base/vocab.h"
#include "launch/launch.h"
#include "progress/progress.h"

namespace hm::launch {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

}  // namespace

// Division rounds down and the units are powers of 1024: 1572864 bytes read "1 MB", 1536 read "1
// KB" and 1023 read "1023 B".
std::string SpaceAmount(int64_t bytes) {
  if (bytes >= kMiB) return Sprintf("%d MB", bytes / kMiB);
  if (bytes >= kKiB) return Sprintf("%d KB", bytes / kKiB);
  return Sprintf("%d B", bytes);
}

std::string VersionError::Error() const {
  return Sprintf("your Skyrim is version %s; Hollowmarch supports %s", Have, Join(Supported, ", "));
}

std::string OfflineError::Error() const {
  return Sprintf("cannot reach %s and no client is installed yet: %v", URL, Err);
}

std::string SpaceError::Error() const {
  return Sprintf("not enough free space in %s: need about %s, %s free", Dir, SpaceAmount(Need),
                 SpaceAmount(Free));
}

// Names every blocked file in one message, in the order of Found, so the player can remove them in
// one go.
std::string BlockedModsError::Error() const {
  std::vector<std::string> rels;
  for (const auto& f : Found) rels.push_back(f.Rel);
  return "this server does not allow: " + Join(rels, ", ");
}

std::string_view WireName(IdentityMode mode) {
  static constexpr vocab::Name<IdentityMode> kModes[] = {
      {IdentityMode::None, ""}, {IdentityMode::Account, "account"}, {IdentityMode::Local, "local"}};
  // Stops the build when the rows no longer follow the enum's order. A mode added after Local
  // needs a row above and has to take Local's place in this check.
  static_assert(vocab::InEnumOrder(kModes, IdentityMode::Local));
  return vocab::WireOf(kModes, mode);
}

void EncodeJSON(json::Writer& w, const Identity& id) {
  // None has an empty wire name, so an identity without a mode is written without that field.
  w.BeginObject().FieldOmitEmpty("mode", WireName(id.Mode));
  w.FieldOmitEmpty("profileId", id.ProfileID).FieldOmitEmpty("accountId", id.AccountID);
  w.FieldOmitEmpty("displayName", id.DisplayName).EndObject();
}

void EncodeJSON(json::Writer& w, const Result& r) {
  // Unlike in Identity, these fields are written even when empty or false, so a reader always
  // finds the same set of keys.
  w.BeginObject().Field("manifestUrl", r.ManifestURL).Field("gameDir", r.GameDir);
  w.Field("gameVersion", r.GameVersion).Field("supported", r.Supported);
  w.Field("offline", r.Offline).Field("changed", r.Changed).Field("restarting", r.Restarting);
  w.Field("identity", r.Identity).Field("launched", r.Launched).EndObject();
}

hm::Result<std::string> DenyPrompter::GameDir(const Context&, const std::vector<game::Install>&,
                                              const std::vector<std::string>&) {
  // With nobody to ask, the candidates and searched folders are ignored and the answer is the
  // plain "not found" error.
  return game::ErrGameNotFound;
}

Error DenyPrompter::SKSEManualDownload(const Context&, const std::string&, const std::string&) {
  return NewError("SKSE is missing and cannot be downloaded without a front end");
}

Error DenyPrompter::UnsupportedVersion(const Context&, const VersionError& v) {
  // The refusal is the VersionError itself, so its text with the found and supported versions
  // reaches the caller.
  return MakeError(v);
}

hm::Result<bool> DenyPrompter::SKSEConfirmArchive(const Context&, const std::string&,
                                                  const std::string&,
                                                  const skse::Candidate& found) {
  // An error rather than false: a bare "no" would not tell the user which file was found or how to
  // install it by hand.
  return Errorf(
      "%s may be SKSE64, but the server names no digest to check it against and there "
      "is no front end to ask; if you downloaded it yourself, install it with "
      "\"hollowmarch-cli skse install\"",
      found.Path);
}

hm::Result<std::optional<selfupdate::Update>> Updater::Check(const manifest::Launcher& block,
                                                             const std::string& current) {
  auto update = TRY(selfupdate::CheckBlock(block.version, block.url, block.sha256, current));
  // CheckBlock is not given the size, so it is filled in from the manifest block here. An empty
  // result means there is nothing to update to and passes through.
  if (update) update->Size = block.size;
  return update;
}

std::string Updater::OwnDigest() {
  // A failure to hash the running program becomes an empty string, so callers must read "" as
  // unknown, not as a digest.
  return selfupdate::SelfSHA().value_or("");
}

Error Updater::Apply(const Context& ctx, const selfupdate::Update& update,
                     progress::Reporter* reporter) {
  return selfupdate::Apply(ctx, update, reporter, {"--updated"});
}

}  // namespace hm::launch
