// The error-to-fault table: every row, in order, through the wrappings that the
// layers below add.
#include <gtest/gtest.h>

#include "account/error.h"
#include "account/pow.h"
#include "app/faults.h"
#include "auth/auth.h"
#include "base/context.h"
#include "base/format.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "launch/launch.h"
#include "manifest/manifest.h"
#include "skse/skse.h"

namespace hm::app {
namespace {

// An account failure as the auth layer hands it on: mapped to its sentinel.
Error accountFailure(account::Kind kind, std::string message) {
  // The operation is fixed as "login" even for rows such as a taken email or the character limit,
  // so those rows are told apart by kind and message alone. Passing through mapErr matters:
  // faultOf then gets the error in the form auth gives it, not the raw account error.
  return auth::mapErr(account::Fail("login", kind, std::move(message)));
}

// The solver's own failure for a demand of this difficulty within limit.
Error powFailure(int difficulty, Duration limit) {
  // Runs the real solver instead of building its error by hand, so a row using it takes as long as
  // the solver does, bounded by the limit. The row with a 100 millisecond limit also depends on
  // the solver not finishing kMaxDifficultyWorked in that time.
  account::Challenge c;
  c.Token = "t";
  c.Difficulty = difficulty;
  auto [ctx, cancel] = WithTimeout(Background(), limit);
  auto r = account::SolvePoW(ctx, std::nullopt, c);
  cancel();
  // r.error() may be read only on failure, so an unexpected solution is turned into a plain error
  // instead.
  return auth::mapErr(r ? NewError("solved") : r.error());
}

// Built field by field because the reason travels in Ban, which accountFailure has no parameter
// for. Ban is set even when the reason is empty, so the row without a reason covers a ban record
// with blank text, not a missing record.
Error banned(std::string reason) {
  account::AccountError e;
  e.Op = "login";
  e.Kind = account::Kind::AccountBanned;
  e.Message = "account banned";
  e.Ban = account::BanInfo{.Reason = std::move(reason)};
  return auth::mapErr(MakeError(std::move(e)));
}

// The same relative name fills both the manifest entry and Rel, while Path gets a "/g/" prefix.
// The blocked-mods row expects "Data/x.esp" in its message, so a full path leaking into the text
// would fail it.
modguard::Found found(std::string rel) {
  return {.Entry = {.file = rel, .severity = "block"}, .Rel = rel, .Path = "/g/" + rel};
}

// One row of the table: the error to translate and the exact text expected for each part of the
// fault. The kind is held as its wire name, so changing that name fails the row too.
struct Case {
  const char* name;
  Error err;
  std::string message;
  std::string kind;
  // Expected detail; "=" means the error's own text.
  std::string detail = "=";
};

TEST(FaultOf, EveryRowInOrder) {
  // Shared by the plain deadline row and the offline row that wraps it, to show that both come out
  // with the same message and kind.
  const Error wrappedDeadline = Errorf("manifest: %w", DeadlineExceeded);
  const Error lockedTwice = Errorf("Data/Platform/Plugins/client.js: %w",
                                   Errorf("replace C:\\g\\client.js: %w", fetch::ErrFileInUse));
  // The errors are built here, before the loop, so the solver rows do their work at this point.
  // Sizes in the space rows are cut down, not rounded: 5,000,000,000 bytes is 4768.37 units of
  // 1,048,576 and reads 4768 MB, while 1,048,575 bytes is one short of a megabyte and reads 1023
  // KB. Text from the service or a ban is expected without its outer spaces, and when it is empty
  // the fixed sentence stands alone. The last two rows match nothing specific and fall back to the
  // error's wording with kind "internal".
  const Case cases[] = {
      {"busy, wrapped", Errorf("preflight: %w", ErrBusy),
       "The launcher is already working on that.", "busy", ""},
      {"cancelled context", Errorf("job: %w", Canceled), "", "cancelled", ""},
      {"cancelled prompt", ErrCancelled, "", "cancelled", ""},
      {"deadline", wrappedDeadline, "That took too long. Check your connection and try again.",
       "offline"},
      {"offline error over a deadline",
       MakeError(launch::OfflineError{"https://h/m.json", wrappedDeadline}),
       "That took too long. Check your connection and try again.", "offline"},
      {"version",
       Errorf("game: %w",
              MakeError(launch::VersionError{"1.5.97.0", {"1.6.1170.0", "1.6.640.0"}, ""})),
       "Your Skyrim is 1.5.97.0. Hollowmarch needs 1.6.1170.0, 1.6.640.0.", "unsupported-version"},
      {"space", MakeError(launch::SpaceError{"D:\\Games\\Skyrim", 5'000'000'000, 1'000'000'000}),
       "Not enough space in D:\\Games\\Skyrim — about 4768 MB is needed and 953 MB is free.",
       "no-space"},
      {"space under a megabyte", MakeError(launch::SpaceError{"/g", 1'048'575, 1023}),
       "Not enough space in /g — about 1023 KB is needed and 1023 B is free.", "no-space"},
      {"a megabyte, nothing free", MakeError(launch::SpaceError{"/g", 1'048'576, 0}),
       "Not enough space in /g — about 1 MB is needed and 0 B is free.", "no-space"},
      {"disk full part-way", Errorf("a.dll: %w", fetch::ErrNoSpace),
       "Your drive ran out of space part-way through the update. Free some space and press Play "
       "again.",
       "no-space"},
      {"locked file, wrapped twice", lockedTwice,
       "A file the update needs is open in another program. Close Skyrim, and let your antivirus "
       "finish scanning, then press Play again.",
       "file-locked"},
      {"schema too new", Errorf("manifest: %w", MakeError(manifest::SchemaError{.Have = 2})),
       "This launcher is out of date. Update it to keep playing.", "launcher-outdated"},
      {"offline without a client",
       MakeError(launch::OfflineError{"https://h/m.json", NewError("connection refused")}),
       "Can't reach hollowmarch.net, and there's nothing installed yet to play. Check your "
       "internet connection, then choose Try again.",
       "no-network"},
      {"not writable", Errorf("cannot write to C:\\g: %w", game::ErrNotWritable),
       "Windows is blocking the launcher from changing files in your Skyrim folder.",
       "not-writable"},
      {"game not found", game::ErrGameNotFound,
       "The launcher couldn't find Skyrim Special Edition on this PC.", "game-not-found"},
      {"no Proton prefix yet",
       Errorf("no Proton prefix in /lib/steamapps/compatdata/489830: %w", game::ErrNoProtonPrefix),
       "Start Skyrim Special Edition once from Steam, then come back.", "no-proton-prefix"},
      {"wrong SKSE build", Errorf("skse: %w", skse::ErrWrongBuild),
       "That archive is the SKSE build for a different Skyrim version.", "skse-wrong-build"},
      {"login required", auth::ErrLoginRequired, "Log in to play.", "login-required"},
      {"bad credentials",
       accountFailure(account::Kind::InvalidCredentials, "incorrect email or password"),
       "That email and password don't match.", "bad-credentials"},
      {"captcha", accountFailure(account::Kind::CaptchaFailed, ""),
       "That code didn't match — here's a new one.", "captcha"},
      // Once "That took too long. Check your connection" (offline).
      {"absurd proof of work", powFailure(60, std::chrono::seconds(60)),
       "The sign-in check asked for more work than this PC can do in time. Try again in a few "
       "minutes.",
       "captcha"},
      {"proof of work out of time",
       powFailure(account::kMaxDifficultyWorked, std::chrono::milliseconds(100)),
       "The sign-in check asked for more work than this PC can do in time. Try again in a few "
       "minutes.",
       "captcha"},
      {"rate limited", accountFailure(account::Kind::RateLimited, ""),
       "Too many attempts. Try again shortly.", "rate-limited"},
      {"accounts disabled", auth::ErrAccountsDisabled,
       "Accounts aren't enabled yet — you're playing with a player ID on this PC.",
       "accounts-disabled"},
      {"banned without a reason", banned(""), "This account is banned.", "banned"},
      {"banned with a reason", banned("  griefing  "), "This account is banned. Reason: griefing",
       "banned"},
      {"unavailable", accountFailure(account::Kind::ServerError, ""),
       "Hollowmarch is having a moment. Try again in a minute.", "unavailable"},
      {"service offline", accountFailure(account::Kind::Transport, ""),
       "Can't reach Hollowmarch. Check your connection and try again.", "offline"},
      {"email taken", accountFailure(account::Kind::EmailTaken, ""),
       "That email already has an account.", "email-taken"},
      {"name taken", accountFailure(account::Kind::DisplayNameTaken, ""),
       "That display name is taken.", "name-taken"},
      {"weak password, service wording",
       accountFailure(account::Kind::WeakPassword, " Use at least 12 characters. "),
       "Use at least 12 characters.", "weak-password"},
      {"weak password, no wording", accountFailure(account::Kind::WeakPassword, ""),
       "Pick a longer password.", "weak-password"},
      {"blocked mods",
       MakeError(
           launch::BlockedModsError{{found("Data/SKSE/Plugins/cheat.dll"), found("Data/x.esp")}}),
       "This server does not allow Data/SKSE/Plugins/cheat.dll, Data/x.esp.", "blocked-mods"},
      {"character limit", accountFailure(account::Kind::CharacterLimit, ""),
       "You already have the most characters an account can hold. Delete one to make room.",
       "character-limit"},
      {"no row, service wording",
       Errorf("characters: %w",
              account::Fail("characters", account::Kind::NotFound, "no such realm")),
       "no such realm", "internal"},
      {"no row at all", NewError("disk on fire"), "disk on fire", "internal"},
  };
  // The checks are EXPECTs, so one failing row doesn't hide the rows after it, and the trace names
  // the row at fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fault f = faultOf(c.err);
    EXPECT_EQ(f.Error, c.message);
    EXPECT_EQ(WireName(f.Kind), c.kind);
    // An empty expected detail is a real demand, not a skipped check: the busy and cancelled rows
    // must carry no detail.
    EXPECT_EQ(f.Detail, c.detail == "=" ? c.err.message() : c.detail);
  }
  // An empty error must give the kind whose wire name is empty, not the "internal" fallback.
  EXPECT_EQ(WireName(faultOf(Error()).Kind), "");
}

// The first matching row wins where an error's chain matches two rows.
TEST(FaultOf, EarlierRowsWin) {
  // This chain fits both the offline row and the schema row. Reporting a lost connection would
  // hide that the launcher itself is too old, so the schema row has to be tried first and has to
  // see through the OfflineError to its cause.
  Fault outdated = faultOf(MakeError(
      launch::OfflineError{"https://h/m.json", MakeError(manifest::SchemaError{.Have = 3})}));
  EXPECT_EQ(WireName(outdated.Kind), "launcher-outdated");
  // A service call that timed out is a deadline first, a lost service second.
  Fault slow = faultOf(auth::mapErr(
      account::Fail("login", account::Kind::Transport, "", Errorf("post: %w", DeadlineExceeded))));
  EXPECT_EQ(WireName(slow.Kind), "offline");
  // The kind can't settle which row won, because a deadline and a lost service both give
  // "offline". Only the message differs: the lost service row would say "Can't reach Hollowmarch."
  EXPECT_EQ(slow.Error, "That took too long. Check your connection and try again.");
}

}  // namespace
}  // namespace hm::app
