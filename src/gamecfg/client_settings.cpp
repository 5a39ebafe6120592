/*
 * Turns the server's details into the client's JSON settings and writes them to the settings file.
 * BuildClientSettings checks host and port, sets the common keys, and then takes the online path
 * when a master URL remains after trimming, or the offline path when none does; the manifest's
 * extra keys are merged last. Building finishes before the disk is touched, so refused input
 * leaves the previous file as it was.
 */
#include <set>

#include "base/format.h"
#include "base/json_value_writer.h"
#include "base/strings.h"
#include "gamecfg/gamecfg.h"
#include "gamecfg/internal.h"

namespace hm::gamecfg {
namespace {

constexpr int64_t kMaxProfileId = 2147483647;

// Keys the launcher alone decides; the manifest cannot override them.
const std::set<std::string, std::less<>> kReservedKeys = {
    "master", "gameData", "server-ip", "server-port", "server-master-key", "server-info-ignore"};

// The checks all come before the first assignment, so a refusal leaves s unchanged.
Error SetOnline(json::Value& s, const ClientSettingsInput& in, std::string_view master) {
  std::string url = TRY(normaliseMaster(master));
  if (!LegalServerKey(in.serverKey))
    return Errorf(
        "gamecfg: master key %q is not a legal server key (lowercase letters, digits, '-')",
        in.serverKey);
  if (in.profileId != 0)
    return NewError(
        "gamecfg: online mode must not carry a profile id — a gameData.profileId forces the "
        "client into offline mode and it will never spawn");
  s["master"] = url;
  s["server-master-key"] = in.serverKey;
  return Error();
}

Error SetOffline(json::Value& s, const ClientSettingsInput& in) {
  if (in.profileId <= 0) return NewError("gamecfg: offline mode needs a positive profile id");
  if (in.profileId > kMaxProfileId)
    return Errorf("gamecfg: profile id %d does not fit in the int32 the server uses", in.profileId);
  s["gameData"] = json::Value::object({{"profileId", in.profileId}});
  // These are the values for offline mode without a fallback; the block below may replace both.
  s["master"] = "";
  s["server-master-key"] = nullptr;
  std::string_view fallback = TrimSpace(in.fallbackMaster);
  if (!fallback.empty()) {
    // A malformed fallback URL fails the whole build; it is not skipped.
    s["master"] = TRY(normaliseMaster(fallback));
    // Unlike in online mode, an illegal key is no error here: the master stays set and the key
    // stays null.
    if (LegalServerKey(in.serverKey)) s["server-master-key"] = in.serverKey;
  }
  return Error();
}

void MergeExtra(json::Value& s, const json::Value& extra) {
  if (!extra.is_object()) return;
  for (const auto& [key, value] : extra.items()) {
    // Reserved keys are skipped without an error, so a "server-port" in the manifest has no
    // effect.
    if (kReservedKeys.contains(key)) continue;
    // The settings already hold an empty object under this key, which stays when the manifest's
    // value has another type.
    if (key == "server-public-keys" && !value.is_object()) continue;
    s[key] = value;
  }
}

}  // namespace

bool LegalServerKey(std::string_view key) {
  // A hyphen may stand anywhere but first: "eu-1" passes, "-eu" does not.
  if (key.empty() || key.size() > 32 || key[0] == '-') return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Result<json::Value> BuildClientSettings(const ClientSettingsInput& in) {
  std::string_view host = TrimSpace(in.host);
  if (host.empty()) return NewError("gamecfg: server host is empty");
  if (in.port < 1 || in.port > 65535)
    return Errorf("gamecfg: server port %d is out of range", in.port);
  json::Value s = json::Value::object();
  s["server-ip"] = std::string(host);
  s["server-port"] = in.port;
  s["server-info-ignore"] = true;
  s["server-public-keys"] = json::Value::object();
  std::string_view master = TrimSpace(in.master);
  if (!master.empty()) {
    TRY(SetOnline(s, in, master));
  } else {
    TRY(SetOffline(s, in));
  }
  // Runs after the mode is set, so the reserved list is what protects the keys above; of those,
  // only server-public-keys can be replaced.
  MergeExtra(s, in.extra);
  return s;
}

std::string EncodeClientSettings(const json::Value& settings) {
  json::Writer w({.indent = true, .escapeHTML = true});
  json::WriteValue(w, settings);
  return w.Take();
}

Result<std::string> WriteClientSettings(std::string_view gameDir, const ClientSettingsInput& in) {
  json::Value settings = TRY(BuildClientSettings(in));
  std::string path = ClientSettingsPath(gameDir);
  TRY(writeFileAtomic(path, EncodeClientSettings(settings), 0644));
  return path;
}

}  // namespace hm::gamecfg
