#include "account/error.h"
#include "account/internal.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"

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

// Reads exactly `n` decimal digits at s[pos].
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool ValidDate(int y, int mon, int d, int h, int mi, int sec) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12 || d < 1 || d > kDays[mon - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mon == 2 && d == 29 && !leap) return false;
  return h < 24 && mi < 60 && sec < 60;
}

SystemTime MakeTime(int y, int mon, int d, int h, int mi, int sec, int64_t nanos,
                    int offsetSeconds) {
  int64_t secs = DaysFromCivil(y, static_cast<unsigned>(mon), static_cast<unsigned>(d)) * 86400 +
                 h * 3600 + mi * 60 + sec - offsetSeconds;
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
      std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

int MonthIndex(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (kMonths[i] == name) return i + 1;
  }
  return 0;
}

bool IsWeekday(std::string_view s, bool full) {
  static constexpr std::string_view kDays[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  for (auto d : kDays) {
    if (full ? s == d : s == d.substr(0, 3)) return true;
  }
  return false;
}

// "hh:mm:ss" at s[pos].
bool Clock(std::string_view s, size_t pos, int& h, int& mi, int& sec) {
  return pos + 8 <= s.size() && Digits(s, pos, 2, h) && s[pos + 2] == ':' &&
         Digits(s, pos + 3, 2, mi) && s[pos + 5] == ':' && Digits(s, pos + 6, 2, sec);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<SystemTime> ParseIMFFixdate(std::string_view s) {
  int d, y, h, mi, sec;
  if (s.size() != 29 || !IsWeekday(s.substr(0, 3), false) || s.substr(3, 2) != ", " ||
      !Digits(s, 5, 2, d) || s[7] != ' ' || s[11] != ' ' || !Digits(s, 12, 4, y) || s[16] != ' ' ||
      !Clock(s, 17, h, mi, sec) || s.substr(25) != " GMT")
    return std::nullopt;
  int mon = MonthIndex(s.substr(8, 3));
  if (mon == 0 || !ValidDate(y, mon, d, h, mi, sec)) return std::nullopt;
  return MakeTime(y, mon, d, h, mi, sec, 0, 0);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<SystemTime> ParseRFC850(std::string_view s) {
  size_t comma = s.find(", ");
  if (comma == std::string_view::npos || !IsWeekday(s.substr(0, comma), true)) return std::nullopt;
  std::string_view r = s.substr(comma + 2);
  int d, yy, h, mi, sec;
  if (r.size() != 22 || !Digits(r, 0, 2, d) || r[2] != '-' || r[6] != '-' || !Digits(r, 7, 2, yy) ||
      r[9] != ' ' || !Clock(r, 10, h, mi, sec) || r.substr(18) != " GMT")
    return std::nullopt;
  int mon = MonthIndex(r.substr(3, 3));
  int y = yy >= 69 ? 1900 + yy : 2000 + yy;
  if (mon == 0 || !ValidDate(y, mon, d, h, mi, sec)) return std::nullopt;
  return MakeTime(y, mon, d, h, mi, sec, 0, 0);
}

// "Sun Nov  6 08:49:37 1994" (the day padded with a space)
std::optional<SystemTime> ParseAsctime(std::string_view s) {
  int d, y, h, mi, sec;
  if (s.size() != 24 || !IsWeekday(s.substr(0, 3), false) || s[3] != ' ' || s[7] != ' ' ||
      s[10] != ' ' || s[19] != ' ' || !Clock(s, 11, h, mi, sec) || !Digits(s, 20, 4, y))
    return std::nullopt;
  if (s[8] == ' ') {
    if (!Digits(s, 9, 1, d)) return std::nullopt;
  } else if (!Digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  int mon = MonthIndex(s.substr(4, 3));
  if (mon == 0 || !ValidDate(y, mon, d, h, mi, sec)) return std::nullopt;
  return MakeTime(y, mon, d, h, mi, sec, 0, 0);
}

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

SystemTime parseTime(std::string_view s) {
  // 2006-01-02T15:04:05[.fraction](Z|+hh:mm|-hh:mm)
  int y, mon, d, h, mi, sec;
  if (s.size() < 20 || !Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mon) || s[7] != '-' ||
      !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Clock(s, 11, h, mi, sec))
    return {};
  size_t pos = 19;
  int64_t nanos = 0;
  if (s[pos] == '.') {
    size_t start = ++pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return {};
  }
  int offset = 0;
  std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, oh) ||
        zone[3] != ':' || !Digits(zone, 4, 2, om) || oh > 23 || om > 59)
      return {};
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  }
  if (!ValidDate(y, mon, d, h, mi, sec)) return {};
  // Beyond what the clock's nanoseconds can hold (year 1, the "no time" of the
  // saved sign-in, among them): the zero time.
  if (y < 1678 || y > 2261) return {};
  return MakeTime(y, mon, d, h, mi, sec, nanos, offset);
}

std::chrono::nanoseconds parseRetryAfter(std::string_view value, SystemTime now) {
  value = TrimSpace(value);
  if (value.empty()) return {};
  int64_t secs = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), secs);
  if (ec == std::errc() && end == value.data() + value.size()) {
    return secs > 0 ? std::chrono::nanoseconds(std::chrono::seconds(secs))
                    : std::chrono::nanoseconds{};
  }
  if (ec == std::errc::result_out_of_range && end == value.data() + value.size()) return {};
  std::optional<SystemTime> at = ParseIMFFixdate(value);
  if (!at) at = ParseRFC850(value);
  if (!at) at = ParseAsctime(value);
  if (!at || *at <= now) return {};
  return std::chrono::duration_cast<std::chrono::nanoseconds>(*at - now);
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
