// Reading dates as Go's time.Parse reads its layouts: the same leniencies
// (one- or two-digit hours, any run of blanks for a blank, month and weekday
// names in any letter case, fractional seconds after the seconds) and the
// same refusals (out-of-range fields, a day the month does not have).
#include <limits>

#include "base/timeutil.h"

namespace hm {
namespace {

// The pieces a layout is made of, each shown with its sample from Go's reference time. ParseField
// holds one case per value; a value without a case there would make its layout refuse every input.
enum class Field {
  Text,         // literal text
  WeekDay,      // Mon
  LongWeekDay,  // Monday
  Month,        // Jan
  ZeroMonth,    // 01
  ZeroDay,      // 02
  UnderDay,     // _2
  Hour,         // 15
  ZeroMinute,   // 04
  ZeroSecond,   // 05
  Year,         // 06
  LongYear,     // 2006
  ZoneColon,    // Z07:00
  ZoneName,     // MST
};

// One step of a layout. text is used by Field::Text alone and views a string literal, so it stays
// valid for the whole run.
struct Chunk {
  Field field;
  std::string_view text = {};
};

constexpr Chunk kRFC3339[] = {{Field::LongYear},  {Field::Text, "-"},  {Field::ZeroMonth},
                              {Field::Text, "-"}, {Field::ZeroDay},    {Field::Text, "T"},
                              {Field::Hour},      {Field::Text, ":"},  {Field::ZeroMinute},
                              {Field::Text, ":"}, {Field::ZeroSecond}, {Field::ZoneColon}};
// "Mon, 02 Jan 2006 15:04:05 GMT"
constexpr Chunk kIMFFixdate[] = {{Field::WeekDay},    {Field::Text, ", "},  {Field::ZeroDay},
                                 {Field::Text, " "},  {Field::Month},       {Field::Text, " "},
                                 {Field::LongYear},   {Field::Text, " "},   {Field::Hour},
                                 {Field::Text, ":"},  {Field::ZeroMinute},  {Field::Text, ":"},
                                 {Field::ZeroSecond}, {Field::Text, " GMT"}};
// "Monday, 02-Jan-06 15:04:05 MST"
constexpr Chunk kRFC850[] = {{Field::LongWeekDay}, {Field::Text, ", "}, {Field::ZeroDay},
                             {Field::Text, "-"},   {Field::Month},      {Field::Text, "-"},
                             {Field::Year},        {Field::Text, " "},  {Field::Hour},
                             {Field::Text, ":"},   {Field::ZeroMinute}, {Field::Text, ":"},
                             {Field::ZeroSecond},  {Field::Text, " "},  {Field::ZoneName}};
// "Mon Jan _2 15:04:05 2006"
constexpr Chunk kANSIC[] = {{Field::WeekDay},   {Field::Text, " "},  {Field::Month},
                            {Field::Text, " "}, {Field::UnderDay},   {Field::Text, " "},
                            {Field::Hour},      {Field::Text, ":"},  {Field::ZeroMinute},
                            {Field::Text, ":"}, {Field::ZeroSecond}, {Field::Text, " "},
                            {Field::LongYear}};

constexpr std::string_view kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// False past the end of s, so callers can probe an index without checking the size first.
bool IsDigit(std::string_view s, size_t i) {
  return i < s.size() && s[i] >= '0' && s[i] <= '9';
}

// Go's getnum: one or two digits (exactly two when fixed).
bool GetNum(std::string_view& s, bool fixed, int& out) {
  // s is shortened only on success. Without fixed, "9:04" gives 9 and leaves ":04"; with fixed it
  // is refused. A third digit is left for the next field to reject.
  if (!IsDigit(s, 0)) return false;
  if (!IsDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Go's atoi: an optional sign and decimal digits, all of s.
bool Atoi(std::string_view s, int64_t& out) {
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  int64_t v = 0;
  for (char c : s) {
    // The limit is tested before the multiplication, so v * 10 + 9 still fits in int64.
    if (c < '0' || c > '9' || v > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
    v = v * 10 + (c - '0');
  }
  out = negative ? -v : v;
  return true;
}

// Go's lookup: the first name that s starts with, ignoring ASCII letter case.
bool Lookup(std::string_view& s, const std::string_view* names, size_t n, size_t len, int& index) {
  for (size_t i = 0; i < n; ++i) {
    // A len above zero cuts the names, so one table serves both "Mon" and "Monday".
    std::string_view name = len ? names[i].substr(0, len) : names[i];
    if (s.size() < name.size()) continue;
    bool match = true;
    for (size_t k = 0; k < name.size() && match; ++k) {
      char a = s[k], b = name[k];
      if (a != b) {
        a = static_cast<char>(a | 0x20), b = static_cast<char>(b | 0x20);
        // Setting bit 0x20 folds letters but also makes pairs such as '@' and '`' equal, so the
        // result must be a letter as well.
        match = a == b && a >= 'a' && a <= 'z';
      }
    }
    if (match) {
      s.remove_prefix(name.size());
      index = static_cast<int>(i);
      return true;
    }
  }
  return false;
}

// Go's skip: literal text, where a blank matches any run of blanks.
bool Skip(std::string_view& s, std::string_view text) {
  auto cutBlanks = [](std::string_view& v) {
    while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
  };
  while (!text.empty()) {
    if (text[0] == ' ') {
      // A blank in the text needs at least one blank in s, or the end of s. Both runs are then
      // dropped whole, so ", " also matches a comma with three blanks.
      if (!s.empty() && s[0] != ' ') return false;
      cutBlanks(text);
      cutBlanks(s);
      continue;
    }
    // Other literal characters must match exactly, so a lowercase 't' between date and time is
    // refused although month names ignore case.
    if (s.empty() || s[0] != text[0]) return false;
    text.remove_prefix(1);
    s.remove_prefix(1);
  }
  return true;
}

// Go's parseSignedOffset: the length of "+h" or "-hh" (hours up to 23), or 0.
size_t SignedOffsetLength(std::string_view s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return 0;
  size_t i = 1;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v <= 23) v = v * 10 + (s[i++] - '0');
  // The loop above stops once v passes 23, which keeps a long run of digits from overflowing it.
  // "-3" gives 2 and "+24" gives 0.
  if (i == 1 || v > 23 || IsDigit(s, i)) return 0;
  return i;
}

// Go's parseTimeZone: the length of a zone name at the start of s, or 0.
size_t ZoneNameLength(std::string_view s) {
  if (s.size() < 3) return 0;
  // These two names hold a lowercase letter, which would end the count of capitals below too
  // early.
  if (s.starts_with("ChST") || s.starts_with("MeST")) return 4;
  // An offset may be part of the name: "GMT-3" gives 5. A bad one adds 0, so in "GMT+24" the "+24"
  // is left over and the layout fails.
  if (s.starts_with("GMT")) return 3 + SignedOffsetLength(s.substr(3));
  if (s[0] == '+' || s[0] == '-') return SignedOffsetLength(s);
  // Counting up to six lets a name that is too long be told from one of five letters. "CEST"
  // counts 4 and passes by its final T.
  size_t upper = 0;
  while (upper < 6 && upper < s.size() && s[upper] >= 'A' && s[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return s[3] == 'T' || s.starts_with("WITA") ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

struct Parsed {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  int64_t offset = 0;  // seconds east of UTC
};

// Fractional seconds after the seconds field: a period or comma and digits,
// of which the first nine count.
void FractionalSeconds(std::string_view& s, Parsed& p) {
  if (s.size() < 2 || (s[0] != '.' && s[0] != ',') || !IsDigit(s, 1)) return;
  size_t n = 1;
  // The weight of the first digit in nanoseconds: ".5" gives 500000000. After nine digits the
  // scale is 0, so further digits are consumed without effect.
  int32_t scale = 100000000;
  for (; IsDigit(s, n); ++n) {
    p.nanos += (s[n] - '0') * scale;
    scale /= 10;
  }
  s.remove_prefix(n);
}

// Reads 'Z' or a six-character offset. 'Z' leaves the offset at its initial 0; "-05:30" gives (5 *
// 60 + 30) * 60 * -1 = -19800.
bool ParseZoneColon(std::string_view& s, Parsed& p) {
  if (!s.empty() && s[0] == 'Z') {
    s.remove_prefix(1);
    return true;
  }
  int64_t h = 0, m = 0;
  if (s.size() < 6 || s[3] != ':' || !Atoi(s.substr(1, 2), h) || !Atoi(s.substr(4, 2), m))
    return false;
  if (s[0] != '+' && s[0] != '-') return false;
  p.offset = (h * 60 + m) * 60 * (s[0] == '-' ? -1 : 1);
  s.remove_prefix(6);
  return true;
}

bool ParseField(const Chunk& c, std::string_view& s, Parsed& p) {
  int index = 0;
  switch (c.field) {
    case Field::Text:
      return Skip(s, c.text);
    case Field::WeekDay:
      // The weekday must be a known name, but its index is dropped: it is not compared with the
      // date.
      return Lookup(s, kDays, 7, 3, index);
    case Field::LongWeekDay:
      return Lookup(s, kDays, 7, 0, index);
    case Field::Month:
      if (!Lookup(s, kMonths, 12, 3, index)) return false;
      p.month = index + 1;
      return true;
    case Field::ZeroMonth:
      return GetNum(s, true, p.month) && p.month >= 1 && p.month <= 12;
    case Field::ZeroDay:
      // The day's range is left to ParseLayout, since month and year may come later in the layout.
      return GetNum(s, true, p.day);
    case Field::UnderDay:
      if (!s.empty() && s[0] == ' ') s.remove_prefix(1);
      // The literal blank before this field takes the whole run of blanks, so "Nov  6" arrives
      // here as "6" and one digit must do.
      return GetNum(s, false, p.day);
    case Field::Hour:
      return GetNum(s, false, p.hour) && p.hour < 24;
    case Field::ZeroMinute:
      return GetNum(s, true, p.minute) && p.minute < 60;
    case Field::ZeroSecond:
      // Second 60 is refused, so leap seconds do not parse.
      if (!GetNum(s, true, p.second) || p.second >= 60) return false;
      FractionalSeconds(s, p);
      return true;
    case Field::Year:
      if (s.size() < 2 || !Atoi(s.substr(0, 2), p.year)) return false;
      // Two-digit years from 69 on belong to the 1900s: 69 is 1969 and 68 is 2068.
      p.year += p.year >= 69 ? 1900 : 2000;
      s.remove_prefix(2);
      return true;
    case Field::LongYear:
      // Atoi would take a sign, so the first character must be a digit.
      if (s.size() < 4 || !IsDigit(s, 0) || !Atoi(s.substr(0, 4), p.year)) return false;
      s.remove_prefix(4);
      return true;
    case Field::ZoneColon:
      return ParseZoneColon(s, p);
    case Field::ZoneName:
      // The name is consumed without setting p.offset, so the time counts as UTC whatever zone is
      // named.
      if (s.starts_with("UTC")) {
        s.remove_prefix(3);
        return true;
      }
      if (size_t n = ZoneNameLength(s)) {
        s.remove_prefix(n);
        return true;
      }
      return false;
  }
  return false;
}

// month must be 1 to 12, as it indexes the table; the month fields ensure that before ParseLayout
// calls this. 2000 is a leap year, 1900 is not.
int DaysIn(int month, int64_t year) {
  static constexpr int kLength[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kLength[month - 1];
}

// Runs the layout's steps in order over its own copy of the view s, each step taking its part off
// the front. The first failing step ends the parse.
template <size_t N>
std::optional<UnixTime> ParseLayout(const Chunk (&layout)[N], std::string_view s) {
  Parsed p;
  for (const Chunk& c : layout) {
    if (!ParseField(c, s, p)) return std::nullopt;
  }
  // Text left over is a failure too. The day can be checked only now that month and year are both
  // known.
  if (!s.empty() || p.day < 1 || p.day > DaysIn(p.month, p.year)) return std::nullopt;
  int64_t days =
      DaysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
  // The fields are local time, so the offset is subtracted: 1970-01-01T01:00:00+01:00 gives 3600 -
  // 3600 = 0.
  int64_t secs =
      days * 86400 + int64_t{p.hour} * 3600 + int64_t{p.minute} * 60 + p.second - p.offset;
  return UnixTime{secs, p.nanos};
}

}  // namespace

std::optional<UnixTime> ParseRFC3339(std::string_view value) {
  return ParseLayout(kRFC3339, value);
}

// Each layout starts again from the full value. "Sunday, 06-Nov-94 ..." fails the first one
// because "Sun" matches and the ", " then meets "d", and goes on to the second.
std::optional<UnixTime> ParseHTTPTime(std::string_view value) {
  if (auto t = ParseLayout(kIMFFixdate, value)) return t;
  if (auto t = ParseLayout(kRFC850, value)) return t;
  return ParseLayout(kANSIC, value);
}

int64_t NanosBetween(UnixTime from, UnixTime to) {
  int64_t secs = to.seconds - from.seconds;
  int64_t nanos = to.nanos - from.nanos;
  // Give both parts one sign, so that only a true overflow overflows.
  if (secs > 0 && nanos < 0) --secs, nanos += 1000000000;
  // From 3.1 s to 1.9 s the parts are -2 and 800000000, which become -1 and -200000000. Near the
  // lower limit, the unadjusted seconds could overflow although the sum fits.
  if (secs < 0 && nanos > 0) ++secs, nanos -= 1000000000;
  int64_t d = 0;
  // Overflow needs a large count of seconds, so the sign of secs picks the limit to return.
  if (__builtin_mul_overflow(secs, int64_t{1000000000}, &d) || __builtin_add_overflow(d, nanos, &d))
    return secs < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return d;
}

}  // namespace hm
