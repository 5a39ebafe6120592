// The records the page receives: the complete State snapshot, its views, the
// Fault triple and the result records of the bound operations. Each encodes
// itself with exactly its JSON keys; optional keys are left out when empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "auth/auth.h"
#include "base/json.h"
#include "manifest/manifest.h"
#include "progress/progress.h"

namespace hm::modguard {
struct Found;
}

namespace hm::app {

// One situation a player can meet, with its row in faults.cpp: the wire name
// the page branches on and the sentence it shows. Situations the page treats
// alike share a wire name. A new failure is a value here and its row there.
enum class FaultKind {
  None,  // no fault: wire name ""
  Busy,
  NotWaitingForSKSE,
  UpdatesNotChecked,
  GameNotChecked,
  Cancelled,
  TimedOut,
  ServiceOffline,
  NoManifestYet,
  UnsupportedVersion,
  NoSpace,
  RanOutOfSpace,
  FileLocked,
  CannotMoveAside,
  LauncherOutdated,
  // A signed release refused as a whole, one kind per reason.
  ReleaseUnsigned,
  ReleaseMalformed,
  ReleaseWrongKey,
  ReleaseReplayed,
  ReleaseExpired,
  NoNetwork,
  NotWritable,
  RestartRefused,
  GameNotFound,
  NoFolderChosen,
  NotAGameFolder,
  GameFolderUnknown,
  NoProtonPrefix,
  SKSEWrongBuild,
  LoginRequired,
  LoginToManage,
  BadCredentials,
  Captcha,
  CaptchaTooHard,
  RateLimited,
  AccountsDisabled,
  Banned,
  Unavailable,
  EmailTaken,
  NameTaken,
  WeakPassword,
  BlockedMods,
  CharacterLimit,
  NoFolderPicker,
  NoFilePicker,
  Internal,
  Panic,
  NotACharacter,
  NotAPlayerID,
  CharacterNotOnRealm,
  LinkNotOpenable,
};

// The kind's wire name, e.g. "no-space".
std::string_view WireName(FaultKind kind);
// Every wire name a fault can carry, each once, in the table's order.
std::vector<std::string_view> FaultWireNames();

struct Fault {
  std::string Error;
  std::string Detail;
  FaultKind Kind = FaultKind::None;
  // One more sentence on a network failure: its likely cause and what to do.
  std::string Hint;

