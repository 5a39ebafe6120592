// Redirects, followed here for both transports: at most kMaxRedirects, never
// from https down to http, and never round a loop (a redirect back to an
// address already asked for ends the request at once, where the transports
// would ask again until their limit).
#include <set>

#include "base/format.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/http_transport.h"

namespace hm::platform {
namespace {

constexpr int kMaxRedirects = 10;

// Stops the hop once its response turned out to be a redirect.
const Error errRedirected = NewError("redirected");

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute address a Location names, from the address that sent it (a
// fragment is never sent, so it goes).
Result<std::string> resolve(const std::string& from, std::string location) {
  location = location.substr(0, location.find('#'));
  URL base = TRY(ParseURL(from));
  URL loc = TRY(ParseURL(location));
  if (!loc.scheme.empty()) return loc.String();
  if (HasPrefix(location, "//")) return base.scheme + ":" + location;
  if (HasPrefix(location, "/")) return base.Origin() + location;
  std::string dir = base.path.substr(0, base.path.rfind('/') + 1);
  if (dir.empty()) dir = "/";
  return base.Origin() + dir + location;
}

// The form an address is compared in: no fragment, no user info.
std::string visitKey(const std::string& url) {
  auto u = ParseURL(url);
  return u ? u->String() : url;
}

// A 407 ends the request before the caller sees it as the server's answer.
Result<HTTPResponse> doHop(const Context& ctx, HTTPRequest hop) {
  bool proxy = false;
  auto inner = hop.onResponse;
  hop.onResponse = [&](int code, const HTTPHeaders& headers) -> Error {
    if (code == 407) {
      proxy = true;
      return ProxyRefused(hop);
    }
    return inner ? inner(code, headers) : Error();
  };
  auto resp = doRequest(ctx, hop);
  if (!proxy && resp && resp->status == 407) return ProxyRefused(hop);
  return resp;
}

}  // namespace

Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& request) {
  if (!request.followRedirects) return doHop(ctx, request);
  HTTPRequest hop = request;
  hop.followRedirects = false;
  std::set<std::string> asked = {visitKey(request.url)};
  for (int redirects = 0;; ++redirects) {
    std::string location;
    int status = 0;
    hop.onResponse = [&](int code, const HTTPHeaders& headers) -> Error {
      if (isRedirect(code) && headers.Has("Location")) {
        location = headers.Get("Location");
        status = code;
        return errRedirected;
      }
      return request.onResponse ? request.onResponse(code, headers) : Error();
    };
    auto resp = doHop(ctx, hop);
    if (location.empty()) return resp;
    auto next = resolve(hop.url, location);
    if (!next)
      return Errorf("http: %s %q: unusable redirect to %q: %w", request.method, request.url,
                    location, next.error());
    if (HasPrefix(ToLower(hop.url), "https://") && !HasPrefix(ToLower(*next), "https://"))
      return Errorf("http: %s %q: %w", request.method, request.url, ErrInsecureRedirect);
    if (!asked.insert(visitKey(*next)).second)
      return Errorf("http: %s %q: %w (back to %s)", request.method, request.url, ErrRedirectLoop,
                    *next);
    if (redirects + 1 > kMaxRedirects)
      return Errorf("http: %s %q: more than %d redirects", request.method, request.url,
                    kMaxRedirects);
    // As browsers do: a POST redirected by 301 or 302, and anything but HEAD
    // redirected by 303, goes on as a GET without its body.
    if ((status == 303 && hop.method != "HEAD") || (status <= 302 && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.clear();
    }
    // Credentials stay with the host they were meant for.
    if (ParseURL(*next).value_or(URL{}).host != ParseURL(hop.url).value_or(URL{}).host) {
      hop.headers.Del("Authorization");
      hop.headers.Del("Cookie");
    }
    hop.url = *next;
  }
}

}  // namespace hm::platform
