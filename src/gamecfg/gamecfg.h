// The two files the multiplayer client inside the game reads at start: the
// settings file (which server, online or offline) and the auth-data file (the
// play session of the signed-in player). Both are written atomically, in
// exactly the form the client accepts; values the client would mishandle are
// refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace hm::gamecfg {

inline constexpr std::string_view kClientSettingsRel =
    "Data/Platform/Plugins/skymp5-client-settings.txt";
inline constexpr std::string_view kAuthDataRel = "Data/Platform/PluginsNoLoad/auth-data-no-load.js";

std::string ClientSettingsPath(std::string_view gameDir);
std::string AuthDataPath(std::string_view gameDir);

struct ClientSettingsInput {
  std::string host;            // server host or address
  int64_t port = 0;            // 1..65535
  std::string master;          // account-service URL; empty means offline mode
  std::string serverKey;       // the server's key on the account service
  int64_t profileId = 0;       // offline mode only
  std::string fallbackMaster;  // offline mode: a master URL the client may still use
  json::Value extra;           // the manifest's clientSettings object (or null)
};

Result<json::Value> BuildClientSettings(const ClientSettingsInput& in);
// The settings object as the client reads it: indented, sorted keys, HTML-safe escapes.
std::string EncodeClientSettings(const json::Value& settings);
// Builds, encodes and writes the settings file (0644); returns its path.
Result<std::string> WriteClientSettings(std::string_view gameDir, const ClientSettingsInput& in);

struct AuthDataInput {
  std::string session;      // base64url play-session token, 16..512 characters
  int64_t masterApiId = 0;  // the player's profile number on the account service
  std::string displayName;  // may be empty
  std::string realmKey;     // empty: no realm chosen
  std::string realmName;
  std::string realmHost;
  int64_t realmPort = 0;
};

// "//" followed by the compact auth-data object.
Result<std::string> BuildAuthData(const AuthDataInput& in);
// Builds and writes the auth-data file (0600 from creation on); returns its path.
Result<std::string> WriteAuthData(std::string_view gameDir, const AuthDataInput& in);
// Deletes the auth-data file; a missing file is success.
Error ClearAuthData(std::string_view gameDir);

// True for a key the account service accepts: ^[a-z0-9][a-z0-9-]{0,31}$.
bool LegalServerKey(std::string_view key);

}  // namespace hm::gamecfg
