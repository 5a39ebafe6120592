#include "app/faults.h"

#include <algorithm>
#include <functional>

#include "app/app.h"
#include "auth/auth.h"
#include "base/context.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/vocab.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "launch/launch.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "netdiag/netdiag.h"
#include "skse/skse.h"

namespace hm::app {
namespace {

struct KindRow {
  FaultKind value;
  std::string_view wire;
  // What the player reads; a format where the error gives the particulars.
  std::string_view sentence;
};

// One row per kind, in the enum's order.
constexpr KindRow kKinds[] = {
    {FaultKind::None, "", ""},
    {FaultKind::Busy, "busy", "The launcher is already working on that."},
    {FaultKind::NotWaitingForSKSE, "busy", "The launcher isn't waiting for SKSE right now."},
    {FaultKind::UpdatesNotChecked, "busy",
     "The launcher hasn't checked for updates yet. Try again in a moment."},
    {FaultKind::GameNotChecked, "busy", "The launcher hasn't checked your game folder yet."},
    {FaultKind::Cancelled, "cancelled", ""},
    {FaultKind::TimedOut, "offline", "That took too long. Check your connection and try again."},
    {FaultKind::ServiceOffline, "offline",
     "Can't reach Hollowmarch. Check your connection and try again."},
    // Not a failure: there is nothing to show yet.
    {FaultKind::NoManifestYet, "offline", ""},
    {FaultKind::UnsupportedVersion, "unsupported-version",
     "Your Skyrim is %s. Hollowmarch needs %s."},
    {FaultKind::NoSpace, "no-space", "Not enough space in %s — about %s is needed and %s is free."},
    {FaultKind::RanOutOfSpace, "no-space",
     "Your drive ran out of space part-way through the update. Free some space and press Play "
     "again."},
    {FaultKind::FileLocked, "file-locked",
     "A file the update needs is open in another program. Close Skyrim, and let your antivirus "
     "finish scanning, then press Play again."},
    {FaultKind::CannotMoveAside, "file-locked",
     "Could not move that file aside. Close Skyrim and any mod manager, then try again."},
    {FaultKind::LauncherOutdated, "launcher-outdated",
     "This launcher is out of date. Update it to keep playing."},
    // Nothing on the PC changed in any of these.
    {FaultKind::ReleaseUnsigned, "release-refused",
     "This server's release isn't signed, so the launcher didn't use it. Nothing on your PC was "
     "changed. Try again later, or tell the server's admins."},
    {FaultKind::ReleaseMalformed, "release-refused",
     "This server's release has a damaged signature, so the launcher didn't use it. Nothing on "
     "your PC was changed. Try again later, or tell the server's admins."},
    {FaultKind::ReleaseWrongKey, "release-refused",
     "This server's release isn't signed with its operator's key, so the launcher refused it: "
     "someone may have changed it on the web host. Nothing on your PC was changed. Tell the "
     "server's admins."},
    {FaultKind::ReleaseReplayed, "release-refused",
     "This release is older than one you already have: the server may be replaying an old "
     "release. Nothing on your PC was changed."},
    {FaultKind::ReleaseExpired, "release-refused",
     "This release has expired and the server hasn't published a newer one, so the launcher "
     "won't use it. Nothing on your PC was changed. Tell the server's admins."},
    {FaultKind::NoNetwork, "no-network",
     "Can't reach %s, and there's nothing installed yet to play. Check your internet connection, "
     "then choose Try again."},
    {FaultKind::NotWritable, "not-writable",
     "Windows is blocking the launcher from changing files in your Skyrim folder."},
    {FaultKind::RestartRefused, "not-writable",
     "Windows didn't allow the restart. Choose Yes on the Windows prompt, or move Skyrim out of "
     "Program Files."},
    {FaultKind::GameNotFound, "game-not-found",
     "The launcher couldn't find Skyrim Special Edition on this PC."},
    {FaultKind::NoFolderChosen, "game-not-found", "No folder was chosen."},
    {FaultKind::NotAGameFolder, "game-not-found", "SkyrimSE.exe isn't in that folder."},
    {FaultKind::GameFolderUnknown, "game-not-found", "The Skyrim folder hasn't been found yet."},
    {FaultKind::NoProtonPrefix, "no-proton-prefix",
     "Start Skyrim Special Edition once from Steam, then come back."},
    {FaultKind::SKSEWrongBuild, "skse-wrong-build",
     "That archive is the SKSE build for a different Skyrim version."},
    {FaultKind::LoginRequired, "login-required", "Log in to play."},
    {FaultKind::LoginToManage, "login-required", "Sign in to manage characters."},
    {FaultKind::BadCredentials, "bad-credentials", "That email and password don't match."},
    {FaultKind::Captcha, "captcha", "That code didn't match — here's a new one."},
    {FaultKind::CaptchaTooHard, "captcha",
     "The sign-in check asked for more work than this PC can do in time. Try again in a few "
     "minutes."},
    {FaultKind::RateLimited, "rate-limited", "Too many attempts. Try again shortly."},
    {FaultKind::AccountsDisabled, "accounts-disabled",
     "Accounts aren't enabled yet — you're playing with a player ID on this PC."},
    {FaultKind::Banned, "banned", "This account is banned."},
    {FaultKind::Unavailable, "unavailable",
     "Hollowmarch is having a moment. Try again in a minute."},
    {FaultKind::EmailTaken, "email-taken", "That email already has an account."},
    {FaultKind::NameTaken, "name-taken", "That display name is taken."},
    {FaultKind::WeakPassword, "weak-password", "Pick a longer password."},
    {FaultKind::BlockedMods, "blocked-mods", "This server does not allow %s."},
    {FaultKind::CharacterLimit, "character-limit",
     "You already have the most characters an account can hold. Delete one to make room."},
    {FaultKind::NoFolderPicker, "no-picker",
     "This window can't open a folder picker. Type or paste the game folder's path instead."},
    {FaultKind::NoFilePicker, "no-picker",
     "This window can't open a file picker. Put the SKSE archive in your Downloads folder; the "
     "launcher picks it up from there."},
    // The error's own text, or the account service's wording.
    {FaultKind::Internal, "internal", ""},
    {FaultKind::Panic, "internal", "Something went wrong inside the launcher."},
    {FaultKind::NotACharacter, "internal", "That is not a valid character."},
    {FaultKind::NotAPlayerID, "internal", "That is not a valid player ID."},
    {FaultKind::CharacterNotOnRealm, "internal", "That character is not on this realm."},
    {FaultKind::LinkNotOpenable, "internal", "That link can't be opened."},
};
static_assert(vocab::InEnumOrder(kKinds, FaultKind::LinkNotOpenable));

std::string_view sentence(FaultKind kind) {
  return vocab::RowOf(kKinds, kind).sentence;
}

// One row of the error table: the first row whose test matches gives the
// fault; message, when set, fills in or replaces the kind's sentence.
struct Row {
  std::function<bool(const Error&)> matches;
  FaultKind kind;
  std::function<std::string(const Error&)> message;
  bool keepsDetail = true;
  // When set, the kind depends on the error (one row, several sentences).
  std::function<FaultKind(const Error&)> kindOf;
};

Row isRow(const Error& sentinel, FaultKind kind) {
  return {[sentinel](const Error& err) { return Is(err, sentinel); }, kind, nullptr};
}

template <class T>
Row asRow(FaultKind kind, std::function<std::string(const T&)> message = nullptr) {
  Row row{[](const Error& err) { return As<T>(err) != nullptr; }, kind, nullptr};
  if (message) row.message = [message](const Error& err) { return message(*As<T>(err)); };
  return row;
}

std::string versionMessage(const launch::VersionError& v) {
  return Sprintf(sentence(FaultKind::UnsupportedVersion), v.Have, Join(v.Supported, ", "));
}

std::string spaceMessage(const launch::SpaceError& s) {
  return Sprintf(sentence(FaultKind::NoSpace), s.Dir, launch::SpaceAmount(s.Need),
                 launch::SpaceAmount(s.Free));
}

std::string offlineMessage(const launch::OfflineError&) {
  return Sprintf(sentence(FaultKind::NoNetwork), kWebDomain);
}

std::string blockedMessage(const launch::BlockedModsError& b) {
  std::vector<std::string> rels;
  for (const auto& f : b.Found) rels.push_back(f.Rel);
  return Sprintf(sentence(FaultKind::BlockedMods), Join(rels, ", "));
}

// A refused release: its kind is its reason's.
Row releaseRow() {
  Row row{[](const Error& err) { return As<manifest::ReleaseError>(err) != nullptr; },
          FaultKind::ReleaseUnsigned, nullptr};
  row.kindOf = [](const Error& err) {
    switch (As<manifest::ReleaseError>(err)->Reason) {
      case manifest::Refusal::Unsigned:
        return FaultKind::ReleaseUnsigned;
      case manifest::Refusal::Malformed:
        return FaultKind::ReleaseMalformed;
      case manifest::Refusal::WrongKey:
        return FaultKind::ReleaseWrongKey;
      case manifest::Refusal::Replayed:
        return FaultKind::ReleaseReplayed;
      case manifest::Refusal::Expired:
        return FaultKind::ReleaseExpired;
    }
    return FaultKind::ReleaseUnsigned;
  };
  return row;
}

std::string bannedMessage(const Error& err) {
  std::string reason = auth::BanReason(err);
  std::string message(sentence(FaultKind::Banned));
  return reason.empty() ? message : message + " Reason: " + reason;
}

std::string weakPasswordMessage(const Error& err) {
  std::string own = auth::Message(err);
  return own.empty() ? std::string(sentence(FaultKind::WeakPassword)) : own;
}

const std::vector<Row>& rows() {
  using enum FaultKind;
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    t.push_back(isRow(ErrBusy, Busy));
    t.back().keepsDetail = false;
    t.push_back({[](const Error& e) { return Is(e, Canceled) || Is(e, ErrCancelled); }, Cancelled,
                 nullptr, false});
    t.push_back(isRow(DeadlineExceeded, TimedOut));
    t.push_back(asRow<launch::VersionError>(UnsupportedVersion, versionMessage));
    t.push_back(asRow<launch::SpaceError>(NoSpace, spaceMessage));
    t.push_back(isRow(fetch::ErrNoSpace, RanOutOfSpace));
    t.push_back(isRow(fetch::ErrFileInUse, FileLocked));
    t.push_back(asRow<manifest::SchemaError>(LauncherOutdated));
    t.push_back(releaseRow());
    t.push_back(asRow<launch::OfflineError>(NoNetwork, offlineMessage));
    t.push_back(isRow(game::ErrNotWritable, NotWritable));
    t.push_back(isRow(game::ErrGameNotFound, GameNotFound));
    t.push_back(isRow(game::ErrNoProtonPrefix, NoProtonPrefix));
    t.push_back(isRow(skse::ErrWrongBuild, SKSEWrongBuild));
    t.push_back(isRow(auth::ErrLoginRequired, LoginRequired));
    t.push_back(isRow(auth::ErrBadCredentials, BadCredentials));
    t.push_back(isRow(auth::ErrCaptcha, Captcha));
    t.push_back(isRow(auth::ErrCaptchaGaveUp, CaptchaTooHard));
    t.push_back(isRow(auth::ErrRateLimited, RateLimited));
    t.push_back(isRow(auth::ErrAccountsDisabled, AccountsDisabled));
    t.push_back({[](const Error& e) { return Is(e, auth::ErrBanned); }, Banned, bannedMessage});
    t.push_back(isRow(auth::ErrUnavailable, Unavailable));
    t.push_back(isRow(auth::ErrOffline, ServiceOffline));
    t.push_back(isRow(auth::ErrEmailTaken, EmailTaken));
    t.push_back(isRow(auth::ErrNameTaken, NameTaken));
    t.push_back({[](const Error& e) { return Is(e, auth::ErrWeakPassword); }, WeakPassword,
                 weakPasswordMessage});
    t.push_back(asRow<launch::BlockedModsError>(BlockedMods, blockedMessage));
    t.push_back(isRow(auth::ErrCharacterLimit, CharacterLimit));
    return t;
  }();
  return table;
}

}  // namespace

