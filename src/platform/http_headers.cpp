#include "base/strings.h"
#include "platform/http.h"

namespace hm::platform {

void HTTPHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::Set(std::string name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
  Add(std::move(name), std::move(value));
}

std::string HTTPHeaders::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (EqualFold(n, name)) return v;
  return "";
}

bool HTTPHeaders::Has(std::string_view name) const {
  for (const auto& f : fields_)
    if (EqualFold(f.first, name)) return true;
  return false;
}

namespace {

// The host of scheme://[user@]host[:port]/..., lower case, without brackets.
std::string urlHost(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#\\"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (HasPrefix(rest, "[")) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? "" : ToLower(rest.substr(1, close - 1));
  }
  return ToLower(rest.substr(0, rest.find(':')));
}

bool loopbackIPv4(std::string_view host) {
  auto parts = Split(host, ".");
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const std::string& p : parts) {
    auto n = Atoi(p);
    if (p.empty() || p.size() > 3 || !n || *n < 0 || *n > 255 || p[0] == '+') return false;
  }
  return true;
}

}  // namespace

bool SecureOrLoopback(std::string_view url) {
  std::string scheme = ToLower(url.substr(0, url.find("://")));
  if (scheme == "https") return !urlHost(url).empty();
  if (scheme != "http") return false;
  std::string host = urlHost(url);
  return host == "localhost" || host == "::1" || loopbackIPv4(host);
}

}  // namespace hm::platform
