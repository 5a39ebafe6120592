// Preflight and Run: a straight sequence of steps; the first failing step ends
// the run with its error and the Result filled so far. What the run learns
// (cached manifest, game folder, installed files, profile number, account
// record) goes into the configuration as it goes.
#include "base/format.h"
#include "config/config.h"
#include "gamecfg/gamecfg.h"
#include "launch/launch.h"
#include "launch/trust.h"
#include "progress/progress.h"
#include "skse/skse.h"

namespace hm::launch {
namespace {

// Carries what one run learns from step to step, so the order of calls matters. stageOne comes
// first: it fills in the manifest and the game folder that the later steps read. ensureSKSE then
// stores the loader, prepareIdentity the token and profile number, and writeClientFiles the server
// address, all before startGame uses them. The context, configuration, options and Result are held
// by reference and must outlive the object.
class pipeline {
 public:
  pipeline(const Context& ctx, config::Config& cfg, const Options& opts, launch::Result& res)
      : ctx_(ctx), cfg_(cfg), o_(opts), res_(res), rep_(opts.Reporter) {
    // These pointers may aim at this object's own deny_ and system_ members, so a copied pipeline
    // would still point into the one it was copied from.
    prompter_ = opts.Prompter ? opts.Prompter : &deny_;
    updater_ = opts.Updater ? opts.Updater : &system_;
  }

  Error stageOne();
  Error syncClient();
  Error ensureSKSE();
  Error prepareIdentity();
  Error checkBlockedMods();
  Error writeClientFiles();
  Error startGame();
  void scanBlocked();

  // Dereferences without a check, so it may be called only once fetchManifest has stored a
  // manifest. After updateForNewSchema succeeds there is none.
  const manifest::Manifest& man() const { return *res_.Manifest; }

 private:
  Error fetchManifest();
  bool updateForNewSchema(const std::string& raw);
  bool updateFromBlock();
  bool applyUpdate(const selfupdate::Update& update, const char* failedDetail);
  Error locateGame(const std::string& gamePath);
  // Both the play session and the client settings take their key from here, so the two name the
  // same server.
  std::string serverKey() const {
    return o_.RealmKey.empty() ? man().MasterKeyName() : o_.RealmKey;
  }
  bool accountMode() const { return res_.Identity.Mode == IdentityMode::Account; }

