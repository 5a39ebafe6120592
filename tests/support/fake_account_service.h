// A fake of the Hollowmarch account service on the loopback HTTP server:
// accounts with salted, iterated password hashes; access tokens that expire;
// refresh tokens that rotate, a reused one revoking its whole family; captcha
// challenges whose proofs of work it checks, with an optional visual layer (a
// PNG of digits); failed sign-ins that lead to a captcha and then to a rate
// limit with Retry-After; bans with a reason; characters per realm with a slot
// limit; realms with the player counts a test or the demo gives them; an
// outage that answers every call 503; play sessions in base64url.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"

namespace hm::testsupport {

class FakeAccountService {
 public:
  struct Options {
    int difficulty = 8;                // proof-of-work bits
    bool visual = false;               // challenges also carry the "visual" layer
    bool captchaOnEveryLogin = false;  // demand a captcha before any sign-in
    int failuresBeforeCaptcha = 3;     // wrong passwords before a captcha is demanded
    int failuresBeforeLimit = 6;       // … and before further attempts are refused
    int retryAfterSeconds = 30;
    int maxSlots = 3;
    std::chrono::seconds accessLifetime{900};
    std::chrono::seconds refreshLifetime{30 * 24 * 3600};
    std::chrono::seconds challengeLifetime{120};
  };

  // Registers the service's endpoints on server.
  FakeAccountService(HTTPServer& server, Options options);
  explicit FakeAccountService(HTTPServer& server);
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // Test controls.
  int64_t AddAccount(const std::string& email, const std::string& password,
                     const std::string& displayName);
  void Ban(const std::string& email, const std::string& reason, int64_t expiresAtUnix = 0);
  int64_t AddCharacter(const std::string& email, const std::string& realm, const std::string& name);
  // A realm the list names with these figures until SetRealmPlayers changes them.
  void AddRealm(const std::string& key, const std::string& name, const std::string& host, int port,
                int maxPlayers, int players = 0);
  void SetRealmPlayers(const std::string& key, int players);
  // While down, every call is answered 503 "service_unavailable".
  void SetDown(bool down) { down_ = down; }
  // Moves the service's clock forward (tokens and challenges expire).
  void Advance(std::chrono::seconds d);
  // The digits of a visual challenge.
  std::string VisualAnswer(const std::string& token) const;
  // The digits of the challenge issued last.
  std::string NewestVisualAnswer() const;
  // Every access and refresh token handed out.
  std::vector<std::string> IssuedTokens() const;
  Options& options() { return opt_; }

 private:
  struct Character {
    int64_t profileId;
    int slot;
    std::string name, realm;
  };
  struct Account {
    int64_t profileId;
    std::string publicId, email, displayName, salt, hash, createdAt;
    std::vector<Character> characters;
    std::string banReason;
    bool banned = false;
    int64_t banExpires = 0;
    int failures = 0;
    int64_t lockedUntil = 0;
  };
  struct Refresh {
    int64_t profileId;
    std::string family;
    int64_t expires;
    bool used = false, revoked = false;
  };
  struct Access {
    int64_t profileId;
    int64_t expires;
  };
  struct Challenge {
    std::string salt, purpose, digits;
    int difficulty;
    int64_t expires;
    std::vector<std::string> layers;
    bool used = false;
  };

  Response Register(const Request& r);
  Response Login(const Request& r);
  Response RefreshTokens(const Request& r);
  Response Whoami(const Request& r);
  Response Logout(const Request& r);
  Response LogoutAll(const Request& r);
  Response ListCharacters(const Request& r);
  Response CreateCharacter(const Request& r);
  Response DeleteCharacter(const Request& r);
  Response PlaySession(const Request& r);
  Response Realms(const Request& r);
  Response NewChallenge(const Request& r);
  Response RefreshChallenge(const Request& r);
  Response Image(const Request& r);
  Response Text(const Request& r);

  // Callers hold mu_.
  int64_t now() const;
  Account* byEmail(const std::string& email);
  Account* byProfile(int64_t id);
  Account* authorised(const Request& r);
  std::string issueChallenge(const std::string& purpose);
  std::string challengeJSON(const std::string& token) const;
  Response captchaRequired(const std::string& purpose);
  // Empty when the solution in body["captcha"] answers a live challenge.
  std::string checkCaptcha(const std::string& body);
  std::string tokensJSON(int64_t profileId, const std::string& family);
  std::string characterListJSON(const Account& a, const std::string& realm) const;
  std::string hashPassword(const std::string& salt, const std::string& password) const;

  Options opt_;
  std::atomic<bool> down_{false};
  mutable std::mutex mu_;
  std::chrono::seconds offset_{0};
  int64_t nextProfile_ = 1000;
  std::map<std::string, Account> accounts_;  // by normalised email
  std::map<std::string, Refresh> refresh_;
  std::map<std::string, Access> access_;
  std::map<std::string, Challenge> challenges_;
  std::string newestChallenge_;
  struct RealmInfo {
    std::string key, name, host;
    int port, maxPlayers, players;
  };
  std::vector<RealmInfo> realms_;
};

// A PNG image of decimal digits (black on white), for the visual captcha layer.
std::string DigitsPNG(const std::string& digits);

}  // namespace hm::testsupport
