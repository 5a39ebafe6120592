#include "config/config.h"

#include <cstdio>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "platform/env.h"

namespace hm::config {
namespace {

constexpr const char* kFileName = "config.json";
// Held by every process around its reads and writes of config.json, and
// around a whole load-change-save (Modify).
constexpr const char* kLockName = "config.json.lock";
// A save takes milliseconds; a holder that keeps the lock this long is stuck.
constexpr Duration kLockWait = std::chrono::seconds(10);

// Saves of one process run one at a time, encoding included: the file on disk
// then always holds the newest state, and Windows never sees two renames onto
// config.json at once (the second would fail with "access denied").
std::mutex saveMu;

fs::path Join(const std::string& dir, std::string_view name) {
  return PathFromUtf8(dir) / PathFromUtf8(name);
}

Result<FileLock> LockDir(const std::string& dir, Duration wait = kLockWait) {
  return FileLock::Acquire(Join(dir, kLockName), wait);
}

// Far above a real file: the installed-file table of a large client and the
// last manifest (at most 8 MiB) as one string.
constexpr size_t kMaxFileBytes = 64 << 20;

// config.json's bytes as data; an error for a damaged file.
Result<Data> Decode(std::string_view text) {
  if (text.size() > 2 && HasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  text = TrimSpace(text);
  if (text.empty()) return Errorf("unexpected end of JSON input");
  Data data;
  TRY(json::Unmarshal(text, data));
  return data;
}

Error WriteLocked(std::string_view bytes, const std::string& dir) {
  TempFile tmp = TRY(TempFile::Create(Join(dir, kFileName), {.mode = 0644, .sync = true}));
  TRY(tmp.Write(bytes));
  return tmp.Keep();
}

// What config.json holds now, read as `raw`: a missing file holds nothing,
// and one that cannot be read counts as `otherwise`.
Data Theirs(const Result<std::string>& raw, const Data& otherwise) {
  if (!raw) return Is(raw.error(), ErrNotExist) ? Data{} : otherwise;
  Result<Data> data = Decode(*raw);
  if (!data) return otherwise;
  return std::move(*data);
}

template <class T>
void applyField(T& into, const T& before, const T& after) {
  if (before != after) into = after;
}

// Applies to `into` each change from `before` to `after`: the settings and
// account fields one by one, every other field whole (the installed table
// has a file of its own).
void ApplyChanges(Data& into, const Data& before, const Data& after) {
  applyField(into.GamePath, before.GamePath, after.GamePath);
  applyField(into.ProfileID, before.ProfileID, after.ProfileID);
  applyField(into.Channel, before.Channel, after.Channel);
  applyField(into.Realm, before.Realm, after.Realm);
  applyField(into.LastClientVersion, before.LastClientVersion, after.LastClientVersion);
  applyField(into.LastManifest, before.LastManifest, after.LastManifest);
  applyField(into.LastManifestSig, before.LastManifestSig, after.LastManifestSig);
  applyField(into.NewestRelease, before.NewestRelease, after.NewestRelease);
  applyField(into.SelfUpdate, before.SelfUpdate, after.SelfUpdate);
  applyField(into.Account.Email, before.Account.Email, after.Account.Email);
  applyField(into.Account.AccountID, before.Account.AccountID, after.Account.AccountID);
  applyField(into.Account.DisplayName, before.Account.DisplayName, after.Account.DisplayName);
  applyField(into.Window, before.Window, after.Window);
  const Settings &was = before.Settings, &now = after.Settings;
  applyField(into.Settings.ManifestURL, was.ManifestURL, now.ManifestURL);
  applyField(into.Settings.ManifestKey, was.ManifestKey, now.ManifestKey);
  applyField(into.Settings.WebView2InstallerURL, was.WebView2InstallerURL,
             now.WebView2InstallerURL);
  applyField(into.Settings.IgnoreVersion, was.IgnoreVersion, now.IgnoreVersion);
  applyField(into.Settings.RememberEmail, was.RememberEmail, now.RememberEmail);
  applyField(into.Settings.SeenPlayerIDIntro, was.SeenPlayerIDIntro, now.SeenPlayerIDIntro);
  applyField(into.Settings.SeenFirstRunNote, was.SeenFirstRunNote, now.SeenFirstRunNote);
  applyField(into.Settings.DownloadJobs, was.DownloadJobs, now.DownloadJobs);
  applyField(into.Settings.DownloadLimit, was.DownloadLimit, now.DownloadLimit);
}

}  // namespace

Result<int64_t> ParseDownloadLimit(std::string_view text) {
  std::string_view digits = TrimSpace(text);
  int64_t unit = 1;
  if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) unit = 1024;
  if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k' || unit > 1))
    digits.remove_suffix(1);
  std::optional<int64_t> n = Atoi(digits);
  if (!n || *n < 0 || *n > kMaxDownloadLimit / unit)
    return Errorf("a download limit is KiB a second (0: none), like 2048 or 2M, up to %dM, not %q",
                  kMaxDownloadLimit / 1024, text);
  return *n * unit;
}

void EncodeJSON(json::Writer& w, const SelfUpdate& s) {
  w.BeginObject()
      .FieldOmitEmpty("target", s.Target)
      .FieldOmitEmpty("attempts", s.Attempts)
      .FieldOmitEmpty("at", s.At)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Account& a) {
  w.BeginObject()
      .FieldOmitEmpty("email", a.Email)
      .FieldOmitEmpty("accountId", a.AccountID)
      .FieldOmitEmpty("displayName", a.DisplayName)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Window& win) {
  w.BeginObject().FieldOmitEmpty("maximised", win.Maximised).EndObject();
}

void EncodeJSON(json::Writer& w, const Settings& s) {
  w.BeginObject()
      .FieldOmitEmpty("manifestUrl", s.ManifestURL)
      .FieldOmitEmpty("manifestKey", s.ManifestKey)
      .FieldOmitEmpty("ignoreVersion", s.IgnoreVersion)
      .FieldOmitEmpty("rememberEmail", s.RememberEmail)
      .FieldOmitEmpty("seenPlayerIdIntro", s.SeenPlayerIDIntro)
      .FieldOmitEmpty("seenFirstRunNote", s.SeenFirstRunNote)
      .FieldOmitEmpty("downloadJobs", s.DownloadJobs)
      .FieldOmitEmpty("downloadLimit", s.DownloadLimit)
      .FieldOmitEmpty("webview2InstallerUrl", s.WebView2InstallerURL)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Data& d) {
  w.BeginObject()
      .Field("gamePath", d.GamePath)
      .Field("profileId", d.ProfileID)
      .FieldOmitEmpty("channel", d.Channel)
      .FieldOmitEmpty("realm", d.Realm)
      .Field("installed", d.Installed)
      .Field("lastClientVersion", d.LastClientVersion)
      .Field("lastManifest", d.LastManifest)
      .FieldOmitEmpty("lastManifestSig", d.LastManifestSig)
      .FieldOmitEmpty("newestRelease", d.NewestRelease)
      .Field("selfUpdate", d.SelfUpdate)
      .Field("account", d.Account)
      .Field("window", d.Window)
      .Field("settings", d.Settings)
      .EndObject();
}

Error DecodeJSON(const json::Value& v, SelfUpdate& s) {
  return json::ObjectReader(v)("target", s.Target)("attempts", s.Attempts)("at", s.At).err();
}

Error DecodeJSON(const json::Value& v, Account& a) {
  return json::ObjectReader(v)("email", a.Email)("accountId", a.AccountID)("displayName",
                                                                           a.DisplayName)
      .err();
}

Error DecodeJSON(const json::Value& v, Window& win) {
  return json::ObjectReader(v)("maximised", win.Maximised).err();
}

Error DecodeJSON(const json::Value& v, Settings& s) {
  return json::ObjectReader(v)("manifestUrl", s.ManifestURL)("manifestKey", s.ManifestKey)(
             "ignoreVersion", s.IgnoreVersion)("rememberEmail", s.RememberEmail)(
             "seenPlayerIdIntro", s.SeenPlayerIDIntro)("seenFirstRunNote", s.SeenFirstRunNote)(
             "downloadJobs", s.DownloadJobs)("downloadLimit", s.DownloadLimit)(
             "webview2InstallerUrl", s.WebView2InstallerURL)
      .err();
}

Error DecodeJSON(const json::Value& v, Data& d) {
  return json::ObjectReader(v)("gamePath", d.GamePath)("profileId", d.ProfileID)(
             "channel", d.Channel)("realm", d.Realm)("installed", d.Installed)(
             "lastClientVersion", d.LastClientVersion)("lastManifest", d.LastManifest)(
             "lastManifestSig", d.LastManifestSig)("newestRelease", d.NewestRelease)(
             "selfUpdate", d.SelfUpdate)("account", d.Account)("window", d.Window)("settings",
                                                                                   d.Settings)
      .err();
}

// Go's MarshalIndent, HTML-safe escapes included.
std::string Encode(const Data& d) {
  json::Writer w({.indent = true, .escapeHTML = true});
  EncodeJSON(w, d);
  return w.Take();
}

Result<std::string> Dir() {
  std::string base = platform::Getenv("LOCALAPPDATA");
  if (base.empty()) base = TRY(platform::UserConfigDir());
  std::string dir = PathToUtf8(PathFromUtf8(base) / "Hollowmarch");
  TRY(MkdirAll(PathFromUtf8(dir), 0755));
  return dir;
}

namespace {

fs::path tablePath(const std::string& dir) {
  return Join(dir, kTableFileName);
}

}  // namespace

Error Config::SaveLocked(const std::string& dir) const {
  InstalledTable::Changes changes = TakeTableChanges();
  if (Error err = WriteTable(tablePath(dir), changes)) {
    RestoreTableChanges(std::move(changes));
    return err;
  }
  if (!saved_) return WriteLocked(WithoutTable([](const Data& d) { return Encode(d); }), dir);
  Saved& saved = *saved_;
  if (!saved.stale && WithoutTable([&](const Data& d) { return d == saved.data; }))
    return Error();  // config.json holds this already, or another process's newer save
  Data mine = WithoutTable([](const Data& d) { return d; });
  auto raw = ReadFile(Join(dir, kFileName), kMaxFileBytes);
  std::string bytes;
  bool own = true;
  if (saved.own && raw && *raw == saved.bytes) {
    // Nobody else saved since (the common case): the file holds our last
    // save, so mine is the merge and nothing needs decoding.
    bytes = Encode(mine);
  } else {
    Data merged = Theirs(raw, saved.data);
    merged.Installed = InstalledTable();  // an older launcher's: this one's is in its own file
    ApplyChanges(merged, saved.data, mine);
    bytes = Encode(merged);
    own = merged == mine;
  }
  TRY(WriteLocked(bytes, dir));
  saved = {.data = std::move(mine), .bytes = std::move(bytes), .own = own};
  return Error();
}

// Load's work, for a caller that holds the lock (or could not take it: then
// temporary files are left alone, since another process may be writing one,
// and the files are tidied by a later save instead).
Result<std::shared_ptr<Config>> LoadFrom(const std::string& dir, bool locked) {
  fs::path file = Join(dir, kFileName);
  TableFile table = TRY(ReadTable(tablePath(dir)));
  auto raw = ReadFile(file, kMaxFileBytes);
  Data data;
  bool recovered = false;
  if (raw || !Is(raw.error(), ErrNotExist)) {
    // A link, FIFO or device at the name, or a file far too large, is damaged
    // like one that does not decode: it is moved aside whole.
    if (!raw && !Is(raw.error(), ErrNotRegular) && !Is(raw.error(), ErrTooLarge))
      return raw.error();
    Result<Data> decoded = raw ? Decode(*raw) : Result<Data>(raw.error());
    if (decoded) {
      data = std::move(*decoded);
    } else {
      Rename(file, Join(dir, "config.json.corrupt")).ignore();
      recovered = true;
    }
  }
  // Every writer holds the lock while its temporary file exists, so under the
  // lock each one found is a leftover of a process that died.
  if (locked && raw && !recovered) SweepTempFiles(file);
  auto cfg = std::make_shared<Config>();
  cfg->Recovered = recovered;
  // A table in config.json was written by a launcher that kept it there, so
  // it is newer than any table file: it replaces that, and leaves config.json.
  const bool moveOut = !data.Installed.empty();
  InstalledTable live = moveOut ? std::move(data.Installed) : std::move(table.table);
  data.Installed = InstalledTable();
  cfg->saved_ = Config::Saved{
      .data = data, .bytes = raw ? std::move(*raw) : "", .stale = moveOut || !raw || recovered};
  data.Installed = std::move(live);
  cfg->data_ = std::move(data);
  if (moveOut || table.NeedsCompacting())
    cfg->data_.Installed.MarkAllChanged();
  else
    cfg->data_.Installed.MarkSaved();
  if (table.bad && locked) Rename(tablePath(dir), Join(dir, "installed.table.corrupt")).ignore();
  // A failure leaves the work to the next save.
  if (locked && (moveOut || table.NeedsCompacting())) cfg->SaveLocked(dir).ignore();
  return cfg;
}

Result<std::shared_ptr<Config>> Load() {
  std::string dir = TRY(Dir());
  // Reading needs no lock (both files are only ever replaced whole or
  // appended to); the sweep and the tidying do, and are skipped rather than
  // waited for.
  auto lock = LockDir(dir, Duration::zero());
  return LoadFrom(dir, lock.has_value());
}

Result<Data> Peek() {
  std::string dir = TRY(Dir());
  std::string raw = TRY(ReadFile(Join(dir, kFileName), kMaxFileBytes));
  return Decode(raw);
}

std::shared_ptr<Config> Config::FromFile(Data d, std::string bytes) {
  auto cfg = std::make_shared<Config>(d);
  cfg->saved_ = Saved{.data = std::move(d), .bytes = std::move(bytes)};
  cfg->saved_->data.Installed = InstalledTable();
  return cfg;
}

InstalledTable::Changes Config::TakeTableChanges() const {
  std::unique_lock lk(mu_);
  return data_.Installed.TakeChanges();
}

void Config::RestoreTableChanges(InstalledTable::Changes&& changes) const {
  std::unique_lock lk(mu_);
  data_.Installed.Restore(std::move(changes));
}

Error SaveTo(const Config& cfg, const std::string& dir) {
  std::lock_guard lk(saveMu);
  FileLock lock = TRY(LockDir(dir));
  return cfg.SaveLocked(dir);
}

Error Modify(const std::function<Error(Data&)>& change) {
  std::string dir = TRY(Dir());
  std::lock_guard lk(saveMu);
  FileLock lock = TRY(LockDir(dir));
  std::shared_ptr<Config> cfg = TRY(LoadFrom(dir, true));
  TRY(cfg->Update(change));
  // Written whole, as a configuration of its own: what it read is all there is.
  cfg->saved_.reset();
  return cfg->SaveLocked(dir);
}

Error Config::Save() const {
  std::string dir = TRY(Dir());
  return SaveTo(*this, dir);
}

void Config::SaveOrLog() const {
  Error err = Save();
  if (!err) return;
  std::string line = Sprintf("config: save: %v", err);
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lk(logMu_);
    log = failureLog_;
  }
  if (log)
    log(line);
  else
    std::fprintf(stderr, "%s\n", line.c_str());
}

void Config::SetFailureLog(std::function<void(const std::string&)> log) {
  std::lock_guard lk(logMu_);
  failureLog_ = std::move(log);
}

std::optional<InstalledFile> Config::InstalledEntry(const std::string& rel) const {
  std::shared_lock lk(mu_);
  auto it = data_.Installed.find(rel);
  if (it == data_.Installed.end()) return std::nullopt;
  return it->second;
}

void Config::SetInstalled(const std::string& rel, InstalledFile f) {
  std::unique_lock lk(mu_);
  data_.Installed.insert_or_assign(rel, std::move(f));
}

void Config::DeleteInstalled(const std::string& rel) {
  std::unique_lock lk(mu_);
  data_.Installed.erase(rel);
}

std::vector<std::string> Config::InstalledPaths() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  out.reserve(data_.Installed.size());
  for (const auto& [path, f] : data_.Installed) out.push_back(path);
  return out;
}

Error Reset() {
  std::string dir = TRY(Dir());
  for (const fs::path& file : {Join(dir, kFileName), tablePath(dir)}) {
    Error err = Remove(file);
    if (err && !Is(err, ErrNotExist)) return err;
  }
  return Error();
}

}  // namespace hm::config