  const Context& ctx_;
  config::Config& cfg_;
  const Options& o_;
  launch::Result& res_;
  progress::Reporter* rep_;
  DenyPrompter deny_;
  Updater system_;
  launch::Prompter* prompter_;
  launch::Updater* updater_;
  std::string playToken_;
  // Set by prepareIdentity in both modes; 0 until then.
  int64_t profileID_ = 0;
  manifest::Manifest::Address server_;
};

// Success has two meanings: either the game folder is known and usable, or res_.Restarting is set
// and no folder was looked for. Callers must test Restarting before going on.
Error pipeline::stageOne() {
  res_.ManifestURL = o_.ManifestURL;
  std::string gamePath = cfg_.Read([](const config::Data& d) { return d.GamePath; });
  TRY(fetchManifest());
  // Restarting is tested first because updateFromBlock reads the manifest, which is null after an
  // update for a newer schema.
  if (res_.Restarting || updateFromBlock()) return Error();
  TRY(locateGame(gamePath));
  // Supported stays false when the player, or IgnoreVersion, lets the run go on, so the Result
  // still tells that the version is not a supported one.
  res_.Supported = man().SupportsGameVersion(res_.GameVersion);
  if (!res_.Supported && !o_.IgnoreVersion) {
    VersionError v{res_.GameVersion, man().game.supportedVersions, man().game.helpUrl};
    TRY(prompter_->UnsupportedVersion(ctx_, v));
  }
  TRY(game::CheckWritable(res_.GameDir));
  // Through Proton the game needs the prefix Steam makes at its first start.
  auto proton = game::ProtonFor(res_.GameDir);
  // Only an error ends the run here; a successful result that holds no Proton is fine.
  return proton ? Error() : proton.error();
}

// With release keys, a manifest refused as a whole is treated as no manifest
// at all: the run goes on with the cached copy, which is only ever a verified
// one, exactly as when offline.
Error pipeline::fetchManifest() {
  progress::Phase(rep_, progress::Stage::Manifest, "Checking for updates");
  manifest::Trust trust = TRY(cfg_.Read(
      [&](const config::Data& d) { return TrustFor(d, o_.ManifestURL, o_.ReleaseKeys); }));
  manifest::Fetched fetched = manifest::Fetch(ctx_, o_.ManifestURL, trust);
  if (fetched.manifest) {
    // Has to run before the manifest is moved into res_ below, because RememberRelease still reads
    // it.
    cfg_.Update(
        [&](config::Data& d) { RememberRelease(d, o_.ManifestURL, fetched, *fetched.manifest); });
    res_.Manifest = std::make_shared<const manifest::Manifest>(std::move(*fetched.manifest));
    progress::Detail(rep_, "client %s", man().clientVersion);
    return Error();
  }
  Error err = fetched.manifest.error();
  // Cancelling also makes the fetch fail. Without this test a cancelled run would pass for an
  // offline one and go on with the cached copy.
  if (Error done = ctx_.Err()) return done;
  bool tooNew = As<manifest::SchemaError>(err) != nullptr;
  bool refused = As<manifest::ReleaseError>(err) != nullptr;
  // Tried before the cache, since a newer launcher could read the document. On success this
  // returns without an error, with Restarting set and no manifest stored.
  if (tooNew && o_.SelfUpdate && !fetched.raw.empty() && updateForNewSchema(fetched.raw))
    return Error();
  // Both values come from one Read, so they describe the same stored copy. hasCache tells a
  // missing copy from one that CachedRelease turned down.
  auto [hasCache, cached] = cfg_.Read([&](const config::Data& d) {
    return std::pair{!d.LastManifest.empty(), CachedRelease(d, trust)};
  });
  // With release keys, a copy that fails its check counts as no copy, and the reason the fetch
  // failed decides the error. Without keys, a stored copy that cannot be parsed passes this test
  // and its own error is returned further down.
  if (!hasCache || (trust.Signed() && !cached)) {
    // The server did answer in these two cases, so its error is passed on instead of an
    // OfflineError.
    if (refused || tooNew) return err;
    // A cached copy refused now (expired, or signed by another key) says more than "offline".
    if (hasCache && As<manifest::ReleaseError>(cached.error())) return cached.error();
    return MakeError(OfflineError{o_.ManifestURL, err});
  }
  if (!cached) return cached.error();
  res_.Manifest = std::make_shared<const manifest::Manifest>(std::move(*cached));
  // Offline means "playing from the cached copy", also when the server answered with a refused or
  // too new manifest. It turns off the update from the launcher block and the client sync.
  res_.Offline = true;
  if (refused) res_.Refused = err;
  if (refused)
    progress::Detail(rep_, "%v — using the client you already have (%s)", err, man().clientVersion);
  else
    progress::Detail(rep_,
                     tooNew
                         ? "this launcher is out of date — playing the client you already have (%s)"
                         : "offline — using the client you already have (%s)",
                     man().clientVersion);
  return Error();
}

// A document too new for this launcher may still name a launcher build that
// reads it.
bool pipeline::updateForNewSchema(const std::string& raw) {
  manifest::LauncherInfo block = manifest::LauncherBlock(raw);
  if (!block.ok) return false;
  auto update = selfupdate::decide(block.version, block.url, block.sha256, o_.LauncherVersion,
                                   updater_->OwnDigest());
  // Each false from this method sends fetchManifest on to the cached copy.
  if (!update || !selfupdate::ShouldApply(&cfg_, update->SHA256)) return false;
  return applyUpdate(*update, "launcher self-update failed: %v");
}

// Returns true only when the launcher is about to restart. A failed check, a build that
// ShouldApply turns down or a failed Apply is reported as a detail, and the run goes on with the
// present launcher. The launcher block of a cached manifest is not acted on.
bool pipeline::updateFromBlock() {
  if (res_.Offline || !o_.SelfUpdate) return false;
  auto update = updater_->Check(man().launcher, o_.LauncherVersion);
  if (!update) {
    progress::Detail(rep_, "launcher self-update skipped: %v", update.error());
    return false;
  }
  if (!*update) return false;
  if (!selfupdate::ShouldApply(&cfg_, (*update)->SHA256)) {
    progress::Detail(rep_,
                     "this launcher build could not be installed on this PC — continuing on %s",
                     o_.LauncherVersion);
    return false;
  }
  return applyUpdate(**update, "launcher self-update failed: %v — continuing");
}

bool pipeline::applyUpdate(const selfupdate::Update& update, const char* failedDetail) {
  // Noted before the hand-over and forgotten only when Apply returns an error. After a successful
  // hand-over the note stays, for ShouldApply to weigh at the next start.
  selfupdate::NoteAttempt(&cfg_, update.SHA256);
  if (Error err = updater_->Apply(ctx_, update, rep_)) {
    selfupdate::ForgetAttempt(&cfg_, update.SHA256);
    progress::Detail(rep_, failedDetail, err);
    return false;
  }
  res_.Restarting = true;
  progress::Done(rep_, "Restarting the launcher…");
  return true;
}

// Takes the first install that Detect finds and asks the player only when there is none. The
// player's answer goes through Detect as well, so folder and version are obtained the same way in
// both cases.
Error pipeline::locateGame(const std::string& gamePath) {
  progress::Phase(rep_, progress::Stage::Game, "Locating Skyrim Special Edition");
  std::vector<game::Install> found = game::Detect(gamePath);
  if (found.empty()) {
    std::string dir =
        TRY(prompter_->GameDir(ctx_, game::Detect(gamePath), game::SearchPaths(gamePath)));
    if (!game::IsGameDir(dir)) return Errorf("%s is not in %s", game::kGameExe, dir);
    found = game::Detect(dir);
    if (found.empty()) return game::ErrGameNotFound;
  }
  const game::Install& install = found.front();
  res_.GameDir = install.Dir;
  // From here on "unknown" stands in for the version, also when the manifest is asked for
  // supported versions and for its SKSE entry.
  res_.GameVersion = install.Version.empty() ? "unknown" : install.Version;
  // The next run starts its search from this folder. A failed save does not end the run here.
  cfg_.Update([&](config::Data& d) { d.GamePath = install.Dir; });
  cfg_.SaveOrLog();
  progress::Detail(rep_, "%s (v%s)", res_.GameDir, res_.GameVersion);
  return Error();
}

Error pipeline::syncClient() {
  clientsync::Plan plan = TRY(clientsync::Check(ctx_, &man(), res_.GameDir, cfg_, rep_, o_.Repair));
  // With nothing to download the space check is skipped. A plan of 500 MB asks for 600 MB;
  // multiplying before dividing keeps the rounding loss under one byte.
  if (plan.Bytes > 0) {
    // A fifth more than the files themselves: room for ".part" files and the
    // ".bak" swap of locked files.
    int64_t need = plan.Bytes * 6 / 5;
    // When the free space cannot be read, the check is passed over and the sync goes ahead.
    auto free = o_.FreeBytes ? o_.FreeBytes(res_.GameDir) : game::FreeBytes(res_.GameDir);
    if (free && static_cast<int64_t>(*free) < need)
      return MakeError(SpaceError{res_.GameDir, need, static_cast<int64_t>(*free)});
  }
  res_.Checked = static_cast<int>(man().files.size());
  // Stored in the Result before its error is looked at, so a sync that fails halfway still reports
  // what it changed.
  res_.Sync =
      clientsync::Apply(ctx_, man(), res_.GameDir, cfg_, plan, rep_, {.listDownloaded = o_.Repair});
  res_.Changed = res_.Sync.Count;
  if (res_.Sync.err) return res_.Sync.err;
  // Reached only after a complete sync; a failed one leaves the earlier version on record.
  cfg_.Update([&](config::Data& d) { d.LastClientVersion = man().clientVersion; });
  return Error();
}

Error pipeline::ensureSKSE() {
  manifest::SKSEInfo info = man().SKSEFor(res_.GameVersion).info;
  if (info.loader.empty())
    return Errorf("manifest has no SKSE entry for game %s", res_.GameVersion);
  // Needed even when SKSE is already installed, because startGame takes the loader's name from
  // here.
  res_.SKSE = info;
  if (skse::Installed(res_.GameDir, info)) {
    progress::Phase(rep_, progress::Stage::Skse, "SKSE64 %s present", info.version);
    return Error();
  }
  auto dataDir = config::Dir();
  // The callbacks capture this object and the local info by reference, so they are valid only
  // while this method runs. If the configuration folder is unknown, FetchDir is left empty and the
  // run goes on.
  skse::Options opts{
      .SKSE = info,
      .DownloadsDir = game::DownloadsDir(),
      .FetchDir = dataDir ? PathToUtf8(PathFromUtf8(*dataDir) / "downloads") : "",
      .WaitTimeout = o_.SKSEWait,
      .Reporter = rep_,
      .Ask =
          [this](const std::string& page, const std::string& name) {
            return prompter_->SKSEManualDownload(ctx_, page, name);
          },
      .Picked = o_.SKSEPicked,
      .Confirm =
          [this, &info](const skse::Candidate& found) {
            return prompter_->SKSEConfirmArchive(ctx_, info.downloadPage, info.archiveName, found);
          },
  };
  return skse::Ensure(ctx_, res_.GameDir, opts);
}

Error pipeline::prepareIdentity() {
  progress::Phase(rep_, progress::Stage::Account, "Preparing your character");
  std::shared_ptr<auth::Client> client = o_.Auth;
  if (!client) client = std::make_shared<auth::Offline>();
  if (client->Mode() != auth::Mode::Password) {
    // A local player keeps the stored number from run to run; a new one is made only while it is
    // 0.
    int64_t id = cfg_.Read([](const config::Data& d) { return d.ProfileID; });
    if (id == 0) {
      id = game::NewProfileID();
      cfg_.Update([&](config::Data& d) { d.ProfileID = id; });
    }
    profileID_ = id;
    res_.Identity = {.Mode = IdentityMode::Local, .ProfileID = id};
    return Error();
  }
  const auth::Session& s = o_.Session;
  if (!s.Valid()) return auth::ErrLoginRequired;
  auth::Play play = TRY(client->CreatePlaySession(ctx_, s, serverKey(), o_.CharacterID));
  // A granted profile of 0 falls back to the account's number. If the player picked 12 and the
  // grant says 0 for account 7, the run plays as #7 and says so, but does not fail.
  int64_t profile = play.ProfileID != 0 ? play.ProfileID : s.AccountID;
  if (o_.CharacterID != 0 && o_.CharacterID != profile)
    progress::Detail(rep_, "the character you picked is no longer available; playing as #%d",
                     profile);
  // A session without an e-mail address leaves the stored one in place.
  cfg_.Update([&](config::Data& d) {
    d.ProfileID = profile;
    d.Account.AccountID = s.AccountID;
    d.Account.DisplayName = s.DisplayName;
    if (!s.Email.empty()) d.Account.Email = s.Email;
  });
  // Kept out of the Result and the configuration; writeClientFiles passes it on in the auth data.
  playToken_ = play.Session;
  profileID_ = profile;
  res_.Identity = {
      .Mode = IdentityMode::Account, .AccountID = profile, .DisplayName = s.DisplayName};
  return Error();
}

// Collects blocking and merely unwelcome mods alike and judges neither, which lets Preflight
// report them without failing. A scan error leaves the list as it was and is not reported.
void pipeline::scanBlocked() {
  auto found = modguard::Scan(res_.GameDir, man().blocked);
  if (found) res_.Blocked = std::move(*found);
}

Error pipeline::checkBlockedMods() {
  scanBlocked();
  std::vector<modguard::Found> blocking;
  // Blocking finds are copied, not moved, so res_.Blocked keeps the whole list beside the error.
  // The notes about the others are printed only when nothing blocks.
  for (const auto& f : res_.Blocked)
    if (f.Entry.Blocks()) blocking.push_back(f);
  if (!blocking.empty()) return MakeError(BlockedModsError{std::move(blocking)});
  for (const auto& f : res_.Blocked) {
    std::string why = f.Entry.reason.empty() ? "" : " (" + f.Entry.reason + ")";
    progress::Detail(rep_, "%s is not allowed here%s", f.Rel, why);
  }
  return Error();
}

// Both client files are written together or not at all: a cancellation is
// honoured before the first one, never between them.
Error pipeline::writeClientFiles() {
  TRY(ctx_.Err());
  progress::Phase(rep_, progress::Stage::Settings, "Writing client settings");
  // Kept in a member so that startGame names the same address that was written to the settings.
  server_ = man().ServerAddress(ctx_);
  gamecfg::ClientSettingsInput in{
      .host = server_.host,
      .port = server_.port,
      .serverKey = serverKey(),
      .extra = man().clientSettings,
  };
  // An account plays through the API as its master. A local profile sends its number instead and
  // names the API only as the fallback.
  if (accountMode()) {
    in.master = man().accounts.apiBase;
  } else {
    in.profileId = profileID_;
    in.fallbackMaster = man().accounts.apiBase;
  }
  TRY(gamecfg::WriteClientSettings(res_.GameDir, in));
  if (accountMode()) {
    TRY(gamecfg::WriteAuthData(res_.GameDir, {.session = playToken_,
                                              .masterApiId = profileID_,
                                              .displayName = res_.Identity.DisplayName,
                                              .realmKey = o_.RealmKey,
                                              .realmName = o_.RealmName,
                                              .realmHost = o_.RealmHost,
                                              .realmPort = o_.RealmPort}));
  } else {
    // Keeps the login of an earlier account run from lying beside local settings. A failure to
    // clear it does not stop the run.
    gamecfg::ClearAuthData(res_.GameDir).ignore();
  }
  // Unlike the save in locateGame, a failure here ends the run before the game starts.
  return cfg_.Save();
}

Error pipeline::startGame() {
  if (o_.NoLaunch) {
    progress::Done(rep_, "Done (no-launch)");
    return Error();
  }
  // The last point at which a cancellation can keep the game from starting.
  TRY(ctx_.Err());
  const std::string& loader = res_.SKSE.loader;
  progress::Phase(rep_, progress::Stage::Launch, "Starting Skyrim");
  progress::Detail(rep_, "%s → %s:%d", loader, server_.host, server_.port);
  // Only for the report: the launch below is given just the folder and the loader. An error is
  // passed over, as stageOne has already ended the run on one.
  if (auto proton = game::ProtonFor(res_.GameDir); proton && *proton) {
    const game::ProtonRun& p = **proton;
    progress::Detail(rep_,
                     "through Proton: %s waitforexitandrun %s (STEAM_COMPAT_DATA_PATH=%s "
                     "STEAM_COMPAT_CLIENT_INSTALL_PATH=%s SteamAppId=%s)",
                     p.proton, loader, p.compatData, p.steamRoot, game::kSteamAppID);
  }
  Error err =
      o_.LaunchGame ? o_.LaunchGame(res_.GameDir, loader) : game::Launch(res_.GameDir, loader);
  if (err) return Errorf("start %s: %w", loader, err);
  res_.Launched = true;
  progress::Done(rep_, "Skyrim is starting");
  return Error();
}

}  // namespace

// Shares stageOne with Run but takes no folder lock. When offline it returns an up-to-date plan
// without comparing files or scanning for mods. Blocked mods found later go into the Result and do
// not set Err.
Outcome Preflight(const Context& ctx, config::Config& cfg, const Options& opts) {
  Outcome out;
  pipeline p(ctx, cfg, opts, out.Result);
  out.Err = p.stageOne();
  if (out.Err || out.Result.Restarting) return out;
  if (out.Result.Offline) {
    out.Plan = clientsync::Plan{.UpToDate = true};
    return out;
  }
  auto plan = clientsync::Check(ctx, &p.man(), out.Result.GameDir, cfg, opts.Reporter, opts.Repair);
  if (!plan) {
    out.Err = plan.error();
    return out;
  }
  // Keep what hashing confirmed, so the next start is cheap.
  cfg.SaveOrLog();
  p.scanBlocked();
  out.Plan = std::move(*plan);
  return out;
}

Outcome Run(const Context& ctx, config::Config& cfg, const Options& opts) {
  Outcome out;
  pipeline p(ctx, cfg, opts, out.Result);
  // The steps sit in a lambda so that TRY leaves only the lambda; out is still returned with
  // whatever the Result holds by then.
  out.Err = [&]() -> Error {
    TRY(p.stageOne());
    if (out.Result.Restarting) return Error();
    // Held until the lambda returns, so it covers the sync, the SKSE install, the settings and the
    // start of the game. It comes after stageOne because the folder is not known earlier.
    FileLock folder = TRY(clientsync::LockGameFolder(ctx, out.Result.GameDir, opts.Reporter));
    if (!out.Result.Offline) TRY(p.syncClient());
    TRY(p.ensureSKSE());
    TRY(p.prepareIdentity());
    TRY(p.checkBlockedMods());
    TRY(p.writeClientFiles());
    return p.startGame();
  }();
  return out;
}

}  // namespace hm::launch
