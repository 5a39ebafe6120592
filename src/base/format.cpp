#include "base/format.h"

#include <charconv>
#include <cstdio>

#include "base/encoding.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace hm {

// The bytes are copied into own_ before str_ is set, because str_ is only a view and u8 ends with
// the constructor.
FmtArg::FmtArg(const std::filesystem::path& p) : kind_(Kind::Str) {
  auto u8 = p.u8string();
  own_.assign(u8.begin(), u8.end());
  str_ = own_;
}

const char* FmtArg::typeName() const {
  switch (kind_) {
    case Kind::Str:
      return "string";
    case Kind::Int:
    case Kind::Uint:
      // An enum argument leaves type_ at its initial "int", whatever its underlying type is.
      return type_;
    case Kind::Float:
      return "float64";
    case Kind::Bool:
      return "bool";
    case Kind::Err:
      return "error";
    case Kind::List:
      return "[]string";
  }
  return "?";
}

namespace {

// width is a minimum: 7 with width 2 gives "07", while a longer number is written in full. A
// uint64_t needs at most 16 digits, so buf holds any value.
void AppendHex(std::string& out, uint64_t v, int width) {
  char buf[17];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  (void)ec;
  int len = static_cast<int>(end - buf);
  for (int i = len; i < width; ++i) out += '0';
  out.append(buf, end);
}

// One rune that strconv would not print as it is, escaped as Go escapes it.
void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (r < 0x20 || r == 0x7f) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

void AppendQuotedRune(std::string& out, char32_t r, char quote) {
  // Only the delimiter in use is escaped, so an apostrophe inside double quotes stays as it is.
  // Both characters tested here are ASCII, so the cast to char loses nothing.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
  } else if (IsPrint(r)) {
    AppendRune(out, r);
  } else {
    AppendEscapedRune(out, r);
  }
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    // The width tells a broken byte from a real U+FFFD, which takes three bytes in UTF-8 and is
    // handled as an ordinary rune.
    if (r == kRuneError && width == 1) {
      out += "\\x";
      // Without the unsigned cast, a negative char would be sign-extended and print as 16 digits
      // instead of two.
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
    } else {
      AppendQuotedRune(out, r, '"');
    }
    s.remove_prefix(width);
  }
  out += '"';
}

// Go's %q of an integer: a single-quoted character literal (U+FFFD beyond the
// Unicode range).
void AppendQuotedChar(std::string& out, uint64_t c) {
  char32_t r = c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff) ? kRuneError : static_cast<char32_t>(c);
  out += '\'';
  AppendQuotedRune(out, r, '\'');
  out += '\'';
}

// Go's %v of a float: the shortest representation, in exponent form when the
// exponent is below -4 or at least 6.
void AppendFloat(std::string& out, double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, end - buf);
  auto epos = sci.find('e');
  if (epos == std::string_view::npos) {  // inf or nan
    if (sci == "inf")
      out += "+Inf";
    else if (sci == "-inf")
      out += "-Inf";
    else
      out += "NaN";
    return;
  }
  // The exponent picks the form: 1234.5 is "1.2345e+03", so 3 leads to the fixed "1234.5", while
  // 1000000 has exponent 6 and stays "1e+06".
  int exp = std::stoi(std::string(sci.substr(epos + 1)));
  if (exp < -4 || exp >= 6) {
    out.append(sci);
    return;
  }
  // This overwrites buf, which sci still views, so sci must not be read from here on.
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  (void)fec;
  out.append(buf, fend);
}

// Callers fill this by position, so the order of the fields matters.
struct Directive {
  char verb = 'v';
  int width = 0;
  bool zero = false;   // pad on the left with zeros
  bool minus = false;  // pad on the right
};

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).second);
    ++n;
  }
  return n;
}

// Width counts runes, not bytes: "é" with width 3 gets two spaces. Text that is already wide
// enough is written whole, never cut.
void AppendPadded(std::string& out, const Directive& dir, std::string_view text) {
  size_t runes = RuneCount(text);
  size_t pad = dir.width > 0 && runes < static_cast<size_t>(dir.width) ? dir.width - runes : 0;
  if (dir.minus) {
    out.append(text);
    out.append(pad, ' ');
  } else {
    out.append(pad, dir.zero ? '0' : ' ');
    out.append(text);
  }
}

