// App's settings and housekeeping operations: the player's settings, folders
// and links, the news, an elevated restart, a launcher update on request,
// moving blocked mods aside and resetting the configuration. Failures reach
// the page only as the result's Fault.
#include <chrono>

#include "app/app.h"
#include "app/bridge.h"
#include "app/faults.h"
#include "app/internal.h"
#include "app/paths.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "launch/launch.h"
#include "logfile/logfile.h"
#include "manifest/channel.h"
#include "manifest/signature.h"
#include "modguard/modguard.h"
#include "selfupdate/selfupdate.h"
#include "supportbundle/supportbundle.h"

namespace hm::app {

using namespace std::chrono_literals;

SettingsResult App::GetSettings() {
  return {.Settings = settingsState()};
}

SettingsResult App::SetSettings(SettingsState s) {
  auto channel = manifest::ReadChannel(s.Channel);
  if (!channel) return {.Fault = faultOf(channel.error()), .Settings = settingsState()};
  if (auto keys = manifest::ParseReleaseKeys(s.ManifestKey); !keys)
    return {.Fault = faultOf(keys.error()), .Settings = settingsState()};
  if (s.DownloadLimit < 0 || s.DownloadLimit > config::kMaxDownloadLimit) {
    Error err = Errorf("a download limit is 0 (none) to %d KiB a second, not %d",
                       config::kMaxDownloadLimit, s.DownloadLimit);
    return {.Fault = faultOf(err), .Settings = settingsState()};
  }
  auto cfg = config();
  // The game folder is set only by choosing it, never from here.
  cfg->Update([&](config::Data& d) {
    d.Channel = *channel;
    d.Settings.ManifestURL = std::string(TrimSpace(s.ManifestURL));
    d.Settings.ManifestKey = std::string(TrimSpace(s.ManifestKey));
    d.Settings.IgnoreVersion = s.IgnoreVersion;
    d.Settings.RememberEmail = s.RememberEmail;
    d.Settings.SeenPlayerIDIntro = s.SeenPlayerIDIntro;
    d.Settings.SeenFirstRunNote = s.SeenFirstRunNote;
    d.Settings.DownloadLimit = s.DownloadLimit;
    if (!s.RememberEmail) d.Account.Email.clear();
  });
  // Transfers under way slow down or speed up at once: they share the cap.
  fetch::SetDownloadLimit(s.DownloadLimit * 1024);
  if (Error err = cfg->Save()) return {.Fault = faultOf(err), .Settings = settingsState()};
  emitState();
  return {.Settings = settingsState()};
}

SettingsResult App::SetChannel(std::string channel) {
  auto name = manifest::ReadChannel(channel);
  if (!name) return {.Fault = faultOf(name.error()), .Settings = settingsState()};
  auto cfg = config();
  cfg->Update([&](config::Data& d) { d.Channel = *name; });
  if (Error err = cfg->Save()) return {.Fault = faultOf(err), .Settings = settingsState()};
  Go("SetChannel/refresh", [this] {
    auto [ctx, cancel] = WithTimeout(life_, 90s);
    preflight(ctx, false);
    cancel();
    emitState();
  });
  return {.Settings = settingsState()};
}

// One ping at a time; its answer arrives as "launcher:server-status".
ServerStatusResult App::ServerStatus() {
  bool idle = false;
  if (pinging_.compare_exchange_strong(idle, true)) {
    Go("ServerStatus.ping", [this] {
      // Cleared however the ping ends, so that a failed one never blocks the next.
      struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = false; }
      } done{pinging_};
      auto [ctx, cancel] = WithTimeout(life_, 5s);
      pingServer(ctx);
      cancel();
    });
  }
  return {.Server = serverStateCopy()};
}

SimpleResult App::OpenLogs() {
  auto dir = config::Dir();
  if (!dir) return {.Fault = faultOf(dir.error())};
  sh_->OpenFolder(*dir);
  return {};
}

SimpleResult App::OpenLogFolder() {
  return OpenLogs();
}

LogResult App::ReadLog() {
  auto path = logfile::Path();
  if (!path) return {.Fault = faultOf(path.error())};
  auto tail = logfile::ReadTail(PathFromUtf8(*path), kLogTailLines);
  if (!tail) return {.Fault = faultOf(tail.error()), .Path = *path};
  return {.Path = *path, .Lines = std::move(tail->Lines), .Cut = tail->Cut};
}

SimpleResult App::OpenGameFolder() {
  std::string dir = Read([](const Guarded& g) { return g.game.Dir; });
  if (dir.empty()) return {.Fault = Fault::Of(FaultKind::GameFolderUnknown)};
  sh_->OpenFolder(dir);
  return {};
}

// The folder a repair moved strays into; the game folder while there is none.
SimpleResult App::OpenAsideFolder() {
  std::string dir = Read([](const Guarded& g) { return g.game.Dir; });
  if (dir.empty()) return {.Fault = Fault::Of(FaultKind::GameFolderUnknown)};
  std::string aside = clientsync::AsideDir(dir);
  auto st = Stat(PathFromUtf8(aside));
  sh_->OpenFolder(st && st->isDir ? aside : dir);
  return {};
}

