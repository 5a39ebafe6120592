// The small part of URL handling the account client needs: parse, origin,
// form-encoded queries with sorted keys.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::account {

struct URL {
  std::string scheme;  // lower case
  std::string host;    // with the port, as written
  std::string path;
  std::string rawQuery;

  std::string Origin() const { return scheme + "://" + host; }
  std::string String() const;
};

Result<URL> ParseURL(std::string_view s);

using Query = std::map<std::string, std::string>;  // sorted keys
std::string QueryEscape(std::string_view s);
std::string EncodeQuery(const Query& q);
// Lenient: pieces that do not decode are kept as they are.
Query ParseQuery(std::string_view raw);

}  // namespace hm::account
