/*
 * Splits a URL into scheme, host, path and raw query, and converts queries between text and a
 * sorted map. ParseURL leaves the query undecoded; ParseQuery and EncodeQuery do the decoding and
 * escaping through QueryUnescape and QueryEscape. Parsing drops the fragment and any user
 * information, so String does not give them back.
 */
#include "account/url.h"

#include "base/format.h"
#include "base/strings.h"

namespace hm::account {
namespace {

// A scheme starts with a letter; digits, plus, minus and dot may only follow.
bool SchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // Form encoding writes a space as a plus, the reverse of QueryEscape.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) << 4 | Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string URL::String() const {
  std::string s = scheme + "://" + host + path;
  if (!rawQuery.empty()) s += "?" + rawQuery;
  return s;
}

Result<URL> ParseURL(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ')
      return Errorf("parse %q: invalid character in URL", s);
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return Errorf("parse %q: missing protocol scheme", s);
  // "/a:b" fails here at the slash, but "localhost:80" passes, with "localhost" as the scheme and
  // "80" as the path.
  for (size_t i = 0; i < colon; ++i) {
    if (!SchemeChar(s[i], i == 0))
      return Errorf("parse %q: first path segment in URL cannot contain colon", s);
  }
  URL u;
  u.scheme = ToLower(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  // The fragment goes first, so a question mark inside it does not start a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (HasPrefix(rest, "//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    // Cuts at the last @, so "u@h:81" leaves the host "h:81".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority = authority.substr(at + 1);
    u.host = std::string(authority);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  u.path = std::string(rest);
  return u;
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: a negative char would index kHex out of range. Byte 0xE9 becomes
  // "%E9".
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    // Works as a first-pair test because every pair adds at least an equals sign.
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

Query ParseQuery(std::string_view raw) {
  Query q;
  for (const std::string& part : Split(raw, "&")) {
    if (part.empty()) continue;
    // Only the first equals sign splits: "a=b=c" gives the value "b=c", and a piece without one
    // becomes a key with an empty value.
    size_t eq = part.find('=');
    std::string key = QueryUnescape(std::string_view(part).substr(0, eq));
    std::string value =
        eq == std::string::npos ? "" : QueryUnescape(std::string_view(part).substr(eq + 1));
    q.emplace(std::move(key), std::move(value));  // the first value of a key wins
  }
  return q;
}

}  // namespace hm::account