// %d and %x of an integer; zero padding goes between the sign and the digits.
void AppendInteger(std::string& out, const Directive& dir, bool negative, uint64_t magnitude) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, dir.verb == 'x' ? 16 : 10);
  (void)ec;
  std::string text = negative ? "-" : "";
  // For %05d of -42, digits is 4, so two zeros follow the sign and the text is "-0042". It then
  // fills the width and AppendPadded adds nothing.
  if (dir.zero && !dir.minus) {
    int digits = dir.width - (negative ? 1 : 0);
    for (int i = static_cast<int>(end - buf); i < digits; ++i) text += '0';
  }
  text.append(buf, end);
  AppendPadded(out, {dir.verb, dir.width, false, dir.minus}, text);
}

void AppendArg(std::string& out, const Directive& dir, const FmtArg& a);

// The value is printed by going back through AppendArg with 'v', which every kind accepts, so the
// recursion stops there. Width and flags go along: %5d of "abc" gives "%!d(string=  abc)". An
// absent error has no value to show and prints without its type.
void AppendBadVerb(std::string& out, const Directive& dir, const FmtArg& a) {
  out += "%!";
  out += dir.verb;
  out += '(';
  if (a.kind() == FmtArg::Kind::Err && !a.err()) {
    out += "<nil>";
  } else {
    out += a.typeName();
    out += '=';
    AppendArg(out, {'v', dir.width, dir.zero, dir.minus}, a);
  }
  out += ')';
}

// s is the text to print and a the argument it came from. They differ for an error, where s is its
// message, and a mismatched verb must still report the type of a.
void AppendString(std::string& out, const Directive& dir, std::string_view s, const FmtArg& a) {
  std::string text;
  switch (dir.verb) {
    case 's':
    case 'v':
      return AppendPadded(out, dir, s);
    case 'q':
      AppendQuoted(text, s);
      return AppendPadded(out, dir, text);
    case 'x':
      return AppendPadded(out, dir, HexEncode(s));
    default:
      return AppendBadVerb(out, dir, a);
  }
}

void AppendIntArg(std::string& out, const Directive& dir, const FmtArg& a) {
  bool negative = a.kind() == FmtArg::Kind::Int && a.i() < 0;
  uint64_t bits = a.kind() == FmtArg::Kind::Int ? static_cast<uint64_t>(a.i()) : a.u();
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude of 2^63
  // does not fit the signed type.
  uint64_t magnitude = negative ? 0 - bits : bits;
  switch (dir.verb) {
    case 'd':
    case 'v':
      return AppendInteger(out, {'d', dir.width, dir.zero, dir.minus}, negative, magnitude);
    case 'x':
      return AppendInteger(out, dir, negative, magnitude);
    case 'q': {
      std::string text;
      // Takes the raw bits, not the magnitude, so a negative number lies beyond the Unicode range
      // and prints as U+FFFD.
      AppendQuotedChar(text, bits);
      return AppendPadded(out, dir, text);
    }
    default:
      return AppendBadVerb(out, dir, a);
  }
}

void AppendArg(std::string& out, const Directive& dir, const FmtArg& a) {
  using K = FmtArg::Kind;
  switch (a.kind()) {
    case K::Str:
      return AppendString(out, dir, a.str(), a);
    case K::Int:
    case K::Uint:
      return AppendIntArg(out, dir, a);
    case K::Float:
    case K::Bool:
      if (dir.verb != 'v') return AppendBadVerb(out, dir, a);
      if (a.kind() == K::Bool) return AppendPadded(out, dir, a.i() ? "true" : "false");
      {
        std::string text;
        AppendFloat(text, a.f());
        return AppendPadded(out, dir, text);
      }
    case K::Err:
      // An absent error must be caught before message() is called. Only %v and %w print it
      // plainly; %s gives "%!s(<nil>)".
      if (!a.err()) {
        if (dir.verb == 'v' || dir.verb == 'w') return AppendPadded(out, dir, "<nil>");
        return AppendBadVerb(out, dir, a);
      }
      if (dir.verb == 'w') return AppendPadded(out, dir, a.err().message());
      if (dir.verb == 'd') return AppendBadVerb(out, dir, a);
      return AppendString(out, dir, a.err().message(), a);
    case K::List: {
      // Go formats each element with the verb and the width.
      out += '[';
      bool first = true;
      // Padding and verb mismatches apply to each element, not to the list: %d of a and b gives
      // "[%!d(string=a) %!d(string=b)]". An empty list prints "[]".
      for (const auto& s : a.list()) {
        if (!first) out += ' ';
        first = false;
        FmtArg elem(s);
        AppendArg(out, dir, elem);
      }
      out += ']';
      return;
    }
  }
}

