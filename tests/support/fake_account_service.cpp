#include "support/fake_account_service.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "platform/sha256.h"

namespace hm::testsupport {
namespace {

std::string RandomToken(size_t bytes) {
  std::string b(bytes, '\0');
  platform::RandomBytes(b.data(), b.size()).ignore();
  return Base64URLEncode(b);
}

std::string ErrorBody(std::string_view code, std::string_view message) {
  json::Writer w;
  w.BeginObject().Field("error", code);
  if (!message.empty()) w.Field("message", message);
  w.EndObject();
  return w.Take();
}

Response Err(int status, std::string_view code, std::string_view message = "") {
  return Response::JSON(status, ErrorBody(code, message));
}

std::string Bearer(const Request& r) {
  std::string h = r.headers.Get("Authorization");
  return HasPrefix(h, "Bearer ") ? h.substr(7) : "";
}

// A body that is empty, broken or not an object becomes an empty object, so handlers see missing
// fields and answer with their own errors.
json::Value Body(const Request& r) {
  auto v = json::Parse(r.body.empty() ? "{}" : r.body);
  return v && v->is_object() ? *v : json::Value::object();
}

std::string Str(const json::Value& v, std::string_view key) {
  const json::Value* m = json::Find(v, key);
  return m && m->is_string() ? m->get<std::string>() : "";
}

int64_t Int(const json::Value& v, std::string_view key) {
  const json::Value* m = json::Find(v, key);
  return m && m->is_number_integer() ? m->get<int64_t>() : 0;
}

std::string QueryValue(const Request& r, std::string_view key) {
  for (const std::string& part : Split(r.query, "&")) {
    if (HasPrefix(part, std::string(key) + "=")) return part.substr(key.size() + 1);
  }
  return "";
}

// Counts from the top bit of the first byte: a digest starting 00 1F has 8 + 3 = 11 zero bits.
int LeadingZeroBits(const platform::SHA256::Digest& d) {
  int bits = 0;
  for (uint8_t b : d) {
    if (b == 0) {
      bits += 8;
      continue;
    }
    for (int i = 7; i >= 0 && !(b >> i & 1); --i) ++bits;
    break;
  }
  return bits;
}

// accounts_ is keyed by this form, so inserts and lookups have to pass through it; capitals and
// outer spaces then make no second account.
std::string Normalise(std::string_view email) {
  return ToLower(TrimSpace(email));
}

}  // namespace

FakeAccountService::FakeAccountService(HTTPServer& s) : FakeAccountService(s, Options{}) {}

FakeAccountService::FakeAccountService(HTTPServer& s, Options options) : opt_(options) {
  auto on = [&](const char* method, const char* path,
                Response (FakeAccountService::*fn)(const Request&)) {
    s.Handle(method, path, [this, fn](const Request& r) {
      if (down_) return Err(503, "service_unavailable", "the account service is restarting");
      std::lock_guard lock(mu_);
      return (this->*fn)(r);
    });
  };
  on("POST", "/api/v1/auth/register", &FakeAccountService::Register);
  on("POST", "/api/v1/auth/login", &FakeAccountService::Login);
  on("POST", "/api/v1/auth/refresh", &FakeAccountService::RefreshTokens);
  on("GET", "/api/v1/auth/whoami", &FakeAccountService::Whoami);
  on("POST", "/api/v1/auth/logout", &FakeAccountService::Logout);
  on("POST", "/api/v1/auth/logout-all", &FakeAccountService::LogoutAll);
  on("GET", "/api/v1/characters", &FakeAccountService::ListCharacters);
  on("POST", "/api/v1/characters", &FakeAccountService::CreateCharacter);
  on("DELETE", "/api/v1/characters/*", &FakeAccountService::DeleteCharacter);
  on("POST", "/api/v1/play/sessions", &FakeAccountService::PlaySession);
  on("GET", "/api/v1/realms", &FakeAccountService::Realms);
  on("GET", "/api/v1/captcha/challenge", &FakeAccountService::NewChallenge);
  on("POST", "/api/v1/captcha/refresh", &FakeAccountService::RefreshChallenge);
  on("GET", "/api/v1/captcha/image", &FakeAccountService::Image);
  on("GET", "/api/v1/captcha/text", &FakeAccountService::Text);
}

int64_t FakeAccountService::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             (std::chrono::system_clock::now() + offset_).time_since_epoch())
      .count();
}

