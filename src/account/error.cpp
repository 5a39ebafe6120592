/*
 * Turns failures into AccountError values sorted by kind, whether they arise on this side or come
 * back as an HTTP reply. A constant table ties a kind to its wire name, its sentinel error and
 * whether a retry makes sense, and the lookups read from it. Fail serves errors raised locally.
 * For a reply, errorFromResponse decodes the body, lets kindFor choose the kind, and then fills in
 * the message, captcha demand, ban and waiting time that go with it.
 */
#include "account/error.h"

#include <algorithm>
#include "account/internal.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/timeutil.h"

namespace hm::account {
namespace {

struct KindRow {
  Kind kind;
  std::string_view wire;
  const hm::Error* sentinel;  // null: the kind has none
  bool retryable;
};

// One row per kind, in the enum's order.
constexpr KindRow kKinds[] = {
    {Kind::Transport, "transport", &ErrTransport, true},
    {Kind::BadRequest, "bad_request", &ErrBadRequest, false},
    {Kind::InvalidCredentials, "invalid_credentials", &ErrInvalidCredentials, false},
    {Kind::Unauthorized, "unauthorized", &ErrUnauthorized, false},
    {Kind::RefreshReused, "refresh_reused", &ErrRefreshReused, false},
    {Kind::CaptchaRequired, "captcha_required", &ErrCaptchaRequired, false},
    {Kind::CaptchaFailed, "captcha_failed", &ErrCaptchaFailed, false},
    {Kind::RateLimited, "rate_limited", &ErrRateLimited, true},
    {Kind::AccountLocked, "account_locked", &ErrAccountLocked, true},
    {Kind::AccountBanned, "account_banned", &ErrAccountBanned, false},
    {Kind::EmailTaken, "email_taken", &ErrEmailTaken, false},
    {Kind::DisplayNameTaken, "display_name_taken", &ErrDisplayNameTaken, false},
    {Kind::WeakPassword, "weak_password", &ErrWeakPassword, false},
    {Kind::NotFound, "not_found", &ErrNotFound, false},
    {Kind::ServiceUnavailable, "service_unavailable", &ErrServiceUnavailable, true},
    {Kind::ServerError, "server_error", &ErrServerError, true},
    {Kind::Protocol, "protocol", &ErrProtocol, false},
    {Kind::CaptchaGiveUp, "captcha_giveup", &ErrCaptchaGiveUp, false},
    {Kind::ChallengeExpired, "challenge_expired", &ErrChallengeExpired, false},
    {Kind::TokenUnreadable, "token_unreadable", &ErrTokenUnreadable, false},
    {Kind::CharacterLimit, "character_limit", nullptr, false},
};

const KindRow& rowOf(Kind kind) {
  // The kind is the index into the table. The assertion checks the number of rows (21, for kinds 0
  // to 20) but not their order, so a row out of place would silently give another kind's data.
  static_assert(std::size(kKinds) == static_cast<size_t>(Kind::CharacterLimit) + 1);
  return kKinds[static_cast<size_t>(kind)];
}

// The service's error codes that name a kind in other words.
const std::pair<std::string_view, Kind> kCodeAliases[] = {
    {"busy", Kind::ServiceUnavailable},
    {"draining", Kind::ServiceUnavailable},
    {"registration_paused", Kind::ServiceUnavailable},
    {"database_unavailable", Kind::ServiceUnavailable},
    {"banned", Kind::AccountBanned},
};

// The codes a reply's "error" may carry to set the kind outright.
const Kind kCodeKinds[] = {
    Kind::AccountBanned,   Kind::EmailTaken,       Kind::RateLimited,        Kind::WeakPassword,
    Kind::CaptchaFailed,   Kind::RefreshReused,    Kind::AccountLocked,      Kind::CharacterLimit,
    Kind::CaptchaRequired, Kind::DisplayNameTaken, Kind::InvalidCredentials,
};

struct ErrorBody {
  std::string error, message, reason, expiresAt;
  std::optional<Demand> captcha;
  double retryAfter = 0;
};

// All or nothing: values are gathered in read, and the blank b is returned when the body is not a
// JSON object or a member fails to decode. The kind then comes from the HTTP status alone.
ErrorBody DecodeErrorBody(std::string_view body) {
  ErrorBody b;
  auto v = json::Parse(body);
  if (!v || !v->is_object()) return b;
  ErrorBody read;
  json::ObjectReader r(*v);
  r("error", read.error)("message", read.message)("reason", read.reason)(
      "expiresAt", read.expiresAt)("retryAfter", read.retryAfter);
  // A null or missing captcha is accepted, but a malformed one voids the whole body.
  if (const json::Value* c = json::Find(*v, "captcha"); c != nullptr && !c->is_null()) {
    Demand d;
    if (!json::DecodeValue(*c, d))
      read.captcha = std::move(d);
    else
      return b;
  }
  if (r.err()) return b;
  return read;
}

}  // namespace

std::string_view WireName(Kind kind) {
  return rowOf(kind).wire;
}

std::optional<Kind> KindFromWire(std::string_view name) {
  for (const KindRow& row : kKinds) {
    if (row.wire == name) return row.kind;
  }
  return std::nullopt;
}

hm::Error SentinelOf(Kind kind) {
  const hm::Error* sentinel = rowOf(kind).sentinel;
  return sentinel ? *sentinel : hm::Error();
}

bool Retryable(Kind kind) {
  return rowOf(kind).retryable;
}

std::string AccountError::Error() const {
  std::string s = "account: ";
  if (!Op.empty()) s += Op + ": ";
  // Falls back from the message to the service's code, then to the wire name, so a bare
  // Kind::NotFound reads "account: not_found".
  s += !Message.empty() ? Message : !Code.empty() ? Code : std::string(WireName(Kind));
  // Status 0 marks an error raised without an HTTP status, so nothing is added.
  if (Status != 0) s += Sprintf(" (HTTP %d)", Status);
  if (Err) s += ": " + Err.message();
  return s;
}

bool AccountError::Is(const hm::Error& target) const {
  hm::Error sentinel = SentinelOf(Kind);
  // Compares node identity and not text, so target has to share the sentinel's node. A kind
  // without a sentinel matches nothing.
  return sentinel && sentinel.node() == target.node();
}

bool AccountError::Retryable() const {
  // Qualified because the plain name would find this method instead of the free function.
  return account::Retryable(Kind);
}

hm::Error Fail(std::string_view op, Kind kind, std::string message, hm::Error cause) {
  AccountError e;
  e.Op = op;
  e.Kind = kind;
  e.Message = std::move(message);
  e.Err = std::move(cause);
  return MakeError(std::move(e));
}

std::string NormaliseEmail(std::string_view email) {
  return ToLower(TrimSpace(email));
}

// Go's zero time lies beyond what SystemTime holds, as do years past 2262: a
// time the clock cannot hold reads as the zero time.
SystemTime parseTime(std::string_view s) {
  std::optional<UnixTime> t = ParseRFC3339(s);
  // The sum below is in 64-bit nanoseconds, which reach about 9223372036.85 s, so the last whole
  // second at either end is shut out and adding nanos cannot overflow.
  if (!t || t->seconds <= -9223372036 || t->seconds >= 9223372036) return {};
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(t->seconds) + std::chrono::nanoseconds(t->nanos)));
}

