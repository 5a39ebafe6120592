/*
 * Builds the auth-data text, writes it under the game folder and deletes it again. WriteAuthData
 * builds the text first, so a refused session or profile number leaves the existing file
 * untouched.
 */
#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "gamecfg/gamecfg.h"
#include "gamecfg/internal.h"

namespace hm::gamecfg {
namespace {

// ^[A-Za-z0-9_-]{16,512}$
bool Base64URL(std::string_view s) {
  if (s.size() < 16 || s.size() > 512) return false;
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::string> BuildAuthData(const AuthDataInput& in) {
  if (!Base64URL(in.session))
    return NewError("gamecfg: session string is not base64url, refusing to write it");
  if (in.masterApiId < 1 || in.masterApiId > 2147483647)
    return Errorf("gamecfg: masterApiId %d is outside 1..2147483647", in.masterApiId);
  // A name of blanks only counts as none and is written as null; " Ann " is written as "Ann".
  std::string_view name = TrimSpace(in.displayName);
  json::Writer w({.indent = false, .escapeHTML = true});
  w.BeginObject();
  w.Field("session", in.session).Field("masterApiId", in.masterApiId);
  if (name.empty())
    w.Key("discordUsername").Null();
  else
    w.Field("discordUsername", name);
  w.Key("discordDiscriminator").Null().Key("discordAvatar").Null();
  // The key alone decides: without it the realm's name, host and port are left out, even if they
  // are set.
  if (!in.realmKey.empty()) {
    w.Key("realm").BeginObject();
    w.Field("key", in.realmKey).Field("name", in.realmName).Field("host", in.realmHost);
    w.Field("port", in.realmPort).EndObject();
  }
  w.EndObject();
  // A // comment ends at the first line break, so the writer above has indentation off to keep the
  // object on one line.
  return "//" + w.Take();
}

Result<std::string> WriteAuthData(std::string_view gameDir, const AuthDataInput& in) {
  std::string data = TRY(BuildAuthData(in));
  std::string path = AuthDataPath(gameDir);
  TRY(writeFileAtomic(path, data, 0600));
  return path;
}

Error ClearAuthData(std::string_view gameDir) {
  Error err = Remove(PathFromUtf8(AuthDataPath(gameDir)));
  if (err && !Is(err, ErrNotExist)) return err;
  return Error();
}

}  // namespace hm::gamecfg
