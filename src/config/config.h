// config.json in the data folder: the player's settings beside the launcher's
// own records. Loaded once (a damaged file is moved aside), changed in memory
// under a read-write lock, and saved atomically by whoever changed it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/result.h"
#include "config/installed_table.h"

namespace hm::config {

struct SelfUpdate {
  std::string Target;
  int64_t Attempts = 0;
  int64_t At = 0;  // Unix milliseconds of the last attempt
  bool operator==(const SelfUpdate&) const = default;
};

struct Account {
  std::string Email;
  int64_t AccountID = 0;
  std::string DisplayName;
  bool operator==(const Account&) const = default;
};

// Only Maximised is ever stored; the geometry is carried in memory only.
struct Window {
  int Width = 0;
  int Height = 0;
  int X = 0;
  int Y = 0;
  bool Maximised = false;
  bool operator==(const Window&) const = default;
};

struct Settings {
  std::string ManifestURL;
  bool IgnoreVersion = false;
  bool RememberEmail = false;
  bool SeenPlayerIDIntro = false;
  bool SeenFirstRunNote = false;
  // Client files downloaded at once; 0 means the launcher's default.
  int64_t DownloadJobs = 0;
  // The cap on all downloads together, in KiB a second; 0 means none.
  int64_t DownloadLimit = 0;
  // The release key(s) of the manifest URL's server, for a server other than
  // the build's own (written after manifestUrl).
  std::string ManifestKey;
  // Where the WebView2 runtime's bootstrapper is downloaded from (Windows);
  // empty: Microsoft's.
  std::string WebView2InstallerURL;
  bool operator==(const Settings&) const = default;
};

// The persisted fields, in file order.
struct Data {
  std::string GamePath;
  int64_t ProfileID = 0;
  std::string Channel;
  std::string Realm;
  // Relative path -> file. Kept in installed.table, not in config.json,
  // whose "installed" object a save leaves empty.
  InstalledTable Installed;
  std::string LastClientVersion;
  std::string LastManifest;
  config::SelfUpdate SelfUpdate;
  config::Account Account;
  config::Window Window;
  config::Settings Settings;
  // Written after lastManifest: Base64 of its signature, when releases are
  // signed, and per manifest URL the generatedAt of the newest signed release
  // accepted.
  std::string LastManifestSig;
  std::map<std::string, std::string> NewestRelease;
  bool operator==(const Data&) const = default;
};

void EncodeJSON(json::Writer& w, const SelfUpdate& s);
void EncodeJSON(json::Writer& w, const Account& a);
void EncodeJSON(json::Writer& w, const Window& win);
void EncodeJSON(json::Writer& w, const Settings& s);
void EncodeJSON(json::Writer& w, const Data& d);
Error DecodeJSON(const json::Value& v, SelfUpdate& s);
Error DecodeJSON(const json::Value& v, Account& a);
Error DecodeJSON(const json::Value& v, Window& win);
Error DecodeJSON(const json::Value& v, Settings& s);
Error DecodeJSON(const json::Value& v, Data& d);

// config.json's exact bytes for d: two-space indentation, installed paths
// sorted, no line break after the final brace.
std::string Encode(const Data& d);

// The highest download cap, in KiB a second (10 GiB/s).
inline constexpr int64_t kMaxDownloadLimit = int64_t{10} << 20;
// A download cap as the player writes it: KiB a second ("2048"), or with the
// unit K or M ("512K", "2M"); "0" means none.
Result<int64_t> ParseDownloadLimit(std::string_view text);

class Config {
 public:
  // A configuration made in memory: its first save writes all of it, the
  // installed table included.
  Config() { data_.Installed.MarkAllChanged(); }
  explicit Config(Data d) : data_(std::move(d)) { data_.Installed.MarkAllChanged(); }

  // A configuration as read from config.json. Its saves write over the file
  // only what changed here since, so another process's save in between (a
  // `config set` while the window is open) is kept.
  // `bytes` is what the file held ("" when there was none).
  static std::shared_ptr<Config> FromFile(Data d, std::string bytes = "");

