#include "app/faults.h"

#include <functional>

#include "app/app.h"
#include "auth/auth.h"
#include "base/context.h"
#include "base/format.h"
#include "base/strings.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "launch/launch.h"
#include "manifest/manifest.h"
#include "manifest/signature.h"
#include "skse/skse.h"

namespace hm::app {
namespace {

// One row of the table: the first row whose test matches gives the fault.
struct Row {
  std::function<bool(const Error&)> matches;
  std::function<std::string(const Error&)> message;
  std::string_view kind;
  bool keepsDetail = true;
};

Row isRow(const Error& sentinel, std::string message, std::string_view kind) {
  return {[sentinel](const Error& err) { return Is(err, sentinel); },
          [message = std::move(message)](const Error&) { return message; }, kind};
}

template <class T>
Row asRow(std::function<std::string(const T&)> message, std::string_view kind) {
  return {[](const Error& err) { return As<T>(err) != nullptr; },
          [message = std::move(message)](const Error& err) { return message(*As<T>(err)); }, kind};
}

std::string versionMessage(const launch::VersionError& v) {
  return Sprintf("Your Skyrim is %s. Hollowmarch needs %s.", v.Have, Join(v.Supported, ", "));
}

std::string spaceMessage(const launch::SpaceError& s) {
  return Sprintf("Not enough space in %s — about %s is needed and %s is free.", s.Dir,
                 launch::SpaceAmount(s.Need), launch::SpaceAmount(s.Free));
}

std::string blockedMessage(const launch::BlockedModsError& b) {
  std::vector<std::string> rels;
  for (const auto& f : b.Found) rels.push_back(f.Rel);
  return "This server does not allow " + Join(rels, ", ") + ".";
}

// Each refusal of a signed release in the player's words; nothing was
// changed on the PC in any of them.
std::string releaseMessage(const manifest::ReleaseError& r) {
  switch (r.Reason) {
    case manifest::Refusal::Unsigned:
      return "This server's release isn't signed, so the launcher didn't use it. Nothing on your "
             "PC was changed. Try again later, or tell the server's admins.";
    case manifest::Refusal::Malformed:
      return "This server's release has a damaged signature, so the launcher didn't use it. "
             "Nothing on your PC was changed. Try again later, or tell the server's admins.";
    case manifest::Refusal::WrongKey:
      return "This server's release isn't signed with its operator's key, so the launcher "
             "refused it: someone may have changed it on the web host. Nothing on your PC was "
             "changed. Tell the server's admins.";
    case manifest::Refusal::Replayed:
      return "This release is older than one you already have: the server may be replaying an "
             "old release. Nothing on your PC was changed.";
    case manifest::Refusal::Expired:
      return "This release has expired and the server hasn't published a newer one, so the "
             "launcher won't use it. Nothing on your PC was changed. Tell the server's admins.";
  }
  return r.Error();
}

std::string bannedMessage(const Error& err) {
  std::string reason = auth::BanReason(err);
  std::string message = "This account is banned.";
  return reason.empty() ? message : message + " Reason: " + reason;
}

std::string weakPasswordMessage(const Error& err) {
  std::string own = auth::Message(err);
  return own.empty() ? "Pick a longer password." : own;
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<Row> t;
    t.push_back(isRow(ErrBusy, "The launcher is already working on that.", "busy"));
    t.back().keepsDetail = false;
    t.push_back({[](const Error& e) { return Is(e, Canceled) || Is(e, ErrCancelled); },
                 [](const Error&) { return std::string(); }, "cancelled", false});
    t.push_back(isRow(DeadlineExceeded, "That took too long. Check your connection and try again.",
                      "offline"));
    t.push_back(asRow<launch::VersionError>(versionMessage, "unsupported-version"));
    t.push_back(asRow<launch::SpaceError>(spaceMessage, "no-space"));
    t.push_back(isRow(fetch::ErrNoSpace,
                      "Your drive ran out of space part-way through the update. Free some space "
                      "and press Play again.",
                      "no-space"));
    t.push_back(isRow(fetch::ErrFileInUse,
                      "A file the update needs is open in another program. Close Skyrim, and let "
                      "your antivirus finish scanning, then press Play again.",
                      "file-locked"));
    t.push_back(asRow<manifest::SchemaError>(
        [](const manifest::SchemaError&) {
          return std::string("This launcher is out of date. Update it to keep playing.");
        },
        "launcher-outdated"));
    t.push_back(asRow<manifest::ReleaseError>(releaseMessage, "release-refused"));
    t.push_back(asRow<launch::OfflineError>(
        [](const launch::OfflineError&) {
          return std::string("Can't reach ") + kWebDomain +
                 ", and there's nothing installed yet to play. Check your internet connection, "
                 "then choose Try again.";
        },
        "no-network"));
    t.push_back(isRow(game::ErrNotWritable,
                      "Windows is blocking the launcher from changing files in your Skyrim folder.",
                      "not-writable"));
    t.push_back(isRow(game::ErrGameNotFound,
                      "The launcher couldn't find Skyrim Special Edition on this PC.",
                      "game-not-found"));
    t.push_back(isRow(skse::ErrWrongBuild,
                      "That archive is the SKSE build for a different Skyrim version.",
                      "skse-wrong-build"));
    t.push_back(isRow(auth::ErrLoginRequired, "Log in to play.", "login-required"));
    t.push_back(
        isRow(auth::ErrBadCredentials, "That email and password don't match.", "bad-credentials"));
    t.push_back(isRow(auth::ErrCaptcha, "That code didn't match — here's a new one.", "captcha"));
    t.push_back(
        isRow(auth::ErrRateLimited, "Too many attempts. Try again shortly.", "rate-limited"));
    t.push_back(isRow(auth::ErrAccountsDisabled,
                      "Accounts aren't enabled yet — you're playing with a player ID on this PC.",
                      "accounts-disabled"));
    t.push_back({[](const Error& e) { return Is(e, auth::ErrBanned); }, bannedMessage, "banned"});
    t.push_back(isRow(auth::ErrUnavailable,
                      "Hollowmarch is having a moment. Try again in a minute.", "unavailable"));
    t.push_back(isRow(auth::ErrOffline,
                      "Can't reach Hollowmarch. Check your connection and try again.", "offline"));
    t.push_back(isRow(auth::ErrEmailTaken, "That email already has an account.", "email-taken"));
    t.push_back(isRow(auth::ErrNameTaken, "That display name is taken.", "name-taken"));
    t.push_back({[](const Error& e) { return Is(e, auth::ErrWeakPassword); }, weakPasswordMessage,
                 "weak-password"});
    t.push_back(asRow<launch::BlockedModsError>(blockedMessage, "blocked-mods"));
    t.push_back(isRow(auth::ErrCharacterLimit,
                      "You already have the most characters an account can hold. Delete one to "
                      "make room.",
                      "character-limit"));
    return t;
  }();
  return table;
}

}  // namespace

Fault faultOf(const Error& err) {
  if (!err) return {};
  std::string text = err.message();
  for (const Row& row : rows()) {
    if (!row.matches(err)) continue;
    return {row.message(err), row.keepsDetail ? text : "", std::string(row.kind)};
  }
  // The account service's own wording, when the chain carries one.
  std::string own = auth::Message(err);
  return {own.empty() ? text : own, text, "internal"};
}

}  // namespace hm::app
