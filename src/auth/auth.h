// The one door to accounts for the rest of the launcher: the Client interface
// with the account-service implementation and Offline, the plain records the
// application and the page use, and the sentinel errors the fault table reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "account/records.h"
#include "base/context.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/timeutil.h"

namespace hm::manifest {
struct Manifest;
}

namespace hm::auth {

// How players sign in: with an account ("password") or not at all ("none").
enum class Mode { None, Password };
// The mode's name as the page reads it.
std::string_view WireName(Mode mode);

inline const Error ErrLoginRequired = NewError("log in to play");
inline const Error ErrBadCredentials = NewError("that email and password don't match");
inline const Error ErrCaptcha = NewError("that code didn't match");
// The proof of work asked for more than this PC could do (in time).
inline const Error ErrCaptchaGaveUp = NewError("the proof of work was too much for this PC");
inline const Error ErrRateLimited = NewError("too many attempts, try again shortly");
inline const Error ErrAccountsDisabled = NewError("accounts are not enabled yet");
inline const Error ErrBanned = NewError("this account is banned");
inline const Error ErrUnavailable = NewError("Hollowmarch is not answering right now");
inline const Error ErrOffline = NewError("can't reach Hollowmarch");
inline const Error ErrEmailTaken = NewError("that email already has an account");
inline const Error ErrNameTaken = NewError("that display name is taken");
inline const Error ErrWeakPassword = NewError("that password is too easy to guess");
inline const Error ErrCharacterLimit =
    NewError("you already have the most characters an account can hold");

struct Credentials {
  std::string Email, Password;
  std::string CaptchaID;      // a challenge token from Captcha, or empty
  std::string CaptchaAnswer;  // the characters typed, or empty
};

struct Session {
  std::string Token;    // access token (not in JSON)
  std::string Refresh;  // refresh token (not in JSON)
  int64_t AccountID = 0;
  std::string Email;
  std::string DisplayName;
  SystemTime ExpiresAt{};  // zero: no known expiry

  bool Valid(SystemTime now) const {
    return !Token.empty() && (ExpiresAt == SystemTime{} || ExpiresAt > now);
  }
  bool Valid() const { return Valid(std::chrono::system_clock::now()); }
};

struct Play {
  std::string Session;
  int64_t ProfileID = 0;
};

// The account package owns these records; the page reads them as they are.
using Character = account::Character;
using Realm = account::Realm;

// The captcha as the page sees it.
struct Challenge {
  std::string ID;
  std::string Kind;  // "pow" or "image"
  std::string Salt;
  int Target = 0;
  int64_t MaxNumber = 0;
  std::string ImagePng;  // a data URL
  std::string AudioWav;
};

void EncodeJSON(json::Writer& w, const Session& s);
void EncodeJSON(json::Writer& w, const Challenge& c);

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Challenge> Captcha(const Context& ctx, std::string_view purpose) = 0;
  virtual Result<std::vector<Character>> Characters(const Context& ctx, const Session& s,
                                                    std::string_view realm) = 0;
  virtual Result<std::vector<Character>> CreateCharacter(const Context& ctx, const Session& s,
                                                         std::string_view realm,
                                                         std::string_view name) = 0;
  virtual Result<Play> CreatePlaySession(const Context& ctx, const Session& s,
                                         std::string_view serverKey, int64_t profileID) = 0;
  virtual Result<std::vector<Character>> DeleteCharacter(const Context& ctx, const Session& s,
                                                         int64_t profileID) = 0;
  virtual Result<Session> Login(const Context& ctx, const Credentials& c) = 0;
  virtual Error Logout(const Context& ctx, const Session& s) = 0;
  virtual bool ManageSupported() = 0;
  virtual int MaxCharacters() = 0;
  virtual auth::Mode Mode() = 0;
  virtual Result<std::vector<Realm>> Realms(const Context& ctx) = 0;
  virtual Result<Session> Refresh(const Context& ctx, std::string_view refreshToken) = 0;
  virtual Result<Session> Register(const Context& ctx, const Credentials& c,
                                   std::string_view displayName) = 0;
  virtual bool RegistrationOpen() = 0;
};

// Accounts off: every account operation answers ErrAccountsDisabled.
class Offline final : public Client {
 public:
  Result<Challenge> Captcha(const Context&, std::string_view) override;
  Result<std::vector<Character>> Characters(const Context&, const Session&,
                                            std::string_view) override;
  Result<std::vector<Character>> CreateCharacter(const Context&, const Session&, std::string_view,
                                                 std::string_view) override;
  Result<Play> CreatePlaySession(const Context&, const Session&, std::string_view,
                                 int64_t) override;
  Result<std::vector<Character>> DeleteCharacter(const Context&, const Session&, int64_t) override;
  Result<Session> Login(const Context&, const Credentials&) override;
  Error Logout(const Context&, const Session&) override { return {}; }
  bool ManageSupported() override { return false; }
  int MaxCharacters() override { return 1; }
  auth::Mode Mode() override { return auth::Mode::None; }
  Result<std::vector<Realm>> Realms(const Context&) override { return std::vector<Realm>{}; }
  Result<Session> Refresh(const Context&, std::string_view) override;
  Result<Session> Register(const Context&, const Credentials&, std::string_view) override;
  bool RegistrationOpen() override { return false; }
};

// The client for a manifest: the account service when the manifest enables
// accounts with a usable API base and server key, else Offline. Never fails.
std::shared_ptr<Client> New(const manifest::Manifest* m);

// The account error's message (trimmed) when err is or wraps one, else "".
std::string Message(const Error& err);
// The ban reason (trimmed) of an account error carrying a ban, else "".
std::string BanReason(const Error& err);
// Wraps an account failure in the sentinel of its kind.
Error mapErr(const Error& err);

// A failure that "is" a sentinel while keeping the inner error's text and cause.
struct mappedError {
  hm::Error sentinel;
  hm::Error inner;
  std::string Error() const { return inner.message(); }
  hm::Error Unwrap() const { return inner; }
  bool Is(const hm::Error& target) const { return target.node() == sentinel.node(); }
};

}  // namespace hm::auth
