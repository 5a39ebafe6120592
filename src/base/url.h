// URLs as the launcher reads them: the parts of an absolute or relative URL in
// the escaped form they were written in, and form-encoded queries.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm {

struct URL {
  std::string scheme;     // lower case; empty when the text has none
  std::string authority;  // user info, host and port as written
  std::string host;       // host and port, without the user info
  std::string path;       // escaped, as written
  std::string rawQuery;   // after '?', without it
  bool hasQuery = false;  // a '?' was there, even with nothing after it
  bool hasFragment = false;

  // The host without its port (and without the brackets of an IPv6 literal).
  std::string Hostname() const;
  std::string Origin() const { return scheme + "://" + host; }
  // scheme://host/path?query: the user info and the fragment are left out.
  std::string String() const;
};

// Splits s into its parts as Go's url.Parse does. Refused: control characters,
// a malformed %-escape in the host or path, a port that is not a number,
// characters no host name has (a space among them), and a first segment with a
// colon but no scheme before it (":x", "1a:b").
// Errors read "parse \"<s>\": <reason>".
Result<URL> ParseURL(std::string_view s);

// A link that may leave the launcher for the player's browser: an absolute
// http or https URL with a host and no control character. Any other scheme
// (file:, javascript:, a desktop handler's own) could open a local file or
// start a program.
bool IsWebLink(std::string_view url);

using Query = std::map<std::string, std::string>;  // sorted keys
// Form encoding: unreserved characters stay, a space becomes '+', every other
// byte %XX.
std::string QueryEscape(std::string_view s);
std::string EncodeQuery(const Query& q);
// Lenient: pieces that do not decode are kept as they are; the first value of
// a key wins.
Query ParseQuery(std::string_view raw);

}  // namespace hm
