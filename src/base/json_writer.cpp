#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/encoding.h"
#include "base/utf8.h"

namespace hm::json {
namespace {

template <class Integer>
void AppendInteger(std::string& out, Integer v) {
  char buf[24];  // 20 digits and a sign at the most
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

void AppendUnicodeEscape(std::string& out, unsigned v) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HexDigit(v >> shift);
}

bool NeedsEscape(unsigned char c, bool escapeHTML) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80 ||
         (escapeHTML && (c == '<' || c == '>' || c == '&'));
}

}  // namespace

// As Go's encoding/json writes strings: \n \r \t and \" \\ as such, other
// control characters as \u00XX, an invalid UTF-8 byte as \ufffd, and U+2028
// and U+2029 always escaped (they end a line in JavaScript).
void AppendString(std::string& out, std::string_view s, bool escapeHTML) {
  out += '"';
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!NeedsEscape(c, escapeHTML)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      auto [r, width] = DecodeRune(s.substr(i));
      bool invalid = r == kRuneError && width == 1;
      if (!invalid && r != 0x2028 && r != 0x2029) {
        i += width;
        continue;
      }
      out.append(s.substr(start, i - start));
      AppendUnicodeEscape(out, invalid ? 0xfffd : r);
      i += width;
      start = i;
      continue;
    }
    out.append(s.substr(start, i - start));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      default:
        AppendUnicodeEscape(out, c);
    }
    ++i;
    start = i;
  }
  out.append(s.substr(start));
  out += '"';
}

void Writer::Newline() {
  out_ += '\n';
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void Writer::BeforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (depth_ > 0) {
    if (!empty_) out_ += ',';
    if (opt_.indent) Newline();
  }
  empty_ = false;
}

Writer& Writer::Open(char c) {
  BeforeValue();
  out_ += c;
  ++depth_;
  empty_ = true;
  return *this;
}

Writer& Writer::Close(char c) {
  --depth_;
  if (opt_.indent && !empty_) Newline();
  out_ += c;
  empty_ = false;
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  BeforeValue();
  AppendString(out_, key, opt_.escapeHTML);
  out_ += opt_.indent ? ": " : ":";
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s, opt_.escapeHTML);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  BeforeValue();
  AppendInteger(out_, v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  BeforeValue();
  AppendInteger(out_, v);
  return *this;
}

// Numbers as Go's encoder writes them: the shortest form, in exponent form only
// below 1e-6 or from 1e21 on (with no leading zero in the exponent).
Writer& Writer::Double(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    out_ += "null";
    return *this;
  }
  // The shortest digits that read back as v, then laid out as Go's 'f' or 'e'
  // format: 1.8446744073709552e19 is 18446744073709552000, not its exact value.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, end - buf);
  size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string_view mant = sci.substr(0, e);
  double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    out_.append(mant);
    out_ += exp < 0 ? "e-" : "e+";
    out_ += std::to_string(exp < 0 ? -exp : exp);
    return *this;
  }
  std::string digits;
  for (char c : mant) {
    if (c == '-') out_ += '-';
    if (c >= '0' && c <= '9') digits += c;
  }
  int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out_ += "0.";
    out_.append(static_cast<size_t>(-exp - 1), '0');
    out_ += digits;
  } else if (exp >= n - 1) {
    out_ += digits;
    out_.append(static_cast<size_t>(exp - (n - 1)), '0');
  } else {
    out_.append(digits, 0, static_cast<size_t>(exp) + 1);
    out_ += '.';
    out_.append(digits, static_cast<size_t>(exp) + 1);
  }
  return *this;
}

Writer& Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Raw(std::string_view encoded) {
  BeforeValue();
  out_.append(encoded);
  return *this;
}

}  // namespace hm::json
