#include "base/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace hm::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned v) {
  out += "\\u";
  out += kHex[(v >> 12) & 0xf];
  out += kHex[(v >> 8) & 0xf];
  out += kHex[(v >> 4) & 0xf];
  out += kHex[v & 0xf];
}

bool NeedsEscape(unsigned char c, bool escapeHTML) {
  return c < 0x20 || c == '"' || c == '\\' || c >= 0x80 ||
         (escapeHTML && (c == '<' || c == '>' || c == '&'));
}

}  // namespace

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
      bool lineSep = escapeHTML && (r == 0x2028 || r == 0x2029);
      if (!invalid && !lineSep) {
        i += width;
        continue;
      }
      out.append(s.substr(start, i - start));
      if (invalid)
        out += "\xef\xbf\xbd";  // U+FFFD
      else
        AppendUnicodeEscape(out, r);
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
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
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                 exp ? std::chars_format::scientific : std::chars_format::fixed);
  (void)ec;
  std::string_view text(buf, end - buf);
  if (exp) {
    // 1e-07 -> 1e-7
    auto e = text.find('e');
    std::string_view mant = text.substr(0, e + 2);
    std::string_view digits = text.substr(e + 2);
    while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
    out_.append(mant);
    out_.append(digits);
  } else {
    out_.append(text);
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
