#include "base/format.h"

#include <charconv>
#include <cstdio>

#include "base/utf8.h"

namespace hm {

FmtArg::FmtArg(const std::filesystem::path& p) : kind_(Kind::Str) {
  auto u8 = p.u8string();
  own_.assign(u8.begin(), u8.end());
  str_ = own_;
}

namespace {

bool IsPrintableRune(char32_t r) {
  if (r < 0x20 || r == 0x7f) return false;
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff) return false;
  if ((r >= 0x200b && r <= 0x200f) || (r >= 0x202a && r <= 0x202e) ||
      (r >= 0x2060 && r <= 0x2064) || (r >= 0xfff9 && r <= 0xfffb))
    return false;
  if (r >= 0xd800 && r <= 0xdfff) return false;
  return r <= 0x10ffff;
}

void AppendHex(std::string& out, uint64_t v, int width) {
  char buf[17];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, 16);
  (void)ec;
  int len = static_cast<int>(end - buf);
  for (int i = len; i < width; ++i) out += '0';
  out.append(buf, end);
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto [r, width] = DecodeRune(s.substr(i));
    if (r == kRuneError && width == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += width;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintableRune(r)) {
      AppendRune(out, r);
    } else {
      switch (r) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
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
    }
  }
  out += '"';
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
  int exp = std::stoi(std::string(sci.substr(epos + 1)));
  if (exp < -4 || exp >= 6) {
    out.append(sci);
    return;
  }
  auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  (void)fec;
  out.append(buf, fend);
}

const char* KindName(FmtArg::Kind k) {
  switch (k) {
    case FmtArg::Kind::Str:
      return "string";
    case FmtArg::Kind::Int:
      return "int";
    case FmtArg::Kind::Uint:
      return "uint";
    case FmtArg::Kind::Float:
      return "float64";
    case FmtArg::Kind::Bool:
      return "bool";
    case FmtArg::Kind::Err:
      return "error";
    case FmtArg::Kind::List:
      return "[]string";
  }
  return "?";
}

void AppendValue(std::string& out, const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::Str:
      out.append(a.str());
      break;
    case FmtArg::Kind::Int:
      out += std::to_string(a.i());
      break;
    case FmtArg::Kind::Uint:
      out += std::to_string(a.u());
      break;
    case FmtArg::Kind::Float:
      AppendFloat(out, a.f());
      break;
    case FmtArg::Kind::Bool:
      out += a.i() ? "true" : "false";
      break;
    case FmtArg::Kind::Err:
      out += a.err() ? a.err().message() : "<nil>";
      break;
    case FmtArg::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& s : a.list()) {
        if (!first) out += ' ';
        first = false;
        out += s;
      }
      out += ']';
      break;
    }
  }
}

void AppendBad(std::string& out, char verb, const FmtArg& a) {
  out += "%!";
  out += verb;
  out += '(';
  out += KindName(a.kind());
  out += '=';
  AppendValue(out, a);
  out += ')';
}

void AppendArg(std::string& out, char verb, int width, bool zero, const FmtArg& a) {
  using K = FmtArg::Kind;
  std::string text;
  switch (verb) {
    case 's':
    case 'v':
    case 'w':
      AppendValue(text, a);
      break;
    case 'd':
      if (a.kind() == K::Int || a.kind() == K::Uint)
        AppendValue(text, a);
      else
        return AppendBad(out, verb, a);
      break;
    case 'q':
      if (a.kind() == K::Str) {
        AppendQuoted(text, a.str());
      } else if (a.kind() == K::Err) {
        AppendQuoted(text, a.err().message());
      } else if (a.kind() == K::List) {
        text += '[';
        bool first = true;
        for (const auto& s : a.list()) {
          if (!first) text += ' ';
          first = false;
          AppendQuoted(text, s);
        }
        text += ']';
      } else {
        return AppendBad(out, verb, a);
      }
      break;
    case 'x':
      if (a.kind() == K::Int && a.i() >= 0)
        AppendHex(text, a.i(), 0);
      else if (a.kind() == K::Uint)
        AppendHex(text, a.u(), 0);
      else if (a.kind() == K::Str)
        for (unsigned char c : a.str()) AppendHex(text, c, 2);
      else
        return AppendBad(out, verb, a);
      break;
    default:
      return AppendBad(out, verb, a);
  }
  for (int i = static_cast<int>(text.size()); i < width; ++i) out += zero ? '0' : ' ';
  out += text;
}

// Walks the format, calling `onVerb(verb, width, zero, argIndex)` for each verb.
template <class F>
void ScanFormat(std::string_view format, std::string* out, F onVerb) {
  size_t argi = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      if (out) *out += c;
      continue;
    }
    ++i;
    if (format[i] == '%') {
      if (out) *out += '%';
      continue;
    }
    bool zero = false;
    int width = 0;
    if (format[i] == '0') {
      zero = true;
      ++i;
    }
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + (format[i] - '0');
      ++i;
    }
    if (i >= format.size()) break;
    onVerb(format[i], width, zero, argi++);
  }
}

}  // namespace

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
  ScanFormat(format, &out, [&](char verb, int width, bool zero, size_t argi) {
    if (argi >= n) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      return;
    }
    AppendArg(out, verb, width, zero, args[argi]);
  });
  return out;
}

Error FirstWrapped(std::string_view format, const FmtArg* args, size_t n) {
  Error found;
  ScanFormat(format, nullptr, [&](char verb, int, bool, size_t argi) {
    if (!found && verb == 'w' && argi < n && args[argi].kind() == FmtArg::Kind::Err)
      found = args[argi].err();
  });
  return found;
}

}  // namespace detail
}  // namespace hm