// Moves now() ahead without sleeping. Expiry times and locks are stored as absolute seconds, so
// advancing by the access lifetime makes the access tokens issued until then stale at once.
void FakeAccountService::Advance(std::chrono::seconds d) {
  std::lock_guard lock(mu_);
  offset_ += d;
}

// Starts from salt and password and hashes 1000 times, mixing the salt in each round. The same two
// inputs give the same text, which is how Login checks a password without storing it.
std::string FakeAccountService::hashPassword(const std::string& salt,
                                             const std::string& password) const {
  std::string h = salt + password;
  for (int i = 0; i < 1000; ++i) h = platform::SHA256Hex(salt + h);
  return h;
}

int64_t FakeAccountService::AddAccount(const std::string& email, const std::string& password,
                                       const std::string& displayName) {
  std::lock_guard lock(mu_);
  Account a;
  // Accounts and characters draw from one counter, so a character's id never equals an account's.
  a.profileId = nextProfile_++;
  a.publicId = "acc_" + RandomToken(9);
  a.email = Normalise(email);
  a.displayName = displayName;
  a.salt = RandomToken(12);
  a.hash = hashPassword(a.salt, password);
  a.createdAt = "2026-01-01T00:00:00Z";
  accounts_[a.email] = a;
  return a.profileId;
}

void FakeAccountService::Ban(const std::string& email, const std::string& reason,
                             int64_t expiresAtUnix) {
  std::lock_guard lock(mu_);
  if (Account* a = byEmail(email)) {
    a->banned = true;
    a->banReason = reason;
    a->banExpires = expiresAtUnix;
  }
}

// Returns the new character's id, or 0 for an unknown email. Unlike CreateCharacter it checks
// neither name nor maxSlots, so a test can fill a realm past the limit.
int64_t FakeAccountService::AddCharacter(const std::string& email, const std::string& realm,
                                         const std::string& name) {
  std::lock_guard lock(mu_);
  Account* a = byEmail(email);
  if (a == nullptr) return 0;
  int slot = static_cast<int>(a->characters.size());
  a->characters.push_back({nextProfile_++, slot, name, realm});
  return a->characters.back().profileId;
}

void FakeAccountService::AddRealm(const std::string& key, const std::string& name,
                                  const std::string& host, int port, int maxPlayers, int players) {
  std::lock_guard lock(mu_);
  realms_.push_back({key, name, host, port, maxPlayers, players});
}

void FakeAccountService::SetRealmPlayers(const std::string& key, int players) {
  std::lock_guard lock(mu_);
  for (auto& rl : realms_) {
    if (rl.key == key) rl.players = players;
  }
}

std::string FakeAccountService::VisualAnswer(const std::string& token) const {
  std::lock_guard lock(mu_);
  auto it = challenges_.find(token);
  return it == challenges_.end() ? "" : it->second.digits;
}

std::string FakeAccountService::NewestVisualAnswer() const {
  std::lock_guard lock(mu_);
  auto it = challenges_.find(newestChallenge_);
  return it == challenges_.end() ? "" : it->second.digits;
}

// Used and revoked refresh tokens are still listed, as they stay in refresh_ with a flag set;
// access tokens erased by a logout are gone.
std::vector<std::string> FakeAccountService::IssuedTokens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [token, _] : access_) out.push_back(token);
  for (const auto& [token, _] : refresh_) out.push_back(token);
  return out;
}

FakeAccountService::Account* FakeAccountService::byEmail(const std::string& email) {
  auto it = accounts_.find(Normalise(email));
  return it == accounts_.end() ? nullptr : &it->second;
}

FakeAccountService::Account* FakeAccountService::byProfile(int64_t id) {
  for (auto& [email, a] : accounts_) {
    if (a.profileId == id) return &a;
  }
  return nullptr;
}

// Null covers a missing, unknown or expired token, and a token is expired from the very second it
// names. A ban is not looked at here; PlaySession checks it itself.
FakeAccountService::Account* FakeAccountService::authorised(const Request& r) {
  auto it = access_.find(Bearer(r));
  if (it == access_.end() || it->second.expires <= now()) return nullptr;
  return byProfile(it->second.profileId);
}