// Only web links reach the browser: anything else could open a local file or
// start a program.
SimpleResult App::OpenExternal(std::string url) {
  if (!IsWebLink(url)) return {.Fault = Fault::Of(FaultKind::LinkNotOpenable, url)};
  sh_->OpenURL(url);
  return {};
}

NewsResult App::News() {
  auto man = Read([](const Guarded& g) { return g.man; });
  if (!man) return {.Fault = Fault::Of(FaultKind::NoManifestYet)};
  return {.Items = man->news};
}

SimpleResult App::RestartElevated() {
  if (Error err = game::RestartElevated({"--updated"}))
    return {.Fault = Fault::Of(FaultKind::RestartRefused, err.message())};
  sh_->Quit();
  return {};
}

SimpleResult App::ApplyLauncherUpdate() {
  auto man = Read([](const Guarded& g) { return g.man; });
  if (!man) return {.Fault = Fault::Of(FaultKind::UpdatesNotChecked)};
  const manifest::Launcher& l = man->launcher;
  auto update = selfupdate::CheckBlock(l.version, l.url, l.sha256, version_);
  if (!update) return {.Fault = faultOf(update.error())};
  if (!*update) {
    Update([](Guarded& g) { g.updateTo.clear(); });
    emitState();
    return {};
  }
  auto cfg = config();
  const std::string digest = (*update)->SHA256;
  selfupdate::NoteAttempt(cfg.get(), digest);
  // The player asked: no attempt limit, and a context of its own.
  auto [ctx, cancel] = WithTimeout(Background(), 600s);
  auto rep = reporter();
  Error err = selfupdate::Apply(ctx, *update, rep.get(), {"--updated"});
  cancel();
  if (err) {
    selfupdate::ForgetAttempt(cfg.get(), digest);
    return {.Fault = faultOf(err)};
  }
  sh_->Quit();
  return {};
}

SimpleResult App::DisableBlockedMods() {
  auto [man, dir] = Read([](const Guarded& g) { return std::pair{g.man, g.game.Dir}; });
  if (!man || dir.empty()) return {.Fault = Fault::Of(FaultKind::GameNotChecked)};
  auto found = modguard::Scan(dir, man->blocked);
  if (!found) return {.Fault = faultOf(found.error())};
  std::vector<modguard::Found> blocking;
  for (const auto& f : *found) {
    if (f.Entry.Blocks()) blocking.push_back(f);
  }
  if (blocking.empty()) {
    clearFault();
    emitState();
    return {};
  }
  modguard::Disabled moved = modguard::Disable(blocking);
  for (const auto& rel : moved.Rels) logf("disabled a blocked mod: %s", rel);
  if (moved.err) return {.Fault = Fault::Of(FaultKind::CannotMoveAside, moved.err.message())};
  clearFault();
  Update([](Guarded& g) { g.blocked.clear(); });
  emitState();
  return {};
}

// The saved sign-in, the session and the manifest stay, and so does the
// player's choice to have the e-mail address remembered with them; the empty
// configuration reaches config.json with the next save, or at once when a
// server without accounts needs a new player ID, as at a start. The game and
// client views are made again from it: the game folder as the search finds it
// now, the client files checked against an empty installed table.
SimpleResult App::ResetLauncher() {
  auto [remember, email] = config()->Read([](const config::Data& d) {
    return std::pair{d.Settings.RememberEmail, d.Account.Email};
  });
  if (Error err = config::Reset()) return {.Fault = faultOf(err)};
  auto fresh = adopt(std::make_shared<config::Config>());
  fresh->Update([&](config::Data& d) {
    d.Settings.RememberEmail = remember;
    if (remember) d.Account.Email = email;
  });
  Update([&](Guarded& g) {
    g.cfg = std::move(fresh);
    g.client = {.Version = g.client.Version,
                .Files = g.client.Files,
                .TotalBytes = g.client.TotalBytes,
                .Offline = g.client.Offline,
                .Refused = g.client.Refused};
  });
  fetch::SetDownloadLimit(0);
  ensurePlayerID();
  refreshGameState();
  emitState();
  Go("ResetLauncher/refresh", [this] {
    refreshClientState(life_);
    emitState();
  });
  return {};
}

// The bundle holds the state as the last preflight left it, without the
// account's e-mail and display name, and goes into the data folder, which
// is then shown.
SupportBundleResult App::SaveSupportBundle() {
  State s = snapshot();
  s.Account.Email.clear();
  s.Account.DisplayName.clear();
  std::string preflight = json::Encode(PreflightResult{.State = std::move(s)}, {.indent = true});
  auto written = supportbundle::WriteForThisPC({.preflightJSON = preflight + "\n",
                                                .launcherVersion = version_,
                                                .manifestURL = resolvedURL()});
  if (!written) return {.Fault = faultOf(written.error())};
  sh_->OpenFolder(PathToUtf8(PathFromUtf8(*written).parent_path()));
  return {.Path = *written};
}

}  // namespace hm::app
