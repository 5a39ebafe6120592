// The account package's one failure record and its kind vocabulary.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "account/captcha.h"
#include "base/error.h"
#include "base/timeutil.h"

namespace hm::account {

// What went wrong, as the account service and this package name it. The wire
// names ("invalid_credentials", ...) are read and written only through
// KindFromWire and WireName.
enum class Kind {
  Transport,
  BadRequest,
  InvalidCredentials,
  Unauthorized,
  RefreshReused,
  CaptchaRequired,
  CaptchaFailed,
  RateLimited,
  AccountLocked,
  AccountBanned,
  EmailTaken,
  DisplayNameTaken,
  WeakPassword,
  NotFound,
  ServiceUnavailable,
  ServerError,
  Protocol,
  CaptchaGiveUp,
  ChallengeExpired,
  TokenUnreadable,
  CharacterLimit,
};

// One sentinel per kind (character_limit has none); an AccountError "is" the
// sentinel of its kind. The sentinel's text after "account: " is the kind's
// default message.
inline const hm::Error ErrTransport = NewError("account: cannot reach the account service");
inline const hm::Error ErrBadRequest = NewError("account: request rejected");
inline const hm::Error ErrInvalidCredentials = NewError("account: incorrect email or password");
inline const hm::Error ErrUnauthorized = NewError("account: not signed in");
inline const hm::Error ErrRefreshReused =
    NewError("account: saved sign-in was reused and has been revoked");
inline const hm::Error ErrCaptchaRequired = NewError("account: captcha required");
inline const hm::Error ErrCaptchaFailed = NewError("account: captcha failed");
inline const hm::Error ErrRateLimited = NewError("account: too many attempts");
inline const hm::Error ErrAccountLocked = NewError("account: account temporarily locked");
inline const hm::Error ErrAccountBanned = NewError("account: account banned");
inline const hm::Error ErrEmailTaken = NewError("account: that email already has an account");
inline const hm::Error ErrDisplayNameTaken = NewError("account: that display name is taken");
inline const hm::Error ErrWeakPassword = NewError("account: password rejected by policy");
inline const hm::Error ErrNotFound = NewError("account: not found");
inline const hm::Error ErrServiceUnavailable = NewError("account: service unavailable");
inline const hm::Error ErrServerError = NewError("account: server error");
inline const hm::Error ErrProtocol = NewError("account: unexpected response");
inline const hm::Error ErrCaptchaGiveUp =
    NewError("account: proof-of-work gave up, request a new challenge");
inline const hm::Error ErrChallengeExpired = NewError("account: captcha challenge expired");
inline const hm::Error ErrTokenUnreadable = NewError("account: saved sign-in could not be read");

// The kind's wire name, e.g. "invalid_credentials".
std::string_view WireName(Kind kind);
// The kind of a wire name; none for a name this package does not know.
std::optional<Kind> KindFromWire(std::string_view name);
// The sentinel of a kind, or the absent error (character_limit).
hm::Error SentinelOf(Kind kind);
// Whether trying the same request again later may succeed.
bool Retryable(Kind kind);

struct BanInfo {
  std::string Reason;
  SystemTime ExpiresAt{};  // the zero time (epoch) when the ban has no end

  bool Permanent() const { return ExpiresAt == SystemTime{}; }
};

// Every failure of the package.
struct AccountError {
  std::string Op;
  account::Kind Kind = account::Kind::Protocol;
  int Status = 0;
  std::string Code;
  std::string Message;
  std::chrono::nanoseconds RetryAfter{0};
  std::optional<Demand> Captcha;
  std::optional<BanInfo> Ban;
  hm::Error Err;

  std::string Error() const;
  hm::Error Unwrap() const { return Err; }
  bool Is(const hm::Error& target) const;
  bool Retryable() const;
};

// A new AccountError as an error value.
hm::Error Fail(std::string_view op, Kind kind, std::string message, hm::Error cause = {});

// The AccountError inside err (through wrappings), or null.
inline const AccountError* AsAccountError(const hm::Error& err) {
  return As<AccountError>(err);
}

std::string NormaliseEmail(std::string_view email);

// RFC 3339 in UTC with as many fraction digits as needed; the zero time is
// written as the first instant of year 1.
std::string formatTime(SystemTime t);

// Internal helpers, exposed for tests.
SystemTime parseTime(std::string_view s);
std::chrono::nanoseconds parseRetryAfter(std::string_view value, SystemTime now);
Kind kindFor(std::string_view code, int status);
std::string defaultMessage(Kind kind, int status);
// retryAfter is the reply's "Retry-After" header value (empty when absent).
hm::Error errorFromResponse(std::string_view op, int status, std::string_view retryAfter,
                            std::string_view body, SystemTime now);

}  // namespace hm::account
