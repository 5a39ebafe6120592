// HTTP(S) transport: one request, one response. libcurl on Linux, WinHTTP on
// Windows (system proxy settings, the operating system's TLS and certificate
// store). Every transfer honours its Context: cancellation or the deadline ends
// it within a fraction of a second, and Do then returns the context's error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace hm::platform {

// Header fields in arrival order; names compare without regard to case.
class HTTPHeaders {
 public:
  void Add(std::string name, std::string value);
  // Replaces every field of that name.
  void Set(std::string name, std::string value);
  // Removes every field of that name.
  void Del(std::string_view name);
  // The first value of the field, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

inline const Error ErrTooSlow = NewError("the connection stalled");

// Why a transfer failed on the network, as curl or WinHTTP told it.
enum class TransportCause {
  Other,
  NameNotResolved,
  ConnectionRefused,
  TimedOut,  // no connection or no answer in time (also the context's deadline)
  TLSNotYetValid,
  TLSExpired,
  TLSDateInvalid,  // not yet valid or expired (WinHTTP does not say which)
  TLSOther,        // the handshake or the check failed; the transport does not say why
  TLSUnknownIssuer,
  ProxyAuth,  // the proxy answered 407
};

// A failed transfer: the request, what the transport said and its cause. The
// text is the one the transport's error always had; a transfer cut off by
// the context's deadline reads as the deadline and wraps it.
struct TransportError {
  TransportCause Cause = TransportCause::Other;
  std::string Method;
  std::string URL;
  std::string Text;  // the whole message
  hm::Error Err;     // a wrapped cause, when there is one

  std::string Error() const { return Text; }
  hm::Error Unwrap() const { return Err; }
};

// The cause's name for the log ("name not resolved", "tls: unknown issuer").
std::string_view CauseName(TransportCause cause);

inline const Error ErrInsecureRedirect = NewError("refused a redirect from https to plain http");
inline const Error ErrRedirectLoop = NewError("the redirects go round in a loop");

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  HTTPHeaders headers;
  std::string body;  // sent when non-empty (or for POST/PUT/PATCH)
  // At most 10, never from https down to http, never back to an address
  // already asked for (ErrRedirectLoop at the first such redirect).
  bool followRedirects = true;
  // Collected bodies are cut silently at this many bytes; 0 means no limit.
  int64_t maxBody = 0;
  // When lowSpeedBytes > 0 the transfer ends with ErrTooSlow once fewer than
  // lowSpeedBytes a second have arrived over lowSpeedTime (whole seconds).
  int64_t lowSpeedBytes = 0;
  Duration lowSpeedTime{};
  // Called once the status and headers are in, before any body byte. An error
  // aborts the transfer and Do returns exactly that error.
  std::function<Error(int status, const HTTPHeaders& headers)> onResponse;
  // Streaming: when set, body bytes go here as they arrive (in pieces of at most
  // 256 KiB) instead of into the response; an error aborts the transfer and Do
  // returns exactly that error.
  std::function<Error(std::string_view chunk)> onBody;
  // Skips the check of the server's certificate. Only for the diagnosis of a
  // failed transfer, which reads the server's Date and nothing it trusts.
  bool insecure = false;
};

struct HTTPResponse {
  int status = 0;
  HTTPHeaders headers;
  std::string body;  // empty when the request streamed its body
  // The validity of the server's certificate in Unix seconds (0: unknown);
  // read only for an insecure request.
  int64_t certNotBefore = 0;
  int64_t certNotAfter = 0;
};

// Performs one request. A non-2xx status is not an error here: callers look at
// `status`. Errors: transport failures ("http: ...", a TransportError), the
// context's error (its deadline inside a TransportError naming the request),
// or an error returned by one of the callbacks.
Result<HTTPResponse> Do(const Context& ctx, const HTTPRequest& request);

// The reason phrase of a status line ("Not Found"); "Status" for a code
// without one here.
const char* StatusText(int status);

// True for an https URL, and for an http URL whose host is this machine
// ("localhost", 127.0.0.0/8, [::1]): secrets travel only where nobody can read them.
bool SecureOrLoopback(std::string_view url);

// Trusts an extra certificate authority (PEM) for the rest of the process, in
// addition to the system's. Tests use it for their loopback HTTPS servers; on
// Windows the certificate goes into the user's root store.
Error AddTrustedCertificate(std::string_view pem);

}  // namespace hm::platform
