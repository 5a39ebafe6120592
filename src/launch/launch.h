// The launch pipeline: one call from "Play" to a running game. Preflight runs
// the shared first stage (manifest, self-update, game folder and version,
// write test) and plans the client without changing the game folder; Run does
// everything and starts the SKSE loader. Both return the Result filled as far
// as they got, also beside an error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "base/context.h"
#include "base/json_writer.h"
#include "base/queue.h"
#include "base/result.h"
#include "clientsync/clientsync.h"
#include "game/game.h"
#include "manifest/manifest.h"
#include "modguard/modguard.h"
#include "selfupdate/selfupdate.h"
#include "skse/skse.h"

namespace hm::config {
class Config;
}
namespace hm::progress {
class Reporter;
}

namespace hm::launch {

// The game version is not one the server supports.
struct VersionError {
  std::string Have;
  std::vector<std::string> Supported;
  std::string HelpURL;
  std::string Error() const;
};

// The manifest could not be fetched and there is no cached copy to play.
struct OfflineError {
  std::string URL;
  hm::Error Err;
  std::string Error() const;
  hm::Error Unwrap() const { return Err; }
};

// The game folder's drive has less room than the update needs.
struct SpaceError {
  std::string Dir;
  int64_t Need = 0;  // bytes
  int64_t Free = 0;  // bytes
  std::string Error() const;
};

// A size as the space messages state it: whole megabytes from 1 MB up, whole
// kilobytes below that, bytes below 1 KB (always rounded down), so that an
// amount under a megabyte never reads "0 MB".
std::string SpaceAmount(int64_t bytes);

// Mods the server forbids (only the blocking finds).
struct BlockedModsError {
  std::vector<modguard::Found> Found;
  std::string Error() const;
};

// Who plays: an account's character, or the PC's local profile number;
// none until the pipeline got that far.
enum class IdentityMode { None, Account, Local };

// The mode's wire name: "", "account" or "local".
std::string_view WireName(IdentityMode mode);

// Who is playing: the account's character or the PC's local profile number.
struct Identity {
  IdentityMode Mode = IdentityMode::None;
  int64_t ProfileID = 0;  // local mode: the local profile number
  int64_t AccountID = 0;  // account mode: the profile number the play session was granted for
  std::string DisplayName;
};
void EncodeJSON(json::Writer& w, const Identity& id);

struct Result {
  std::shared_ptr<const manifest::Manifest> Manifest;  // the one in use; not serialised
  std::string ManifestURL;
  std::string GameDir;
  std::string GameVersion;
  bool Supported = false;
  bool Offline = false;
  // Why the server's manifest was refused when the cached one is in use
  // (a manifest::ReleaseError); not serialised.
  hm::Error Refused;
  int Changed = 0;
  // Client files checked, and what the sync did beyond downloading (pruned,
  // moved aside, kept); not serialised. Checked stays 0 when the client step
  // did not run.
  int Checked = 0;
  clientsync::Applied Sync;
  bool Restarting = false;
  launch::Identity Identity;
  bool Launched = false;
  manifest::SKSEInfo SKSE;               // not serialised
  std::vector<modguard::Found> Blocked;  // not serialised
};
void EncodeJSON(json::Writer& w, const Result& r);

// Questions the pipeline puts to the player. Each blocks until the player
// answers or ctx ends.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // The game folder, chosen from candidates or typed.
  virtual hm::Result<std::string> GameDir(const Context& ctx,
                                          const std::vector<game::Install>& candidates,
                                          const std::vector<std::string>& searched) = 0;
  // Tells the player what to download and returns at once; an error ends the run.
  virtual Error SKSEManualDownload(const Context& ctx, const std::string& page,
                                   const std::string& archiveName) = 0;
  // No error: the player chose to play on the unsupported version.
  virtual Error UnsupportedVersion(const Context& ctx, const VersionError& v) = 0;
  // An archive found in the Downloads folder that the manifest names no
  // digest for: true installs it now; false leaves the question with the
  // player while the installer watches on (their yes comes as a picked
  // archive); an error ends the run.
  virtual hm::Result<bool> SKSEConfirmArchive(const Context& ctx, const std::string& page,
                                              const std::string& archiveName,
                                              const skse::Candidate& found) = 0;
};

// Refuses everything; for runs without a front end.
class DenyPrompter final : public Prompter {
 public:
  hm::Result<std::string> GameDir(const Context&, const std::vector<game::Install>&,
                                  const std::vector<std::string>&) override;
  Error SKSEManualDownload(const Context&, const std::string&, const std::string&) override;
  Error UnsupportedVersion(const Context&, const VersionError& v) override;
  hm::Result<bool> SKSEConfirmArchive(const Context&, const std::string&, const std::string&,
                                      const skse::Candidate& found) override;
};

// The launcher's own update: the checks and the hand-over of the selfupdate
// package. Tests replace it so that no test program ever replaces itself.
class Updater {
 public:
  virtual ~Updater() = default;
  // The update a manifest's launcher block asks for.
  virtual hm::Result<std::optional<selfupdate::Update>> Check(const manifest::Launcher& block,
                                                              const std::string& current);
  // This executable's digest, or "" when unknown.
  virtual std::string OwnDigest();
  // Downloads the update and starts the hand-over (with "--updated").
  virtual Error Apply(const Context& ctx, const selfupdate::Update& update,
                      progress::Reporter* reporter);
};

using LaunchFunc = std::function<Error(const std::string& gameDir, const std::string& loader)>;
using FreeBytesFunc = std::function<hm::Result<uint64_t>(const std::string& dir)>;

struct Options {
  std::string ManifestURL;
  // The release keys that must sign the manifest (ReleaseKeysOf); empty:
  // releases are not signed.
  std::string ReleaseKeys;
  std::string LauncherVersion;
  bool IgnoreVersion = false;
  bool NoLaunch = false;
  bool Repair = false;
  int64_t CharacterID = 0;  // 0: none picked
  std::string RealmKey;     // empty: no realm chosen
  std::string RealmName;
  std::string RealmHost;
  int RealmPort = 0;
  bool SelfUpdate = true;
  progress::Reporter* Reporter = nullptr;  // may be null
  launch::Prompter* Prompter = nullptr;    // null: DenyPrompter
  std::shared_ptr<auth::Client> Auth;      // null: auth::Offline
  auth::Session Session;
  Duration SKSEWait{};  // 0: the installer's 15 minutes
  OneSlotQueue<std::string>* SKSEPicked = nullptr;
  LaunchFunc LaunchGame;               // empty: game::Launch
  FreeBytesFunc FreeBytes;             // empty: game::FreeBytes
  launch::Updater* Updater = nullptr;  // null: the real self-update
};

struct Outcome {
  launch::Result Result;                 // as far as the run got
  std::optional<clientsync::Plan> Plan;  // Preflight only; none when restarting
  hm::Error Err;
};

// Checks without changing the game folder: never downloads client files,
// deletes, asks for SKSE, signs in or writes client files.
Outcome Preflight(const Context& ctx, config::Config& cfg, const Options& opts);

// Everything, up to starting the game (unless NoLaunch).
Outcome Run(const Context& ctx, config::Config& cfg, const Options& opts);

}  // namespace hm::launch