std::string FakeAccountService::issueChallenge(const std::string& purpose) {
  Challenge c;
  // Hex of the token's text, so 12 random bytes become 16 characters and then 32 hex digits.
  // checkCaptcha decodes them back to the 16 characters.
  c.salt = HexEncode(RandomToken(12));
  c.purpose = purpose;
  c.difficulty = opt_.difficulty;
  c.expires = now() + opt_.challengeLifetime.count();
  c.layers = {"pow"};
  if (opt_.visual) {
    c.layers.push_back("visual");
    uint32_t r = 0;
    platform::RandomBytes(&r, sizeof r).ignore();
    // Ranges from 100000 to 999999, so the answer has six digits and no leading zero: r = 900001
    // gives 100001.
    c.digits = Sprintf("%d", 100000 + r % 900000);
  }
  std::string token = "ch_" + RandomToken(18);
  challenges_[token] = c;
  newestChallenge_ = token;
  return token;
}

std::string FakeAccountService::challengeJSON(const std::string& token) const {
  const Challenge& c = challenges_.at(token);
  json::Writer w;
  // maxIters gives the client sixteen times the expected work: difficulty 8 needs 256 tries on
  // average and allows 16 << 8 = 4096.
  w.BeginObject()
      .Field("token", token)
      .Field("alg", "sha256")
      .Field("salt", c.salt)
      .Field("difficulty", c.difficulty)
      .Field("maxIters", uint64_t{16} << c.difficulty)
      .Field("expiresAt", c.expires)
      .Field("layers", c.layers)
      .Field("purpose", c.purpose)
      .EndObject();
  return w.Take();
}

Response FakeAccountService::captchaRequired(const std::string& purpose) {
  std::string token = issueChallenge(purpose);
  const Challenge& c = challenges_.at(token);
  json::Writer w;
  w.BeginObject()
      .Field("error", "captcha_required")
      .Field("message", "solve the captcha to continue")
      .Key("captcha")
      .BeginObject()
      .Field("required", c.layers)
      .Field("widgetUrl", "")
      .Key("challenge")
      .Raw(challengeJSON(token))
      .EndObject()
      .EndObject();
  return Response::JSON(428, w.Take());
}

// Returns an empty string on success, otherwise the reason that goes into the error message. The
// body must already be known to parse: Register and Login call this only after finding captcha in
// it.
std::string FakeAccountService::checkCaptcha(const std::string& body) {
  json::Value v = *json::Parse(body.empty() ? "{}" : body);
  const json::Value* cap = json::Find(v, "captcha");
  if (cap == nullptr || !cap->is_object()) return "missing";
  const json::Value* pow = json::Find(*cap, "pow");
  if (pow == nullptr || !pow->is_object()) return "no proof of work";
  auto it = challenges_.find(Str(*pow, "token"));
  if (it == challenges_.end()) return "unknown challenge";
  Challenge& c = it->second;
  if (c.used || c.expires <= now()) return "challenge expired";
  const json::Value* n = json::Find(*pow, "n");
  if (n == nullptr || !n->is_number_unsigned()) return "no nonce";
  platform::SHA256 h;
  // The hash runs over the decoded salt followed by the number as decimal text, so n = 42 adds the
  // two characters 4 and 2.
  h.Update(*HexDecode(c.salt));
  h.Update(std::to_string(n->get<uint64_t>()));
  if (LeadingZeroBits(h.Final()) < c.difficulty) return "proof of work does not hold";
  // Digits are set only when the challenge has the visual layer. The visual part must name the
  // same token as the proof of work.
  if (!c.digits.empty()) {
    const json::Value* vis = json::Find(*cap, "visual");
    if (vis == nullptr || Str(*vis, "token") != it->first) return "no visual answer";
    std::string answer;
    for (char ch : Str(*vis, "answer")) {
      if (ch != ' ') answer += ch;
    }
    if (answer != c.digits) return "wrong characters";
  }
  // Set only when everything held: a wrong answer leaves the challenge open for another try until
  // it expires.
  c.used = true;
  return "";
}