std::string_view WireName(FaultKind kind) {
  return vocab::WireOf(kKinds, kind);
}

std::vector<std::string_view> FaultWireNames() {
  std::vector<std::string_view> names;
  for (const KindRow& row : kKinds) {
    if (!row.wire.empty() && std::find(names.begin(), names.end(), row.wire) == names.end())
      names.push_back(row.wire);
  }
  return names;
}

Fault Fault::Of(FaultKind kind, std::string detail) {
  return {std::string(sentence(kind)), std::move(detail), kind};
}

Fault faultOf(const Error& err) {
  if (!err) return {};
  std::string text = err.message();
  for (const Row& row : rows()) {
    if (!row.matches(err)) continue;
    Fault f = Fault::Of(row.kindOf ? row.kindOf(err) : row.kind, row.keepsDetail ? text : "");
    if (row.message) f.Error = row.message(err);
    if (f.Failed()) f.Hint = netdiag::HintOf(err);
    return f;
  }
  // The account service's own wording, when the chain carries one.
  std::string own = auth::Message(err);
  return {own.empty() ? text : own, text, FaultKind::Internal, netdiag::HintOf(err)};
}

Error App::diagnosed(const Context& ctx, Error err) {
  err = netdiag::WithDiagnosis(ctx, std::move(err));
  if (const auto* d = As<netdiag::DiagnosedError>(err)) logf("%s", d->diagnosis.detail);
  return err;
}

Fault App::networkFault(const Error& err) {
  return faultOf(diagnosed(life_, err));
}

}  // namespace hm::app