// Walks the format, calling `onVerb(dir, argIndex)` for each verb and
// `onText(text)` for the rest; returns the number of arguments the verbs used.
template <class T, class V>
size_t ScanFormat(std::string_view format, T onText, V onVerb) {
  size_t argi = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) pct = format.size();
    if (pct > i) onText(format.substr(i, pct - i));
    if (pct == format.size()) break;
    i = pct + 1;
    Directive dir;
    for (; i < format.size() && (format[i] == '-' || format[i] == '0'); ++i) {
      if (format[i] == '-') dir.minus = true;
      // A minus cancels zero padding in either order, so "%-05d" and "%0-5d" both pad with spaces
      // on the right.
      dir.zero = !dir.minus;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      dir.width = dir.width * 10 + (format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      onText("%!(NOVERB)");
      break;
    }
    dir.verb = format[i++];
    // "%%" uses up no argument, and any flags or width before the second percent sign are dropped.
    if (dir.verb == '%') {
      onText("%");
      continue;
    }
    // The index advances even when the caller has no such argument, so the returned count can
    // exceed the number supplied.
    onVerb(dir, argi++);
  }
  return argi;
}

}  // namespace

namespace {

constexpr int64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;

// n in unit with one decimal, a half rounded up: "1.5".
std::string tenths(int64_t n, int64_t unit) {
  if (n < 0) return "-" + tenths(-n, unit);
  int64_t t = n / unit * 10 + ((n % unit) * 10 + unit / 2) / unit;
  return std::to_string(t / 10) + "." + std::to_string(t % 10);
}

}  // namespace

std::string ByteSize(int64_t n) {
  if (n >= kGB) return tenths(n, kGB) + " GB";
  if (n >= kMB) return tenths(n, kMB) + " MB";
  if (n >= kKB) return std::to_string((n + kKB / 2) / kKB) + " KB";
  return std::to_string(n) + " B";
}

std::string ByteSizePair(int64_t done, int64_t total) {
  int64_t unit = total >= kGB ? kGB : kMB;
  return tenths(done, unit) + " / " + tenths(total, unit) + (unit == kGB ? " GB" : " MB");
}

std::string ByteRate(double bytesPerSecond) {
  return tenths(static_cast<int64_t>(bytesPerSecond), kMB) + " MB/s";
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

namespace detail {

std::string FormatArgs(std::string_view format, const FmtArg* args, size_t n) {
  std::string out;
  out.reserve(format.size() + 16 * n);
  size_t used = ScanFormat(
      format, [&](std::string_view text) { out.append(text); },
      [&](const Directive& dir, size_t argi) {
        if (argi < n) return AppendArg(out, dir, args[argi]);
        out += "%!";
        out += dir.verb;
        out += "(MISSING)";
      });
  // Runs only when arguments are left over: "hi" with 1 and "a" gives "hi%!(EXTRA int=1,
  // string=a)". The first pass opens the parenthesis and the last closes it.
  for (size_t i = used; i < n; ++i) {
    out += i == used ? "%!(EXTRA " : ", ";
    if (args[i].kind() == FmtArg::Kind::Err && !args[i].err()) {
      out += "<nil>";
    } else {
      out += args[i].typeName();
      out += '=';
      AppendArg(out, {}, args[i]);
    }
    if (i + 1 == n) out += ')';
  }
  return out;
}

Error FirstWrapped(std::string_view format, const FmtArg* args, size_t n) {
  Error found;
  ScanFormat(
      format, [](std::string_view) {},
      [&](const Directive& dir, size_t argi) {
        // An absent error leaves found unset, so a later %w can still supply the cause. A %w on an
        // argument that is not an error is passed over.
        if (!found && dir.verb == 'w' && argi < n && args[argi].kind() == FmtArg::Kind::Err)
          found = args[argi].err();
      });
  return found;
}

}  // namespace detail
}  // namespace hm