// Creates and records one access and one refresh token. Each sign-in starts a new family;
// RefreshTokens passes the old one on, which ties the rotated tokens together.
std::string FakeAccountService::tokensJSON(int64_t profileId, const std::string& family) {
  std::string accessToken = "at_" + RandomToken(24), refreshToken = "rt_" + RandomToken(24);
  access_[accessToken] = {profileId, now() + opt_.accessLifetime.count()};
  refresh_[refreshToken] = {profileId, family, now() + opt_.refreshLifetime.count()};
  json::Writer w;
  w.BeginObject()
      .Field("accessToken", accessToken)
      .Field("accessExpiresIn", static_cast<int64_t>(opt_.accessLifetime.count()))
      .Field("refreshToken", refreshToken)
      .Field("refreshExpiresIn", static_cast<int64_t>(opt_.refreshLifetime.count()))
      .EndObject();
  return w.Take();
}

namespace {
// tokens must be a JSON object with members, since its closing brace is cut off and the account
// appended: {"a":1} becomes {"a":1,"account":{...}}.
std::string AuthJSON(const std::string& tokens, const std::string& publicId,
                     const std::string& displayName, int64_t profileId) {
  json::Writer acc;
  acc.BeginObject()
      .Field("publicId", publicId)
      .Field("displayName", displayName)
      .Field("profileId", profileId)
      .Field("status", "active")
      .EndObject();
  // The account beside the token members.
  return tokens.substr(0, tokens.size() - 1) + ",\"account\":" + acc.str() + "}";
}
}  // namespace

// Checks run in a fixed order: hp, email form, captcha, taken email, taken name, password. A
// client learns that a name is taken only after solving a challenge.
Response FakeAccountService::Register(const Request& r) {
  json::Value b = Body(r);
  if (!Str(b, "hp").empty()) return Err(400, "bad_request", "request rejected");
  std::string email = Normalise(Str(b, "email")), password = Str(b, "password"),
              name = std::string(TrimSpace(Str(b, "displayName")));
  if (email.find('@') == std::string::npos) return Err(400, "bad_request", "that is not an email");
  if (json::Find(b, "captcha") == nullptr) return captchaRequired("register");
  // A correct solution is spent here, even if a later check refuses the request, so the next
  // attempt needs a new challenge.
  if (std::string why = checkCaptcha(r.body); !why.empty()) return Err(400, "captcha_failed", why);
  if (byEmail(email) != nullptr) return Err(409, "email_taken");
  for (const auto& [e, a] : accounts_) {
    if (EqualFold(a.displayName, name)) return Err(409, "display_name_taken");
  }
  if (password.size() < 8 || password == "password123")
    return Err(400, "weak_password", "use at least 8 characters");
  Account a;
  a.profileId = nextProfile_++;
  a.publicId = "acc_" + RandomToken(9);
  a.email = email;
  a.displayName = name;
  a.salt = RandomToken(12);
  a.hash = hashPassword(a.salt, password);
  accounts_[email] = a;
  return Response::JSON(201, AuthJSON(tokensJSON(a.profileId, RandomToken(8)), a.publicId,
                                      a.displayName, a.profileId));
}

Response FakeAccountService::Login(const Request& r) {
  json::Value b = Body(r);
  Account* a = byEmail(Str(b, "email"));
  // The lock is checked before captcha and password, so even the right password gets 429 until the
  // time has passed.
  if (a != nullptr && a->lockedUntil > now()) {
    Response resp = Err(429, "rate_limited");
    resp.headers.Set("Retry-After", std::to_string(a->lockedUntil - now()));
    return resp;
  }
  // An unknown email has no failure count, so it meets a captcha only when every login asks for
  // one.
  bool needCaptcha = opt_.captchaOnEveryLogin || (a && a->failures >= opt_.failuresBeforeCaptcha);
  if (needCaptcha) {
    if (json::Find(b, "captcha") == nullptr) return captchaRequired("login");
    if (std::string why = checkCaptcha(r.body); !why.empty())
      return Err(400, "captcha_failed", why);
  }
  // Unknown email and wrong password give the same answer. With failuresBeforeLimit at 3, the
  // third counted failure still gets 401 but starts the lock; the next try meets 429 while it
  // lasts. The count restarts at 0 for the time after the lock.
  if (a == nullptr || hashPassword(a->salt, Str(b, "password")) != a->hash) {
    if (a != nullptr && ++a->failures >= opt_.failuresBeforeLimit) {
      a->lockedUntil = now() + opt_.retryAfterSeconds;
      a->failures = 0;
    }
    return Err(401, "invalid_credentials");
  }
  a->failures = 0;
  // Looked at only after the password held. A ban whose expiry has passed lets the sign-in
  // through, though banned stays set.
  if (a->banned && (a->banExpires == 0 || a->banExpires > now())) {
    json::Writer w;
    w.BeginObject().Field("error", "account_banned").Field("message", "this account is banned");
    w.Field("reason", a->banReason);
    if (a->banExpires != 0) w.Field("expiresAt", Sprintf("%d", a->banExpires));
    w.EndObject();
    std::string body = w.Take();
    if (a->banExpires != 0) {
      // RFC 3339 form of the expiry.
      time_t t = static_cast<time_t>(a->banExpires);
      std::tm tm{};
#ifdef _WIN32
      gmtime_s(&tm, &t);
#else
      gmtime_r(&t, &tm);
#endif
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
      auto v = *json::Parse(body);
      v["expiresAt"] = buf;
      body = v.dump();
    }
    return Response::JSON(403, body);
  }
  return Response::JSON(200, AuthJSON(tokensJSON(a->profileId, RandomToken(8)), a->publicId,
                                      a->displayName, a->profileId));
}

