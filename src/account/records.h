// Wire records of the account service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account/captcha.h"
#include "account/error.h"
#include "base/json.h"
#include "base/timeutil.h"

namespace hm::account {

struct Account {
  std::string PublicID;
  std::string DisplayName;
  int64_t ProfileID = 0;
  std::string Status;
  std::string CreatedAt;
};

struct Tokens {
  std::string AccessToken;
  int64_t AccessExpiresIn = 0;  // seconds
  std::string RefreshToken;
  int64_t RefreshExpiresIn = 0;  // seconds

  // Now plus the access lifetime, 30 seconds early for lifetimes above a
  // minute; the zero time when the lifetime is unknown.
  SystemTime AccessExpiry(SystemTime now) const;
  SystemTime RefreshExpiry(SystemTime now) const;
};

// Login and registration reply: the tokens sit beside "account".
struct AuthResult : Tokens {
  account::Account Account;
};

// A character as the service lists it; Local marks the stand-in for this
// PC's player ID when accounts are off (never on the wire).
struct Character {
  int64_t ProfileID = 0;
  int Slot = 0;
  std::string Name, CreatedAt, LastPlayedAt;
  bool Local = false;
};

struct CharacterList {
  std::vector<Character> Characters;
  int MaxSlots = 0;
  int Used = 0;
};

struct Identity {
  std::string Provider, Username, LinkedAt;
};

struct Whoami {
  account::Account Account;
  std::string Email;
  bool EmailVerified = false;
  std::vector<Character> Characters;
  std::vector<Identity> Identities;
  std::optional<BanInfo> Ban;

  int64_t PrimaryProfileID() const;
};

struct Realm {
  std::string Key, Name, Host;
  int Port = 0, Players = 0, MaxPlayers = 0;
  bool Online = false;
  std::string LastSeen;
};

struct PlaySessionRequest {
  std::string ServerKey;
  int64_t ProfileID = 0;
};

struct PlaySession {
  std::string Session;
  SystemTime ExpiresAt{};
  int64_t ProfileID = 0;
  std::string DisplayName;
  std::string ServerHost;
  int ServerPort = 0;
};

struct LoginRequest {
  std::string Email, Password;
  std::optional<Solution> Captcha;
};

struct RegisterRequest {
  std::string Email, Password, DisplayName;
  std::optional<Solution> Captcha;
  SystemTime FormLoadedAt{};  // zero: now
  std::string Honeypot;
};

void EncodeJSON(json::Writer& w, const Account& a);
void EncodeJSON(json::Writer& w, const Character& c);
void EncodeJSON(json::Writer& w, const Realm& r);
void EncodeJSON(json::Writer& w, const PlaySessionRequest& r);
hm::Error DecodeJSON(const json::Value& v, Account& a);
hm::Error DecodeJSON(const json::Value& v, Tokens& t);
hm::Error DecodeJSON(const json::Value& v, AuthResult& r);
hm::Error DecodeJSON(const json::Value& v, Character& c);
hm::Error DecodeJSON(const json::Value& v, CharacterList& l);
hm::Error DecodeJSON(const json::Value& v, Identity& i);
hm::Error DecodeJSON(const json::Value& v, Whoami& w);
hm::Error DecodeJSON(const json::Value& v, Realm& r);
hm::Error DecodeJSON(const json::Value& v, PlaySessionRequest& r);
hm::Error DecodeJSON(const json::Value& v, PlaySession& s);

}  // namespace hm::account