// No service asks for a longer pause; a larger value (or a date far ahead) is
// held to this before it is converted, so it can neither overflow nor lock the
// player out for years.
constexpr std::chrono::seconds kMaxRetryAfter = std::chrono::hours(24);

std::chrono::nanoseconds parseRetryAfter(std::string_view value, SystemTime now) {
  value = TrimSpace(value);
  if (value.empty()) return {};
  if (std::optional<int64_t> secs = Atoi(value)) {
    if (*secs <= 0) return {};
    // "120" waits 120 s, while "172800" is held to 86400 s.
    return std::chrono::seconds(std::min<int64_t>(*secs, kMaxRetryAfter.count()));
  }
  std::optional<UnixTime> at = ParseHTTPTime(value);
  if (!at) return {};
  auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // floor keeps the nanosecond part from 0 to 999999999 even for a clock before 1970, where a
  // plain cast would round toward zero and leave it negative.
  auto nowSecs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  UnixTime from{nowSecs.count(), static_cast<int32_t>((sinceEpoch - nowSecs).count())};
  int64_t d = NanosBetween(from, *at);
  // A date already past gives 0 and not a negative wait.
  return std::chrono::nanoseconds(std::clamp<int64_t>(
      d, 0, std::chrono::duration_cast<std::chrono::nanoseconds>(kMaxRetryAfter).count()));
}

