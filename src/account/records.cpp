/*
 * Turns the account service's JSON into records and records back into JSON, and works out token
 * expiry times and a player's main profile from decoded values. Decoding runs through a chained
 * reader whose error is collected once at the end; nested objects that may be absent or null are
 * looked up separately. Decoders write straight into the caller's record, so a failed decode can
 * leave it partly filled. Lifetimes stay as seconds in the record and become clock times only when
 * the caller passes in its current time.
 */
#include "account/records.h"

#include <algorithm>

namespace hm::account {
namespace {

// Characters with a slot at or above this value are passed over by the last fallback in
// PrimaryProfileID.
constexpr int64_t kUnlimitedSlot = 1073741824;

// Holds the expiry as text until the Whoami decoder has parsed it into a BanInfo.
struct BanJSON {
  std::string reason, expiresAt;
};

hm::Error DecodeJSON(const json::Value& v, BanJSON& b) {
  return json::ObjectReader(v)("reason", b.reason)("expiresAt", b.expiresAt).err();
}

}  // namespace

// Lifetimes the service states are held to ten years before they are added
// to the clock: a larger number would overflow it.
constexpr int64_t kMaxLifetimeSeconds = int64_t{10} * 366 * 24 * 3600;

// A lifetime of 3600 gives now + 3570 s and 61 gives now + 31 s, but 60 stays 60, so short
// lifetimes are not eaten up by the margin. Zero or negative counts as unknown.
SystemTime Tokens::AccessExpiry(SystemTime now) const {
  if (AccessExpiresIn <= 0) return {};
  int64_t life = std::min(AccessExpiresIn, kMaxLifetimeSeconds);
  if (life > 60) life -= 30;
  return now + std::chrono::seconds(life);
}

// No early margin here: 3600 gives now + 3600 s.
SystemTime Tokens::RefreshExpiry(SystemTime now) const {
  if (RefreshExpiresIn <= 0) return {};
  return now + std::chrono::seconds(std::min(RefreshExpiresIn, kMaxLifetimeSeconds));
}

// Tries three sources in order: the character in slot 0, the account's own profile, then the
// lowest slot below kUnlimitedSlot. With no account profile and slots 3 and 1, the character in
// slot 1 wins. Returns 0 when nothing qualifies.
int64_t Whoami::PrimaryProfileID() const {
  for (const auto& c : Characters) {
    if (c.Slot == 0) return c.ProfileID;
  }
  if (Account.ProfileID != 0) return Account.ProfileID;
  const Character* best = nullptr;
  for (const auto& c : Characters) {
    // The strict comparison keeps the first listed character when two share a slot.
    if (c.Slot < kUnlimitedSlot && (best == nullptr || c.Slot < best->Slot)) best = &c;
  }
  return best ? best->ProfileID : 0;
}

void EncodeJSON(json::Writer& w, const Account& a) {
  w.BeginObject()
      .Field("publicId", a.PublicID)
      .Field("displayName", a.DisplayName)
      .Field("profileId", a.ProfileID)
      .FieldOmitEmpty("status", a.Status)
      .FieldOmitEmpty("createdAt", a.CreatedAt)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Character& c) {
  w.BeginObject()
      .Field("profileId", c.ProfileID)
      .Field("slot", c.Slot)
      .Field("name", c.Name)
      .FieldOmitEmpty("createdAt", c.CreatedAt)
      .FieldOmitEmpty("lastPlayedAt", c.LastPlayedAt)
      .Field("local", c.Local)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const Realm& r) {
  w.BeginObject()
      .Field("key", r.Key)
      .Field("name", r.Name)
      .Field("host", r.Host)
      .Field("port", r.Port)
      .Field("players", r.Players)
      .Field("maxPlayers", r.MaxPlayers)
      .Field("online", r.Online)
      .FieldOmitEmpty("lastSeen", r.LastSeen)
      .EndObject();
}

void EncodeJSON(json::Writer& w, const PlaySessionRequest& r) {
  w.BeginObject()
      .Field("serverKey", r.ServerKey)
      .FieldOmitEmpty("profileId", r.ProfileID)
      .EndObject();
}

hm::Error DecodeJSON(const json::Value& v, Account& a) {
  return json::ObjectReader(v)("publicId", a.PublicID)("displayName", a.DisplayName)(
             "profileId", a.ProfileID)("status", a.Status)("createdAt", a.CreatedAt)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, Tokens& t) {
  return json::ObjectReader(v)("accessToken", t.AccessToken)("accessExpiresIn", t.AccessExpiresIn)(
             "refreshToken", t.RefreshToken)("refreshExpiresIn", t.RefreshExpiresIn)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, AuthResult& r) {
  // The cast selects the Tokens overload; without it this function would call itself without end.
  // Both steps read the same object, since the tokens are not nested.
  if (hm::Error err = DecodeJSON(v, static_cast<Tokens&>(r))) return err;
  return json::ObjectReader(v)("account", r.Account).err();
}

// Local is not read, so a reply cannot set it and it keeps the value c already had.
hm::Error DecodeJSON(const json::Value& v, Character& c) {
  return json::ObjectReader(v)("profileId", c.ProfileID)("slot", c.Slot)("name", c.Name)(
             "createdAt", c.CreatedAt)("lastPlayedAt", c.LastPlayedAt)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, CharacterList& l) {
  return json::ObjectReader(v)("characters", l.Characters)("maxSlots", l.MaxSlots)("used", l.Used)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, Identity& i) {
  return json::ObjectReader(v)("provider", i.Provider)("username", i.Username)("linkedAt",
                                                                               i.LinkedAt)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, Whoami& w) {
  json::ObjectReader r(v);
  r("account", w.Account)("email", w.Email)("emailVerified", w.EmailVerified)(
      "characters", w.Characters)("identities", w.Identities);
  if (r.err()) return r.err();
  // An absent or null ban leaves w.Ban as it was, so a reused record would keep its earlier ban.
  if (const json::Value* b = json::Find(v, "ban"); b != nullptr && !b->is_null()) {
    BanJSON ban;
    if (hm::Error err = DecodeJSON(*b, ban)) return Errorf("json: field \"ban\": %w", err);
    // A zero time from parseTime makes the ban count as Permanent().
    w.Ban = BanInfo{ban.reason, parseTime(ban.expiresAt)};
  }
  return {};
}

hm::Error DecodeJSON(const json::Value& v, Realm& r) {
  return json::ObjectReader(v)("key", r.Key)("name", r.Name)("host", r.Host)("port", r.Port)(
             "players", r.Players)("maxPlayers", r.MaxPlayers)("online", r.Online)("lastSeen",
                                                                                   r.LastSeen)
      .err();
}

hm::Error DecodeJSON(const json::Value& v, PlaySessionRequest& r) {
  return json::ObjectReader(v)("serverKey", r.ServerKey)("profileId", r.ProfileID).err();
}

hm::Error DecodeJSON(const json::Value& v, PlaySession& s) {
  std::string expires;
  json::ObjectReader r(v);
  r("session", s.Session)("profileId", s.ProfileID)("displayName", s.DisplayName);
  // An unreadable expiry is the zero time, not a failure.
  if (const json::Value* e = json::Find(v, "expiresAt"); e != nullptr && e->is_string())
    expires = e->get<std::string>();
  // Runs even when the field is absent or not a string, so an old expiry in s never survives.
  s.ExpiresAt = parseTime(expires);
  // Without a server object, host and port keep their earlier values, which are empty and 0 in a
  // fresh record.
  if (const json::Value* srv = json::Find(v, "server"); srv != nullptr && !srv->is_null()) {
    json::ObjectReader server(*srv);
    server("host", s.ServerHost)("port", s.ServerPort);
    if (server.err()) return Errorf("json: field \"server\": %w", server.err());
  }
  // Errors in the top-level fields surface only here, so a bad server object is reported ahead of
  // them.
  return r.err();
}

}  // namespace hm::account
