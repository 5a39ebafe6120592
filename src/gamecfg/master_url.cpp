// The account-service URL given to the client: an absolute http(s) URL with a
// host, no query and no fragment, written back without trailing slashes.
#include <cctype>

#include "base/format.h"
#include "base/strings.h"
#include "gamecfg/internal.h"

namespace hm::gamecfg {
namespace {

struct URL {
  std::string scheme;
  std::string authority;  // userinfo@host:port, as written
  std::string host;       // without userinfo and port
  std::string path;       // as written (escaped form)
  bool hasQuery = false;
  bool hasFragment = false;
};

bool IsSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first &&
         (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

Error CheckEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return Errorf("invalid URL escape %q", s.substr(i, std::min<size_t>(3, s.size() - i)));
    }
  }
  return Error();
}

Error CheckHost(std::string_view hostport, std::string& host) {
  std::string_view h = hostport;
  std::string_view port;
  if (HasPrefix(h, "[")) {
    size_t close = h.find(']');
    if (close == std::string_view::npos) return NewError("missing ']' in host");
    port = h.substr(close + 1);
    h = h.substr(0, close + 1);
    if (!port.empty() && port[0] != ':') return Errorf("invalid port %q after host", port);
  } else if (size_t colon = h.rfind(':'); colon != std::string_view::npos) {
    port = h.substr(colon);
    h = h.substr(0, colon);
  }
  for (size_t i = 1; i < port.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(port[i])))
      return Errorf("invalid port %q after host", port);
  }
  for (char c : h) {
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
        c == '\\' || c == '^' || c == '`')
      return Errorf("invalid character %q in host name", std::string(1, c));
  }
  if (Error err = CheckEscapes(h)) return err;
  host = std::string(h);
  return Error();
}

Result<URL> ParseURL(std::string_view raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return NewError("net/url: invalid control character in URL");
  }
  URL u;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  size_t i = 0;
  while (i < rest.size() && IsSchemeChar(rest[i], i == 0)) ++i;
  if (i < rest.size() && rest[i] == ':') {
    if (i == 0) return NewError("missing protocol scheme");
    u.scheme = ToLower(rest.substr(0, i));
    rest = rest.substr(i + 1);
  } else if (!rest.empty() && rest[0] == ':') {
    return NewError("missing protocol scheme");
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (HasPrefix(rest, "//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    u.authority = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view hostport = u.authority;
    if (size_t at = hostport.rfind('@'); at != std::string_view::npos)
      hostport = hostport.substr(at + 1);
    TRY(CheckHost(hostport, u.host));
  }
  TRY(CheckEscapes(rest));
  u.path = std::string(rest);
  return u;
}

}  // namespace

Result<std::string> normaliseMaster(std::string_view raw) {
  auto parsed = ParseURL(raw);
  if (!parsed) {
    Error cause = Errorf("parse %q: %w", raw, parsed.error());
    return Errorf("gamecfg: master %q is not a URL: %w", raw, cause);
  }
  const URL& u = *parsed;
  if (u.scheme != "https" && u.scheme != "http")
    return Errorf("gamecfg: master %q must be http or https", raw);
  if (u.host.empty()) return Errorf("gamecfg: master %q has no host", raw);
  if (u.hasQuery || u.hasFragment)
    return Errorf("gamecfg: master %q must not carry a query or fragment", raw);
  std::string path = u.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return u.scheme + "://" + u.authority + path;
}

}  // namespace hm::gamecfg
