/*
 * Turns the app's state and the results of its operations into the JSON objects the page reads,
 * and reads settings back from JSON. A record is written by its own EncodeJSON overload as one
 * complete object, and records that contain others hand them whole to the writer. Fault fields are
 * the exception: they are written flat into the object of whatever result or state carries them,
 * ahead of its own keys. Enums travel as wire names looked up in the small tables at the top. The
 * functions keep no state between calls.
 */
#include "app/state.h"

#include "base/vocab.h"
#include "modguard/modguard.h"

namespace hm {
namespace app {
namespace {

// Rows stand in the enum's declaration order, so a new condition needs its row at the matching
// position.
constexpr vocab::Name<ServerCondition> kServerConditions[] = {
    {ServerCondition::Checking, "checking"},
    {ServerCondition::Online, "online"},
    {ServerCondition::Offline, "offline"},
    {ServerCondition::Unknown, "unknown"},
};
// Names the enum's last value as the table's end; a value added after Unknown has to replace it
// here as well as get a row.
static_assert(vocab::InEnumOrder(kServerConditions, ServerCondition::Unknown));

constexpr vocab::Name<MatchedBy> kMatchedBy[] = {
    {MatchedBy::Name, "name"},
    {MatchedBy::Content, "content"},
};
static_assert(vocab::InEnumOrder(kMatchedBy, MatchedBy::Content));

}  // namespace

std::string_view WireName(ServerCondition c) {
  return vocab::WireOf(kServerConditions, c);
}

std::string_view WireName(MatchedBy m) {
  return vocab::WireOf(kMatchedBy, m);
}

// Expects BeginObject to have been called and leaves the object open for the caller's own keys.
// With no fault, the strings are empty and FaultKind::None has the wire name "", so no key is
// written at all. A Busy fault with a sentence but no detail or hint yields just "error" and
// "kind".
void WriteFaultFields(json::Writer& w, const Fault& f) {
  w.FieldOmitEmpty("error", f.Error)
      .FieldOmitEmpty("detail", f.Detail)
      .FieldOmitEmpty("kind", WireName(f.Kind))
      .FieldOmitEmpty("hint", f.Hint);
}

// A fault that never happened encodes as an empty object, {}.
void EncodeJSON(json::Writer& w, const Fault& f) {
  w.BeginObject();
  WriteFaultFields(w, f);
  w.EndObject();
}

// Found, supported and writable are written even when false, whereas a key that goes through
// FieldOmitEmpty may be missing, and the reader must then assume the empty value.
void EncodeJSON(json::Writer& w, const GameState& s) {
  w.BeginObject()
      .Field("found", s.Found)
      .FieldOmitEmpty("dir", s.Dir)
      .FieldOmitEmpty("version", s.Version)
      .Field("supported", s.Supported)
      .FieldOmitEmpty("supportedVersions", s.Supports)
      .FieldOmitEmpty("helpUrl", s.HelpURL)
      .FieldOmitEmpty("source", s.Source)
      .FieldOmitEmpty("searched", s.Searched)
      .Field("writable", s.Writable)
      .FieldOmitEmpty("steamUpdatesAnyTime", s.SteamUpdatesAnyTime)
      .EndObject();
}

// The counts and byte totals are written even at zero, so the page can use them without testing
// for the key.
void EncodeJSON(json::Writer& w, const ClientState& s) {
  w.BeginObject()
      .FieldOmitEmpty("version", s.Version)
      .FieldOmitEmpty("installedVersion", s.InstalledVer)
      .FieldOmitEmpty("channel", s.Channel)
      .Field("files", s.Files)
      .Field("totalBytes", s.TotalBytes)
      .Field("updateFiles", s.UpdateFiles)
      .Field("updatePrune", s.UpdatePrune)
      .FieldOmitEmpty("foreign", s.Foreign)
      .Field("updateBytes", s.UpdateBytes)
      .Field("upToDate", s.UpToDate)
      .Field("checked", s.Checked)
      .Field("offline", s.Offline)
      .FieldOmitEmpty("refused", s.Refused)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const AccountState& s) {
  w.BeginObject()
      .Field("enabled", s.Enabled)
      .Field("mode", auth::WireName(s.Mode))
      .Field("loggedIn", s.LoggedIn)
      .FieldOmitEmpty("email", s.Email)
      .FieldOmitEmpty("displayName", s.DisplayName)
      .FieldOmitEmpty("accountId", s.AccountID)
      .FieldOmitEmpty("profileId", s.ProfileID)
      .Field("registerOpen", s.RegisterOpen)
      .FieldOmitEmpty("sessionOnly", s.SessionOnly)
      .FieldOmitEmpty("serviceHost", s.ServiceHost)
      .FieldOmitEmpty("sessionExpired", s.SessionExpired)
      .EndObject();
}

// A default ServerState encodes as state "checking" with pingMs, players and maxPlayers at 0;
// name, host, port, realm and at are left out because they are still empty.
void EncodeJSON(json::Writer& w, const ServerState& s) {
  w.BeginObject()
      .FieldOmitEmpty("name", s.Name)
      .FieldOmitEmpty("host", s.Host)
      .FieldOmitEmpty("port", s.Port)
      .Field("state", WireName(s.State))
      .Field("pingMs", s.PingMS)
      .Field("players", s.Players)
      .Field("maxPlayers", s.MaxPlayers)
      .FieldOmitEmpty("realm", s.Realm)
      .FieldOmitEmpty("at", s.At)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const LauncherState& s) {
  w.BeginObject()
      .Field("version", s.Version)
      .FieldOmitEmpty("updateAvailable", s.UpdateAvailable)
      .FieldOmitEmpty("logPath", s.LogPath)
      .FieldOmitEmpty("configDir", s.ConfigDir)
      .FieldOmitEmpty("manifestUrl", s.ManifestURL)
      .FieldOmitEmpty("releasesSigned", s.ReleasesSigned)
      .EndObject();
}

// The keys here must match those DecodeJSON reads for the same record, so a new setting has to be
// added in both functions.
void EncodeJSON(json::Writer& w, const SettingsState& s) {
  w.BeginObject()
      .Field("channel", s.Channel)
      .FieldOmitEmpty("manifestUrl", s.ManifestURL)
      .Field("ignoreVersion", s.IgnoreVersion)
      .Field("rememberEmail", s.RememberEmail)
      .FieldOmitEmpty("gamePath", s.GamePath)
      .Field("seenPlayerIdIntro", s.SeenPlayerIDIntro)
      .Field("seenFirstRunNote", s.SeenFirstRunNote)
      .Field("downloadLimit", s.DownloadLimit)
      .FieldOmitEmpty("manifestKey", s.ManifestKey)
      .EndObject();
}

// ByHash alone decides MatchedBy: true gives Content, false gives Name. Blocks() is evaluated once
// here, so the view holds its answer from that moment.
BlockedModView blockedModView(const modguard::Found& f) {
  return {.File = f.Rel,
          .Reason = f.Entry.reason,
          .Blocks = f.Entry.Blocks(),
          .MatchedBy = f.ByHash ? MatchedBy::Content : MatchedBy::Name};
}

void EncodeJSON(json::Writer& w, const BlockedModView& v) {
  w.BeginObject()
      .Field("file", v.File)
      .FieldOmitEmpty("reason", v.Reason)
      .Field("blocks", v.Blocks)
      .Field("matchedBy", WireName(v.MatchedBy))
      .EndObject();
}

void EncodeJSON(json::Writer& w, const RepairReport::Moved& m) {
  w.BeginObject().Field("from", m.From).Field("to", m.To).EndObject();
}

void EncodeJSON(json::Writer& w, const RepairReport::Kept& k) {
  w.BeginObject().Field("path", k.Path).Field("why", k.Why).EndObject();
}

// Replaced, movedAside and stayed are lists and are written even when empty, while checked and
// removed are plain counts.
void EncodeJSON(json::Writer& w, const RepairReport& r) {
  w.BeginObject()
      .Field("checked", r.Checked)
      .Field("replaced", r.Replaced)
      .Field("movedAside", r.MovedAside)
      .Field("removed", r.Removed)
      .Field("stayed", r.Stayed)
      .Field("asideDir", r.AsideDir)
      .Field("at", r.At)
      .EndObject();
}

// Payload is already JSON text, so it goes in through Raw; Field would write it as a quoted
// string. It must hold one complete JSON value, or the surrounding object becomes malformed.
void EncodeJSON(json::Writer& w, const QuestionState& q) {
  w.BeginObject().Field("event", q.Event).Key("payload").Raw(q.Payload).EndObject();
}

void EncodeJSON(json::Writer& w, const State& s) {
  w.BeginObject();
  // The fault's keys share the top level with the state's own, so no key below may be called
  // error, detail, kind or hint.
  WriteFaultFields(w, s.Fault);
  w.Field("ready", s.Ready)
      .Field("busy", s.Busy)
      .Field("running", s.Running)
      .Field("phase", s.Phase)
      .Field("game", s.Game)
      .Field("client", s.Client)
      .Field("account", s.Account)
      .Field("server", s.Server)
      .Field("launcher", s.Launcher)
      .Field("settings", s.Settings);
  // The news key is present in either case: null says there is no manifest, which differs from an
  // empty array. Raw is used because dump() returns finished JSON text.
  w.Key("news");
  if (s.News)
    w.Raw(s.News->dump());
  else
    w.Null();
  w.Field("firstRun", s.FirstRun)
      .Field("configReset", s.ConfigReset)
      .FieldOmitEmpty("blocked", s.Blocked);
  // Unlike news, repair and question leave out their key altogether when there is nothing to
  // report.
  if (s.Repair) w.Field("repair", *s.Repair);
  if (s.Question) w.Field("question", *s.Question);
  w.EndObject();
}

namespace {
// Works for any result with a Fault member and one payload. The payload is written even when the
// fault is set, so the page finds the key in both cases: a successful AccountResult gives just
// "account", a failed one the fault's keys and then "account".
template <class R>
void EncodeResult(json::Writer& w, const R& r, const char* key, const auto& value) {
  w.BeginObject();
  WriteFaultFields(w, r.Fault);
  w.Field(key, value).EndObject();
}
}  // namespace

void EncodeJSON(json::Writer& w, const SimpleResult& r) {
  EncodeJSON(w, r.Fault);
}
// The nested state carries its own fault inside "state", separate from this result's fault at the
// top level.
void EncodeJSON(json::Writer& w, const PreflightResult& r) {
  EncodeResult(w, r, "state", r.State);
}
void EncodeJSON(json::Writer& w, const AccountResult& r) {
  EncodeResult(w, r, "account", r.Account);
}
void EncodeJSON(json::Writer& w, const GamePathResult& r) {
  EncodeResult(w, r, "game", r.Game);
}
void EncodeJSON(json::Writer& w, const SettingsResult& r) {
  EncodeResult(w, r, "settings", r.Settings);
}
void EncodeJSON(json::Writer& w, const ServerStatusResult& r) {
  EncodeResult(w, r, "server", r.Server);
}
// Written out by hand because EncodeResult uses Field, which would write the path even when it is
// empty.
void EncodeJSON(json::Writer& w, const SupportBundleResult& r) {
  w.BeginObject();
  WriteFaultFields(w, r.Fault);
  w.FieldOmitEmpty("path", r.Path).EndObject();
}

void EncodeJSON(json::Writer& w, const CaptchaResult& r) {
  EncodeResult(w, r, "challenge", r.Challenge);
}

void EncodeJSON(json::Writer& w, const RealmsResult& r) {
  w.BeginObject();
  WriteFaultFields(w, r.Fault);
  w.Field("realms", r.Realms)
      .Field("selected", r.Selected)
      .FieldOmitEmpty("provisional", r.Provisional)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const CharactersResult& r) {
  w.BeginObject();
  WriteFaultFields(w, r.Fault);
  w.Field("characters", r.Characters)
      .Field("manage", r.Manage)
      .Field("selectedId", r.SelectedID)
      .Field("maxSlots", r.MaxSlots)
      .FieldOmitEmpty("realm", r.Realm)
      .EndObject();
}

}  // namespace app

namespace manifest {
// A news item as the manifest writes it.
static void EncodeJSON(json::Writer& w, const NewsItem& n) {
  // Stands in NewsItem's own namespace, where argument-dependent lookup searches for an item, and
  // ahead of the NewsResult encoder that passes the items on.
  w.BeginObject().Field("id", n.id).Field("tag", n.tag).Field("title", n.title);
  w.Field("body", n.body).Field("url", n.url).Field("at", n.at).EndObject();
}
}  // namespace manifest

namespace app {

void EncodeJSON(json::Writer& w, const LogResult& r) {
  w.BeginObject();
  WriteFaultFields(w, r.Fault);
  w.Field("path", r.Path).Field("lines", r.Lines).Field("cut", r.Cut).EndObject();
}

void EncodeJSON(json::Writer& w, const NewsResult& r) {
  w.BeginObject();
  WriteFaultFields(w, r.Fault);
  w.Key("items");
  // Null and an empty list stay distinct here too. These items are typed records, so they go
  // through Value and not Raw.
  if (r.Items)
    w.Value(*r.Items);
  else
    w.Null();
  w.EndObject();
}

Error DecodeJSON(const json::Value& v, SettingsState& s) {
  // Each call pairs a key with the field it fills, and err() gives one outcome for the whole
  // chain. The fields are filled in place, so on an error s may already be partly changed and
  // should not be used.
  return json::ObjectReader(v)("channel", s.Channel)("manifestUrl", s.ManifestURL)(
             "ignoreVersion", s.IgnoreVersion)("rememberEmail", s.RememberEmail)(
             "gamePath", s.GamePath)("seenPlayerIdIntro", s.SeenPlayerIDIntro)(
             "seenFirstRunNote", s.SeenFirstRunNote)("manifestKey", s.ManifestKey)("downloadLimit",
                                                                                   s.DownloadLimit)
      .err();
}

}  // namespace app
}  // namespace hm
