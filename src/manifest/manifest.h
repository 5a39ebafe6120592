// The server's manifest: the one document that says where the game server
// listens, which game versions may play, which SKSE64 build belongs to each,
// which client files belong in the game folder, which launcher build is
// current, and the account, blocked-mod and news settings. Parse validates a
// document completely; a parsed Manifest is never changed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "manifest/channel.h"

namespace hm::manifest {

inline constexpr int kSchema = 1;
// A manifest is read up to this many bytes (a longer one is cut there and
// fails as bad JSON): room for some 250,000 files at about 130 bytes each.
inline constexpr int64_t kMaxBytes = 32 << 20;

struct Server {
  std::string name;
  std::string host;
  std::string ip;
  int port = 0;
};

struct Game {
  std::vector<std::string> supportedVersions;
  std::string helpUrl;
};

struct SKSEInfo {
  std::string version;
  std::string sha256;
  std::string dll;
  std::string loader;
  std::string archiveName;
  std::string downloadPage;
  std::string directUrl;
  int64_t size = 0;  // of the archive at directUrl; 0: not given
  // True unless a direct URL comes without a valid 64-digit digest.
  bool DirectURLVerified() const;
};

struct Launcher {
  std::string version;
  std::string url;
  std::string sha256;
  int64_t size = 0;  // of the executable at url; 0: not given
};

struct FileEntry {
  std::string path;  // game-folder-relative, forward slashes
  int64_t size = 0;
  std::string sha256;
};

struct Accounts {
  bool enabled = false;
  std::string mode;
  std::string apiBase;
  std::string serverKey;
  std::string masterKey;
  std::optional<bool> registerOpen;
  std::string registerUrl;
};

struct BlockedMod {
  std::string file;
  std::string sha256;
  std::string severity;
  std::string reason;
  // True exactly when severity is "block".
  bool Blocks() const { return severity == "block"; }
};

struct NewsItem {
  std::string id, tag, title, body, url, at;
};

struct Manifest {
  int schema = 0;
  std::string channel;
  std::string clientVersion;
  std::string generatedAt;
  std::string expires;  // optional: a signed release is refused after this time
  Server server;
  Game game;
  std::map<std::string, SKSEInfo> skse;
  Launcher launcher;
  std::string baseUrl;
  json::Value clientSettings = json::Value::object();
  std::vector<FileEntry> files;
  Accounts accounts;
  std::vector<BlockedMod> blocked;
  std::vector<NewsItem> news;

  bool SupportsGameVersion(std::string_view version) const;
  struct SKSEMatch {
    SKSEInfo info;
    bool exact = false;
  };
  // The entry for gameVersion, else some other entry (exact false), else a
  // zero entry.
  SKSEMatch SKSEFor(std::string_view gameVersion) const;
  int64_t TotalBytes() const;
  bool AccountsEnabled() const;
  std::string MasterKeyName() const;
  bool RegistrationOpen() const;
  struct Address {
    std::string host;
    int port = 0;
  };
  // The DNS name when it resolves (within 4 s) and agrees with the published
  // ip, else the ip, else the name anyway.
  Address ServerAddress(const Context& ctx) const;
  using LookupFunc =
      std::function<Result<std::vector<std::string>>(const Context&, std::string_view host)>;
  // ServerAddress with the given resolver in place of the system's.
  Address ServerAddressVia(const Context& ctx, const LookupFunc& lookup) const;
};

// A document newer than this launcher understands.
struct SchemaError {
  int Have = 0;
  int Want = kSchema;
  std::string Error() const;
};

Result<Manifest> Parse(std::string_view bytes);

// Lenient decoding of a whole document, without validation.
Error DecodeJSON(const json::Value& v, Manifest& m);

// The document as two-space indented JSON, keys in the order of the format;
// optional keys (a blocked mod's digest, a direct SKSE download, ...) only when
// set. Parse reads it back to an equal Manifest.
std::string Marshal(const Manifest& m);

struct Trust;

struct Fetched {
  Result<Manifest> manifest;
  // The body whenever one was received, also when Parse failed; with release
  // keys only a body whose signature holds.
  std::string raw;
  std::string sig;  // the signature of raw, with release keys
};
// Get with an 8 MiB cap and a 20 s time-out, then Parse.
Fetched Fetch(const Context& ctx, std::string_view url);
// Fetch, and with release keys also the signature, which must hold before
// anything reads the body; then the release must be fresh (signature.h).
Fetched Fetch(const Context& ctx, std::string_view url, const Trust& trust);

struct LauncherInfo {
  std::string version;
  std::string url;
  std::string sha256;
  bool ok = false;
};
// Only the launcher block, whatever the schema; ok needs a version, an https://
// URL and a 64-digit digest.
LauncherInfo LauncherBlock(std::string_view bytes);

// Dotted numeric comparison: missing or non-numeric parts count as 0.
bool VersionLess(std::string_view a, std::string_view b);

// Exactly 64 hexadecimal digits, either case.
bool IsHexDigest(std::string_view s);

}  // namespace hm::manifest