  // The kind's fault with the table's sentence.
  static Fault Of(FaultKind kind, std::string detail = "");
  bool Failed() const { return !Error.empty(); }
};

struct GameState {
  bool Found = false;
  std::string Dir;
  std::string Version;
  bool Supported = false;
  std::vector<std::string> Supports;
  std::string HelpURL;
  std::string Source;
  std::vector<std::string> Searched;
  bool Writable = false;
  // Steam may update the game whenever it likes (its app manifest says so).
  bool SteamUpdatesAnyTime = false;
};

struct ClientState {
  std::string Version;
  std::string InstalledVer;
  std::string Channel;
  int Files = 0;
  int64_t TotalBytes = 0;
  int UpdateFiles = 0;
  int UpdatePrune = 0;
  std::vector<std::string> Foreign;
  int64_t UpdateBytes = 0;
  bool UpToDate = false;
  bool Checked = false;
  bool Offline = false;
  // Offline because the server's release was refused: the refusal's sentence.
  std::string Refused;
};

struct AccountState {
  bool Enabled = false;
  auth::Mode Mode = auth::Mode::None;
  bool LoggedIn = false;
  std::string Email;
  std::string DisplayName;
  int64_t AccountID = 0;
  int64_t ProfileID = 0;
  bool RegisterOpen = false;
  // Signed in, but the sign-in could not be saved for the next start.
  bool SessionOnly = false;
  // The account service's host, as its address names it.
  std::string ServiceHost;
  // Not signed in because the service refused the saved sign-in.
  bool SessionExpired = false;
};

// What the server status shows: checking before the first ping, unknown
// after a ping without a manifest.
enum class ServerCondition { Checking, Online, Offline, Unknown };

std::string_view WireName(ServerCondition c);

struct ServerState {
  std::string Name;
  std::string Host;
  int Port = 0;
  ServerCondition State = ServerCondition::Checking;
  int PingMS = 0;
  int Players = 0;
  int MaxPlayers = 0;
  // The realm pinged (its key), empty for the manifest's server; and when
  // the answer came, Unix milliseconds (0 before the first ping).
  std::string Realm;
  int64_t At = 0;
};

struct LauncherState {
  std::string Version;
  std::string UpdateAvailable;
  std::string LogPath;
  std::string ConfigDir;
  std::string ManifestURL;
  // A release key guards the manifest URL's releases.
  bool ReleasesSigned = false;
};

struct SettingsState {
  std::string Channel;
  std::string ManifestURL;
  bool IgnoreVersion = false;
  bool RememberEmail = false;
  std::string GamePath;
  bool SeenPlayerIDIntro = false;
  bool SeenFirstRunNote = false;
  int64_t DownloadLimit = 0;  // KiB a second for all downloads together; 0: none
  std::string ManifestKey;    // the player's release key(s) for another server
};

// How a blocked mod was recognised: by its file name or by its digest.
enum class MatchedBy { Name, Content };

std::string_view WireName(MatchedBy m);

struct BlockedModView {
  std::string File;
  std::string Reason;
  bool Blocks = false;
  app::MatchedBy MatchedBy = MatchedBy::Name;
};

// The page's view of one blocked-mod finding.
BlockedModView blockedModView(const modguard::Found& f);

// What the last repair did, for the page's report: the client files checked,
// those downloaded again, the strays moved into the aside folder (paths
// relative to the game folder), the old files deleted, and what stayed put
// and why. Kept until the next job starts.
struct RepairReport {
  struct Moved {
    std::string From;
    std::string To;
  };
  struct Kept {
    std::string Path;
    std::string Why;
  };
  int Checked = 0;
  std::vector<std::string> Replaced;
  std::vector<Moved> MovedAside;
  int Removed = 0;
  std::vector<Kept> Stayed;
  std::string AsideDir;  // native path of the folder the strays went to
  int64_t At = 0;        // Unix milliseconds
};

// A question the running job waits on the player for: the event that put it
// and that event's payload (JSON), so that a page that loads or reloads while
// the job waits asks it again.
struct QuestionState {
  std::string Event;
  std::string Payload;
};

struct State {
  app::Fault Fault;
  bool Ready = false;
  bool Busy = false;
  bool Running = false;
  progress::Event Phase;
  GameState Game;
  ClientState Client;
  AccountState Account;
  ServerState Server;
  LauncherState Launcher;
  SettingsState Settings;
  // The current manifest's news as its JSON array; absent (null) while there
  // is no manifest.
  std::optional<json::Value> News;
  bool FirstRun = false;
  bool ConfigReset = false;
  std::vector<BlockedModView> Blocked;
  std::optional<RepairReport> Repair;
  std::optional<QuestionState> Question;
};

struct SimpleResult {
  app::Fault Fault;
};

struct PreflightResult {
  app::Fault Fault;
  app::State State;
};

struct AccountResult {
  app::Fault Fault;
  AccountState Account;
};

struct GamePathResult {
  app::Fault Fault;
  GameState Game;
};

struct SettingsResult {
  app::Fault Fault;
  SettingsState Settings;
};

struct ServerStatusResult {
  app::Fault Fault;
  ServerState Server;
};

struct CaptchaResult {
  app::Fault Fault;
  auth::Challenge Challenge;
};

struct RealmsResult {
  app::Fault Fault;
  std::vector<auth::Realm> Realms;
  std::string Selected;
  // The list was made up from the manifest because the service gave none.
  bool Provisional = false;
};

struct CharactersResult {
  app::Fault Fault;
  std::vector<auth::Character> Characters;
  bool Manage = false;
  int64_t SelectedID = 0;
  int MaxSlots = 0;
  std::string Realm;
};

// The log's last lines (ReadLog), for a page that cannot open its folder.
struct LogResult {
  app::Fault Fault;
  std::string Path;
  std::vector<std::string> Lines;
  bool Cut = false;  // earlier lines were left out
};

// A support bundle written: where it is.
struct SupportBundleResult {
  app::Fault Fault;
  std::string Path;
};

struct NewsResult {
  app::Fault Fault;
  // Absent (null) while there is no manifest.
  std::optional<std::vector<manifest::NewsItem>> Items;
};

// The Fault's keys, written into an object that is already open.
void WriteFaultFields(json::Writer& w, const Fault& f);

void EncodeJSON(json::Writer& w, const Fault& f);
void EncodeJSON(json::Writer& w, const GameState& s);
void EncodeJSON(json::Writer& w, const ClientState& s);
void EncodeJSON(json::Writer& w, const AccountState& s);
void EncodeJSON(json::Writer& w, const ServerState& s);
void EncodeJSON(json::Writer& w, const LauncherState& s);
void EncodeJSON(json::Writer& w, const SettingsState& s);
void EncodeJSON(json::Writer& w, const BlockedModView& v);
void EncodeJSON(json::Writer& w, const RepairReport::Moved& m);
void EncodeJSON(json::Writer& w, const RepairReport::Kept& k);
void EncodeJSON(json::Writer& w, const RepairReport& r);
void EncodeJSON(json::Writer& w, const QuestionState& q);
void EncodeJSON(json::Writer& w, const State& s);
void EncodeJSON(json::Writer& w, const SimpleResult& r);
void EncodeJSON(json::Writer& w, const PreflightResult& r);
void EncodeJSON(json::Writer& w, const AccountResult& r);
void EncodeJSON(json::Writer& w, const GamePathResult& r);
void EncodeJSON(json::Writer& w, const SettingsResult& r);
void EncodeJSON(json::Writer& w, const ServerStatusResult& r);
void EncodeJSON(json::Writer& w, const CaptchaResult& r);
void EncodeJSON(json::Writer& w, const RealmsResult& r);
void EncodeJSON(json::Writer& w, const CharactersResult& r);
void EncodeJSON(json::Writer& w, const NewsResult& r);
void EncodeJSON(json::Writer& w, const LogResult& r);
void EncodeJSON(json::Writer& w, const SupportBundleResult& r);

// SettingsState is also an argument (SetSettings).
Error DecodeJSON(const json::Value& v, SettingsState& s);

}  // namespace hm::app