Kind kindFor(std::string_view code, int status) {
  // A known code wins over the status: "busy" with a 429 is ServiceUnavailable, not RateLimited.
  for (const auto& [alias, kind] : kCodeAliases) {
    if (alias == code) return kind;
  }
  // Only the listed kinds can be set this way; a code such as "transport" is not among them and
  // falls through to the status.
  for (Kind kind : kCodeKinds) {
    if (WireName(kind) == code) return kind;
  }
  switch (status) {
    case 401:
      return Kind::Unauthorized;
    case 403:
      return Kind::AccountBanned;
    case 404:
      return Kind::NotFound;
    case 409:
      return Kind::BadRequest;
    case 423:
      return Kind::AccountLocked;
    case 428:
      return Kind::CaptchaRequired;
    case 429:
      return Kind::RateLimited;
    case 503:
      return Kind::ServiceUnavailable;
  }
  // Handles statuses without a case above: 502 is ServerError, 302 is Protocol and 418 is
  // BadRequest.
  if (status >= 500) return Kind::ServerError;
  if (status < 400) return Kind::Protocol;
  return Kind::BadRequest;
}

std::string defaultMessage(Kind kind, int status) {
  if (hm::Error sentinel = SentinelOf(kind)) {
    std::string text = sentinel.message();
    // Cuts the prefix by length without looking at it, so sentinel texts must start with "account:
    // "; a shorter text would make substr throw. Error() puts the prefix back.
    return text.substr(std::strlen("account: "));
  }
  // Reached for a kind with no sentinel, such as CharacterLimit.
  return Sprintf("unexpected response (HTTP %d)", status);
}

hm::Error errorFromResponse(std::string_view op, int status, std::string_view retryAfter,
                            std::string_view body, SystemTime now) {
  ErrorBody b = DecodeErrorBody(body);
  AccountError e;
  e.Op = op;
  e.Status = status;
  e.Code = b.error;
  e.Message = b.message;
  e.Kind = kindFor(b.error, status);
  if (e.Message.empty()) e.Message = defaultMessage(e.Kind, status);
  if (e.Kind == Kind::CaptchaRequired) e.Captcha = b.captcha;
  if (e.Kind == Kind::AccountBanned) {
    // Uses b.message and not e.Message, so a default text does not pass for the service's reason.
    // A missing or unreadable expiry gives the zero time.
    e.Ban = BanInfo{b.reason.empty() ? b.message : b.reason, parseTime(b.expiresAt)};
  }
  if (b.retryAfter > 0) {  // false for NaN too
    // Capped while still a double, because converting a value such as 1e300 straight to
    // nanoseconds would overflow.
    double secs = std::min<double>(b.retryAfter, kMaxRetryAfter.count());
    e.RetryAfter =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs));
  }
  // The header counts only when the body gave no wait.
  if (e.RetryAfter.count() == 0) e.RetryAfter = parseRetryAfter(retryAfter, now);
  return MakeError(std::move(e));
}

}  // namespace hm::account

namespace hm::account {

std::string formatTime(SystemTime t) {
  // Written as year 1, which parseTime reads back as the zero time.
  if (t == SystemTime{}) return "0001-01-01T00:00:00Z";
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000, frac = ns % 1000000000;
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder, and one
  // second is borrowed to mend it: -1.5 s splits into -1 and -500000000, then becomes -2 and
  // 500000000.
  if (frac < 0) frac += 1000000000, --secs;
  return FormatRFC3339NanoUTC({secs, static_cast<int32_t>(frac)});
}

std::string quoteCut(std::string_view s) {
  // Counts bytes, not characters: 40 stay whole, while 41 become the first 40 and an ellipsis.
  if (s.size() > 40) return Quote(std::string(s.substr(0, 40)) + "…");
  return Quote(s);
}

}  // namespace hm::account