Response FakeAccountService::RefreshTokens(const Request& r) {
  auto it = refresh_.find(Str(Body(r), "refreshToken"));
  // A revoked or expired token stops here, before the reuse check, so after a family is revoked
  // its tokens get unauthorized and not refresh_reused.
  if (it == refresh_.end() || it->second.revoked || it->second.expires <= now())
    return Err(401, "unauthorized", "that sign-in is no longer valid");
  if (it->second.used) {
    // A rotated token came back: someone else holds the family. Revoke it all.
    std::string family = it->second.family;
    for (auto& [t, rt] : refresh_) {
      if (rt.family == family) rt.revoked = true;
    }
    return Err(401, "refresh_reused");
  }
  // The old token stays in the map marked as used; erasing it would make its second appearance
  // look like an unknown token. Example: A is traded for B, A comes back, and both are revoked.
  it->second.used = true;
  return Response::JSON(200, tokensJSON(it->second.profileId, it->second.family));
}

Response FakeAccountService::Whoami(const Request& r) {
  Account* a = authorised(r);
  if (a == nullptr) return Err(401, "unauthorized");
  json::Writer w;
  w.BeginObject()
      .Key("account")
      .BeginObject()
      .Field("publicId", a->publicId)
      .Field("displayName", a->displayName)
      .Field("profileId", a->profileId)
      .EndObject()
      .Field("email", a->email)
      .Field("emailVerified", true)
      .Key("characters")
      .BeginArray();
  for (const auto& c : a->characters) {
    w.BeginObject()
        .Field("profileId", c.profileId)
        .Field("slot", c.slot)
        .Field("name", c.name)
        .EndObject();
  }
  w.EndArray().Key("identities").BeginArray().EndArray().Key("ban");
  if (a->banned) {
    w.BeginObject().Field("reason", a->banReason).EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  return Response::JSON(200, w.Take());
}

// Needs no valid token: unknown ones get 200 as well, so a repeated logout does not fail. The
// refresh family is revoked, while of the access tokens only the one sent is dropped.
Response FakeAccountService::Logout(const Request& r) {
  auto it = refresh_.find(Str(Body(r), "refreshToken"));
  if (it != refresh_.end()) {
    for (auto& [t, rt] : refresh_) {
      if (rt.family == it->second.family) rt.revoked = true;
    }
  }
  access_.erase(Bearer(r));
  return Response::JSON(200, "{}");
}

Response FakeAccountService::LogoutAll(const Request& r) {
  Account* a = authorised(r);
  if (a == nullptr) return Err(401, "unauthorized");
  for (auto& [t, rt] : refresh_) {
    if (rt.profileId == a->profileId) rt.revoked = true;
  }
  std::erase_if(access_, [&](const auto& e) { return e.second.profileId == a->profileId; });
  return Response::JSON(200, "{}");
}

// An empty realm lists the characters of all realms. used counts the listed ones only, to be read
// against maxSlots, which CreateCharacter applies to a realm and not to the account.
std::string FakeAccountService::characterListJSON(const Account& a,
                                                  const std::string& realm) const {
  json::Writer w;
  w.BeginObject().Key("characters").BeginArray();
  int used = 0;
  for (const auto& c : a.characters) {
    if (!realm.empty() && c.realm != realm) continue;
    ++used;
    w.BeginObject()
        .Field("profileId", c.profileId)
        .Field("slot", c.slot)
        .Field("name", c.name)
        .EndObject();
  }
  w.EndArray().Field("maxSlots", opt_.maxSlots).Field("used", used).EndObject();
  return w.Take();
}

Response FakeAccountService::ListCharacters(const Request& r) {
  Account* a = authorised(r);
  if (a == nullptr) return Err(401, "unauthorized");
  return Response::JSON(200, characterListJSON(*a, QueryValue(r, "realm")));
}

Response FakeAccountService::CreateCharacter(const Request& r) {
  Account* a = authorised(r);
  if (a == nullptr) return Err(401, "unauthorized");
  json::Value b = Body(r);
  std::string name(TrimSpace(Str(b, "name"))), realm = Str(b, "realm");
  if (name.size() < 2 || name.size() > 24)
    return Err(400, "bad_request", "choose a name of 2 to 24 characters");
  int inRealm = 0;
  for (const auto& c : a->characters) inRealm += c.realm == realm;
  if (inRealm >= opt_.maxSlots) return Err(409, "character_limit");
  // Takes the lowest slot free across all realms: with 0 and 2 in use the new character gets 1.
  int slot = 0;
  while (std::any_of(a->characters.begin(), a->characters.end(),
                     [&](const Character& c) { return c.slot == slot; }))
    ++slot;
  a->characters.push_back({nextProfile_++, slot, name, realm});
  return Response::JSON(201, characterListJSON(*a, realm));
}

Response FakeAccountService::DeleteCharacter(const Request& r) {
  Account* a = authorised(r);
  if (a == nullptr) return Err(401, "unauthorized");
  int64_t id = std::atoll(r.path.substr(r.path.rfind('/') + 1).c_str());
  auto it = std::find_if(a->characters.begin(), a->characters.end(),
                         [&](const Character& c) { return c.profileId == id; });
  if (it == a->characters.end()) return Err(404, "not_found", "no such character");
  std::string realm = it->realm;
  a->characters.erase(it);
  return Response::JSON(200, characterListJSON(*a, realm));
}

Response FakeAccountService::PlaySession(const Request& r) {
  Account* a = authorised(r);
  if (a == nullptr) return Err(401, "unauthorized");
  if (a->banned) return Err(403, "account_banned", a->banReason);
  json::Value b = Body(r);
  std::string key = Str(b, "serverKey");
  const RealmInfo* realm = nullptr;
  for (const auto& rl : realms_) {
    if (rl.key == key) realm = &rl;
  }
  // An unknown key is an error only if realms were added. With none, the session points at the
  // fixed local host and port below, so a test can do without AddRealm.
  if (realm == nullptr && !realms_.empty()) return Err(404, "not_found", "no such server");
  int64_t profile = Int(b, "profileId");
  if (profile != 0) {
    if (std::none_of(a->characters.begin(), a->characters.end(),
                     [&](const Character& c) { return c.profileId == profile; }))
      return Err(404, "not_found", "no such character");
  } else {
    profile = a->characters.empty() ? a->profileId : a->characters.front().profileId;
  }
  json::Writer w;
  w.BeginObject()
      .Field("session", RandomToken(32))
      .Field("expiresAt", "2099-01-01T00:00:00Z")
      .Field("profileId", profile)
      .Field("displayName", a->displayName)
      .Key("server")
      .BeginObject()
      .Field("host", realm ? realm->host : "127.0.0.1")
      .Field("port", realm ? realm->port : 7777)
      .EndObject()
      .EndObject();
  return Response::JSON(201, w.Take());
}

Response FakeAccountService::Realms(const Request&) {
  json::Writer w;
  w.BeginObject().Key("realms").BeginArray();
  for (const auto& rl : realms_) {
    w.BeginObject()
        .Field("key", rl.key)
        .Field("name", rl.name)
        .Field("host", rl.host)
        .Field("port", rl.port)
        .Field("players", rl.players)
        .Field("maxPlayers", rl.maxPlayers)
        .Field("online", true)
        .Field("lastSeen", "2026-12-15T00:00:00Z")
        .EndObject();
  }
  w.EndArray().EndObject();
  return Response::JSON(200, w.Take());
}

Response FakeAccountService::NewChallenge(const Request& r) {
  std::string purpose = QueryValue(r, "purpose");
  if (purpose != "login" && purpose != "register")
    return Err(400, "bad_request", "unknown purpose");
  return Response::JSON(200, challengeJSON(issueChallenge(purpose)));
}

Response FakeAccountService::RefreshChallenge(const Request& r) {
  auto it = challenges_.find(Str(Body(r), "token"));
  if (it == challenges_.end()) return Err(404, "not_found", "no such challenge");
  // Copied before the erase. The old token is unknown from then on, so a solution for it fails,
  // and the purpose carries over to the new challenge.
  std::string purpose = it->second.purpose;
  challenges_.erase(it);
  return Response::JSON(200, challengeJSON(issueChallenge(purpose)));
}

Response FakeAccountService::Image(const Request& r) {
  auto it = challenges_.find(QueryValue(r, "token"));
  if (it == challenges_.end() || it->second.digits.empty()) return Err(404, "not_found");
  Response resp;
  resp.headers.Set("Content-Type", "image/png");
  resp.body = DigitsPNG(it->second.digits);
  return resp;
}

Response FakeAccountService::Text(const Request& r) {
  auto it = challenges_.find(QueryValue(r, "token"));
  if (it == challenges_.end() || it->second.digits.empty()) return Err(404, "not_found");
  return Response::JSON(200, R"({"question":"Type the digits shown in the picture."})");
}

// ---- PNG of digits: a 3×5 pixel font, scaled, stored (uncompressed) deflate. ----

namespace {

// CRC-32 as PNG chunks need it, bit by bit from the low end. 0u - (c & 1) is all ones when the low
// bit is set and 0 otherwise, so the constant is mixed in only then.
uint32_t Crc32(std::string_view data) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void Put32(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
}

void Chunk(std::string& png, std::string_view type, std::string_view data) {
  Put32(png, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  png += body;
  Put32(png, Crc32(body));
}

// One entry a digit, in its low 15 bits: three bits a row, five rows, the top left cell in bit 14.
constexpr uint16_t kFont[10] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9,
                                0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF};

}  // namespace

std::string DigitsPNG(const std::string& digits) {
  // A digit takes 12 pixels and a gap of 4, with a margin of 4 around the text. Six digits make 6
  // * 16 + 4 = 100 by 28 pixels.
  const int scale = 4, cell = 4 * scale;
  const int width = static_cast<int>(digits.size()) * cell + scale, height = 7 * scale;
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';  // filter: none
    for (int x = 0; x < width; ++x) {
      // At x = 20 and y = 4, d is 1, cx 0 and cy 0: the top left cell of the second digit. In the
      // left margin x - scale is negative and d rounds to 0, so ink tests x first. Characters
      // other than digits stay blank.
      int d = (x - scale) / cell, cx = ((x - scale) % cell) / scale, cy = y / scale - 1;
      bool ink = x >= scale && d < static_cast<int>(digits.size()) && cx < 3 && cy >= 0 && cy < 5 &&
                 digits[d] >= '0' && digits[d] <= '9' &&
                 (kFont[digits[d] - '0'] >> (14 - (cy * 3 + cx)) & 1);
      raw += static_cast<char>(ink ? 0 : 255);
    }
  }
  std::string z("\x78\x01", 2);
  // A stored block holds at most 65535 bytes, so longer data takes several; off == 0 lets the loop
  // run once even for empty data. Six digits give 28 * 101 = 2828 bytes, a single block.
  for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - off);
    // The block starts with 1 if it is the last, then come its length and the length's complement,
    // low bytes first: 2828 is 0C 0B F3 F4.
    z += static_cast<char>(off + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xff);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xff);
    z += static_cast<char>((~n >> 8) & 0xff);
    z.append(raw, off, n);
    if (off + n >= raw.size()) break;
  }
  // Adler-32 over the uncompressed bytes, with b in the upper half. a must be updated before b,
  // which adds up the new a; the single byte 97 gives 98 in both halves.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  Put32(z, b << 16 | a);
  std::string ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit greyscale
  std::string png("\x89PNG\r\n\x1a\n", 8);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

}  // namespace hm::testsupport
