/*
 * Splits URLs into parts, checks them, and encodes and decodes query strings. Parse does the work
 * behind ParseURL, which adds the input to the error, and IsWebLink, which needs only a yes or no.
 * It cuts pieces off one shrinking view in a fixed order: fragment, scheme, query, authority, and
 * last the path. Path and query stay in their escaped form in the URL; ParseQuery and EncodeQuery
 * convert between a raw query and its pairs.
 */
#include "base/url.h"

#include "base/encoding.h"
#include "base/format.h"
#include "base/strings.h"

namespace hm {
namespace {

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsSchemeChar(char c, bool first) {
  return IsLetter(c) || (!first && (IsDigit(c) || c == '+' || c == '-' || c == '.'));
}

Error CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // An escape needs two more bytes, so "100%" and "%4" fail. The message quotes at most three
    // bytes, fewer at the end of s.
    if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0)
      return Errorf("invalid URL escape %q", s.substr(i, std::min<size_t>(3, s.size() - i)));
  }
  return Error();
}

// The port's place in "host:port" or "[v6]:port": npos when there is none.
size_t PortStart(std::string_view hostport) {
  if (HasPrefix(hostport, "[")) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos || close + 1 == hostport.size())
      return std::string_view::npos;
    // The result is the colon's index: 5 for "[::1]:80". Colons inside the brackets are thus not
    // taken for a port; CheckHost refuses any other character after the bracket.
    return close + 1;
  }
  return hostport.rfind(':');
}

Error CheckHost(std::string_view hostport) {
  if (HasPrefix(hostport, "[")) {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return NewError("missing ']' in host");
    if (close + 1 < hostport.size() && hostport[close + 1] != ':')
      return Errorf("invalid port %q after host", hostport.substr(close + 1));
  }
  std::string_view h = hostport;
  if (size_t p = PortStart(hostport); p != std::string_view::npos) {
    std::string_view port = hostport.substr(p);
    // The port text starts with its colon, so substr(1) is valid even for "host:", whose empty
    // port passes.
    for (char c : port.substr(1)) {
      if (!IsDigit(c)) return Errorf("invalid port %q after host", port);
    }
    h = hostport.substr(0, p);
  }
  for (char c : h) {
    if (std::string_view(" <>\"{}|\\^`").find(c) != std::string_view::npos)
      return Errorf("invalid character %q in host name", std::string(1, c));
  }
  return CheckEscapes(h);
}

// Takes the scheme off the front of rest: empty when there is none.
Result<std::string> TakeScheme(std::string_view& rest) {
  size_t i = 0;
  while (i < rest.size() && IsSchemeChar(rest[i], i == 0)) ++i;
  // Without a colon right after the scheme characters, rest stays untouched and the URL counts as
  // relative. A leading colon is an error instead.
  if (i == rest.size() || rest[i] != ':') return std::string();
  if (i == 0) return NewError("missing protocol scheme");
  std::string scheme = ToLower(rest.substr(0, i));
  rest.remove_prefix(i + 1);
  return scheme;
}

Result<URL> Parse(std::string_view rest) {
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7f) return NewError("net/url: invalid control character in URL");
  }
  URL u;
  // The fragment goes first, so a '?' behind the '#' does not start a query. Its text is dropped
  // and only its presence is kept.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  u.scheme = TRY(TakeScheme(rest));
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Without a scheme, "1a:b/c" is refused, while "./a:b" passes because its colon comes after the
  // first slash.
  if (u.scheme.empty() && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
    return NewError("first path segment in URL cannot contain colon");
  if (HasPrefix(rest, "//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    u.authority = std::string(rest.substr(0, slash));
    // This view points into u.authority, which must not change until the host is copied out below.
    std::string_view hostport = u.authority;
    // The last '@' ends the user part, so an earlier one belongs to it. The user part stays in
    // authority but not in host.
    if (size_t at = hostport.rfind('@'); at != std::string_view::npos)
      hostport.remove_prefix(at + 1);
    TRY(CheckHost(hostport));
    u.host = std::string(hostport);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Only the path is left in rest here, so bad escapes in the query are not reported.
  TRY(CheckEscapes(rest));
  u.path = std::string(rest);
  return u;
}

// Decodes leniently: "a+b%2Bc" gives "a b+c", and a '%' without two hex digits is kept as it
// stands.
std::string QueryUnescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    int hi = i + 2 < s.size() ? HexDigitValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? HexDigitValue(s[i + 2]) : -1;
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && hi >= 0 && lo >= 0) {
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view h = host;
  // The port must go before the brackets: "[::1]:80" becomes "[::1]" and then "::1".
  if (size_t p = PortStart(h); p != std::string_view::npos) h = h.substr(0, p);
  if (HasPrefix(h, "[") && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::String() const {
  std::string s = scheme + "://" + host + path;
  if (!rawQuery.empty()) s += "?" + rawQuery;
  return s;
}

Result<URL> ParseURL(std::string_view s) {
  auto u = Parse(s);
  if (!u) return Errorf("parse %q: %w", s, u.error());
  return u;
}

bool IsWebLink(std::string_view url) {
  auto u = Parse(url);
  return u && (u->scheme == "https" || u->scheme == "http") && !u->Hostname().empty();
}

// Works on bytes, so each byte of a multi-byte character gets its own escape. "a&b c" gives
// "a%26b+c"; a real plus sign is escaped, which keeps it apart from a blank.
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (IsLetter(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += HexDigit(c >> 4, true);
      out += HexDigit(c, true);
    }
  }
  return out;
}

std::string EncodeQuery(const Query& q) {
  std::string out;
  for (const auto& [k, v] : q) {
    // The first pair adds at least "=", so out is empty only before it.
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

Query ParseQuery(std::string_view raw) {
  Query q;
  // Splitting comes before decoding, so an escaped '&' or '=' stays inside its key or value.
  for (const std::string& part : Split(raw, "&")) {
    if (part.empty()) continue;
    // The first '=' divides the pair: "k=a=b" has the value "a=b". Without one, the whole part is
    // the key and the value is empty.
    size_t eq = part.find('=');
    std::string key = QueryUnescape(std::string_view(part).substr(0, eq));
    std::string value =
        eq == std::string::npos ? "" : QueryUnescape(std::string_view(part).substr(eq + 1));
    q.emplace(std::move(key), std::move(value));
  }
  return q;
}

}  // namespace hm
