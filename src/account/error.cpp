#include "account/error.h"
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

const std::pair<std::string_view, const hm::Error*> kSentinels[] = {
    {KindTransport, &ErrTransport},
    {KindBadRequest, &ErrBadRequest},
    {KindInvalidCredentials, &ErrInvalidCredentials},
    {KindUnauthorized, &ErrUnauthorized},
    {KindRefreshReused, &ErrRefreshReused},
    {KindCaptchaRequired, &ErrCaptchaRequired},
    {KindCaptchaFailed, &ErrCaptchaFailed},
    {KindRateLimited, &ErrRateLimited},
    {KindAccountLocked, &ErrAccountLocked},
    {KindAccountBanned, &ErrAccountBanned},
    {KindEmailTaken, &ErrEmailTaken},
    {KindDisplayNameTaken, &ErrDisplayNameTaken},
    {KindWeakPassword, &ErrWeakPassword},
    {KindNotFound, &ErrNotFound},
    {KindServiceUnavailable, &ErrServiceUnavailable},
    {KindServerError, &ErrServerError},
    {KindProtocol, &ErrProtocol},
    {KindCaptchaGiveUp, &ErrCaptchaGiveUp},
    {KindChallengeExpired, &ErrChallengeExpired},
    {KindTokenUnreadable, &ErrTokenUnreadable},
};

const std::pair<std::string_view, std::string_view> kCodeKinds[] = {
    {"busy", KindServiceUnavailable},
    {"draining", KindServiceUnavailable},
    {"registration_paused", KindServiceUnavailable},
    {"database_unavailable", KindServiceUnavailable},
    {"banned", KindAccountBanned},
    {"account_banned", KindAccountBanned},
    {"email_taken", KindEmailTaken},
    {"rate_limited", KindRateLimited},
    {"weak_password", KindWeakPassword},
    {"captcha_failed", KindCaptchaFailed},
    {"refresh_reused", KindRefreshReused},
    {"account_locked", KindAccountLocked},
    {"character_limit", KindCharacterLimit},
    {"captcha_required", KindCaptchaRequired},
    {"display_name_taken", KindDisplayNameTaken},
    {"invalid_credentials", KindInvalidCredentials},
};

struct ErrorBody {
  std::string error, message, reason, expiresAt;
  std::optional<Demand> captcha;
  double retryAfter = 0;
};

ErrorBody DecodeErrorBody(std::string_view body) {
  ErrorBody b;
  auto v = json::Parse(body);
  if (!v || !v->is_object()) return b;
  ErrorBody read;
  json::ObjectReader r(*v);
  r("error", read.error)("message", read.message)("reason", read.reason)(
      "expiresAt", read.expiresAt)("retryAfter", read.retryAfter);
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

hm::Error SentinelOf(std::string_view kind) {
  for (const auto& [k, err] : kSentinels) {
    if (k == kind) return *err;
  }
  return {};
}

std::string AccountError::Error() const {
  std::string s = "account: ";
  if (!Op.empty()) s += Op + ": ";
  s += !Message.empty() ? Message : !Code.empty() ? Code : Kind;
  if (Status != 0) s += Sprintf(" (HTTP %d)", Status);
  if (Err) s += ": " + Err.message();
  return s;
}

bool AccountError::Is(const hm::Error& target) const {
  hm::Error sentinel = SentinelOf(Kind);
  return sentinel && sentinel.node() == target.node();
}

bool AccountError::Retryable() const {
  return Kind == KindTransport || Kind == KindRateLimited || Kind == KindServerError ||
         Kind == KindAccountLocked || Kind == KindServiceUnavailable;
}

hm::Error Fail(std::string_view op, std::string_view kind, std::string message, hm::Error cause) {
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
  if (!t || t->seconds <= -9223372036 || t->seconds >= 9223372036) return {};
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(t->seconds) + std::chrono::nanoseconds(t->nanos)));
}

std::chrono::nanoseconds parseRetryAfter(std::string_view value, SystemTime now) {
  value = TrimSpace(value);
  if (value.empty()) return {};
  if (std::optional<int64_t> secs = Atoi(value)) {
    if (*secs <= 0) return {};
    if (*secs > std::chrono::nanoseconds::max().count() / 1000000000)
      return std::chrono::nanoseconds::max();
    return std::chrono::seconds(*secs);
  }
  std::optional<UnixTime> at = ParseHTTPTime(value);
  if (!at) return {};
  auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  auto nowSecs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  UnixTime from{nowSecs.count(), static_cast<int32_t>((sinceEpoch - nowSecs).count())};
  int64_t d = NanosBetween(from, *at);
  return std::chrono::nanoseconds(d > 0 ? d : 0);
}

Kind kindFor(std::string_view code, int status) {
  for (const auto& [c, kind] : kCodeKinds) {
    if (c == code) return std::string(kind);
  }
  switch (status) {
    case 401:
      return std::string(KindUnauthorized);
    case 403:
      return std::string(KindAccountBanned);
    case 404:
      return std::string(KindNotFound);
    case 409:
      return std::string(KindBadRequest);
    case 423:
      return std::string(KindAccountLocked);
    case 428:
      return std::string(KindCaptchaRequired);
    case 429:
      return std::string(KindRateLimited);
    case 503:
      return std::string(KindServiceUnavailable);
  }
  if (status >= 500) return std::string(KindServerError);
  if (status < 400) return std::string(KindProtocol);
  return std::string(KindBadRequest);
}

std::string defaultMessage(std::string_view kind, int status) {
  if (hm::Error sentinel = SentinelOf(kind)) {
    std::string text = sentinel.message();
    return text.substr(std::strlen("account: "));
  }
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
  if (e.Kind == KindCaptchaRequired) e.Captcha = b.captcha;
  if (e.Kind == KindAccountBanned) {
    e.Ban = BanInfo{b.reason.empty() ? b.message : b.reason, parseTime(b.expiresAt)};
  }
  if (b.retryAfter > 0) {
    e.RetryAfter = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(b.retryAfter));
  }
  if (e.RetryAfter.count() == 0) e.RetryAfter = parseRetryAfter(retryAfter, now);
  return MakeError(std::move(e));
}

}  // namespace hm::account

namespace hm::account {

std::string formatTime(SystemTime t) {
  if (t == SystemTime{}) return "0001-01-01T00:00:00Z";
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000, frac = ns % 1000000000;
  if (frac < 0) frac += 1000000000, --secs;
  int64_t days = secs / 86400, rem = secs % 86400;
  if (rem < 0) rem += 86400, --days;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  int64_t y = yoe + era * 400 + (m <= 2);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", (long long)y,
                (long long)m, (long long)d, (long long)(rem / 3600), (long long)(rem / 60 % 60),
                (long long)(rem % 60));
  std::string out = buf;
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", (long long)frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::string quoteCut(std::string_view s) {
  if (s.size() > 40) return Quote(std::string(s.substr(0, 40)) + "…");
  return Quote(s);
}

}  // namespace hm::account