  // Runs fn under the shared lock.
  template <class F>
  decltype(auto) Read(F&& fn) const {
    std::shared_lock lk(mu_);
    return fn(static_cast<const Data&>(data_));
  }
  // Runs fn under the exclusive lock. It does not save.
  template <class F>
  decltype(auto) Update(F&& fn) {
    std::unique_lock lk(mu_);
    return fn(data_);
  }

  // Saves to the data folder: the installed table's changes to
  // installed.table (each save appends only what changed), and config.json
  // atomically: the whole configuration, or for one read from the file, what
  // changed since it was read or last saved, over what the file holds now
  // (nothing is written when nothing changed).
  Error Save() const;
  // Save for a caller that could only drop the error: a failure goes to the
  // failure log as "config: save: <error>".
  void SaveOrLog() const;
  // Where SaveOrLog reports; standard error until one is set.
  void SetFailureLog(std::function<void(const std::string& line)> log);

  std::optional<InstalledFile> InstalledEntry(const std::string& rel) const;
  void SetInstalled(const std::string& rel, InstalledFile f);
  void DeleteInstalled(const std::string& rel);
  std::vector<std::string> InstalledPaths() const;

  // This configuration replaced an unreadable file (never persisted).
  bool Recovered = false;

 private:
  friend Error SaveTo(const Config& cfg, const std::string& dir);
  friend Result<std::shared_ptr<Config>> LoadFrom(const std::string& dir, bool locked);
  friend Error Modify(const std::function<Error(Data&)>& change);

  // Runs fn on the configuration with its installed table taken out for the
  // while (a copy then costs what config.json holds, not the table).
  template <class F>
  decltype(auto) WithoutTable(F&& fn) const {
    std::unique_lock lk(mu_);
    InstalledTable table;
    std::swap(table, data_.Installed);
    struct PutBack {
      InstalledTable& from;
      InstalledTable& to;
      ~PutBack() { std::swap(from, to); }
    } putBack{table, data_.Installed};
    return fn(static_cast<const Data&>(data_));
  }
  // Save's work, for a caller that holds the lock: the installed table's
  // changes first (appended, or the whole file replaced), then config.json
  // when something in it changed. A failed table write keeps its changes for
  // the next save.
  Error SaveLocked(const std::string& dir) const;
  InstalledTable::Changes TakeTableChanges() const;
  void RestoreTableChanges(InstalledTable::Changes&& changes) const;

  mutable std::shared_mutex mu_;
  // Mutable for WithoutTable and the table's change records, which a save
  // takes and gives back; what the configuration holds stays the same.
  mutable Data data_;
  mutable std::mutex logMu_;
  std::function<void(const std::string&)> failureLog_;
  // What this configuration held when it was read or last saved (its table
  // left out), and the bytes config.json was left with then; `own` when
  // those bytes are exactly `data` (nothing of another process's was merged
  // in), `stale` while the file does not hold `data` (it is missing or was
  // damaged, or it holds an installed table still to move out).
  // Absent for a configuration made in memory. Guarded by the save lock.
  struct Saved {
    Data data;
    std::string bytes;
    bool own = true;
    bool stale = false;
  };
  mutable std::optional<Saved> saved_;
};

// The data folder: LOCALAPPDATA, else the per-user configuration folder,
// joined with "Hollowmarch"; created if missing.
Result<std::string> Dir();

// Loads config.json. A missing file gives a fresh configuration; a damaged one
// is moved to config.json.corrupt and a fresh configuration marked Recovered is
// returned. Left-over temporary files of interrupted saves are deleted.
// Loads and saves hold config.json.lock, shared by every process using the
// data folder.
Result<std::shared_ptr<Config>> Load();

// config.json as it stands, for a setting needed before the configuration
// is loaded: nothing is locked, swept or repaired (a missing or damaged file
// is an error and stays as it is for Load).
Result<Data> Peek();

// Loads, applies change and saves, all under the lock, so no other process's
// save can fall between the load and the save and be lost. When change fails,
// nothing is saved and its error is returned.
Error Modify(const std::function<Error(Data&)>& change);

// Deletes config.json (a missing file is fine); nothing else is touched.
Error Reset();

// Encoding and the file write of Save, for one folder (Save uses Dir()).
Error SaveTo(const Config& cfg, const std::string& dir);

}  // namespace hm::config
