/*
 * Holds the transport-independent half of the HTTP layer: the header list, the errors for two
 * special endings of a transfer, fixed texts for causes and status codes, and the test of whether
 * a URL may carry secrets. Header fields sit in one vector searched from front to back, so arrival
 * order and repeated names survive. The two error builders put the request's method and URL into a
 * TransportError, so that callers can read the cause as well as the text. Nothing here does any
 * network work or keeps state beyond a header object's own fields.
 */
#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/http.h"
#include "platform/http_transport.h"

namespace hm::platform {

void HTTPHeaders::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Removing first and then appending means that a replaced field moves to the end of the order, and
// that repeated fields collapse into one.
void HTTPHeaders::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void HTTPHeaders::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

// An absent field and one with an empty value both give ""; only Has tells them apart.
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

Error TransportEnded(const HTTPRequest& req, Error ctxErr) {
  // A cancellation is the caller's own doing and passes through bare; only a deadline counts as a
  // transport failure, with the cause TimedOut.
  if (!Is(ctxErr, DeadlineExceeded)) return ctxErr;
  std::string text = ctxErr.message();
  return MakeError(TransportError{TransportCause::TimedOut, req.method, req.url, text, ctxErr});
}

Error ProxyRefused(const HTTPRequest& req) {
  return MakeError(TransportError{
      TransportCause::ProxyAuth,
      req.method,
      req.url,
      Sprintf("http: %s %q: the proxy asks for authentication (407)", req.method, req.url),
      {}});
}

std::string_view CauseName(TransportCause cause) {
  switch (cause) {
    case TransportCause::NameNotResolved:
      return "name not resolved";
    case TransportCause::ConnectionRefused:
      return "connection refused";
    case TransportCause::TimedOut:
      return "timed out";
    case TransportCause::TLSNotYetValid:
      return "tls: certificate not yet valid";
    case TransportCause::TLSExpired:
      return "tls: certificate expired";
    case TransportCause::TLSDateInvalid:
      return "tls: certificate outside its dates";
    case TransportCause::TLSOther:
      return "tls: failed";
    case TransportCause::TLSUnknownIssuer:
      return "tls: unknown issuer";
    case TransportCause::ProxyAuth:
      return "proxy asks for authentication";
    case TransportCause::Other:
      break;
  }
  return "other";
}

const char* StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

namespace {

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

// A URL that cannot be parsed counts as not secure. The host is lowered first, so "LOCALHOST"
// matches too.
bool SecureOrLoopback(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return false;
  std::string host = ToLower(u->Hostname());
  if (u->scheme == "https") return !host.empty();
  return u->scheme == "http" && (host == "localhost" || host == "::1" || loopbackIPv4(host));
}

}  // namespace hm::platform
