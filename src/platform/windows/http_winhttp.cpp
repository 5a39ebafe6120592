// The HTTP transport on WinHTTP. A request runs on a worker thread while the
// caller waits on its context; cancellation closes the request's handles, which
// ends a blocking WinHTTP call, and the caller returns at once. Callbacks never
// run after Do has returned.
#include <windows.h>
// The Windows headers below need windows.h first.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/background.h"
#include "platform/http.h"
#include "platform/http_transport.h"

namespace hm::platform {
namespace {

// Upper bound for one read, and so for one piece handed to onBody.
constexpr DWORD kChunk = 256 * 1024;

// Copying unit by unit is enough because wchar_t has 16 bits on Windows; surrogate pairs pass
// through unchanged.
std::wstring wide(std::string_view s) {
  std::u16string w = Utf8ToUtf16(s);
  return std::wstring(w.begin(), w.end());
}

// n counts UTF-16 units, not bytes, so callers holding a byte size must divide it first.
std::string narrow(const wchar_t* s, size_t n) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// One session serves the whole process. The static is initialised once even when several workers
// arrive together, and a failed open is remembered as null, so later requests then fail in open().
HINTERNET session() {
  static HINTERNET s = [] {
    // Automatic proxy (Windows 8.1 and later) with a fall-back for older systems.
    HINTERNET h = WinHttpOpen(L"Hollowmarch-Launcher", 4 /* WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY */,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!h)
      h = WinHttpOpen(L"Hollowmarch-Launcher", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (h) {
      DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | 0x2000 /* TLS 1.3 */;
      // A system that does not know the TLS 1.3 bit rejects the whole mask, so the second attempt
      // asks for TLS 1.2 alone.
      if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        WinHttpSetOption(h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
      }
    }
    return h;
  }();
  return s;
}

// What the caller and the worker share.
struct Shared {
  std::mutex mu;  // guards the fields below
  std::condition_variable_any cv;
  bool done = false;
  bool abandoned = false;
  HINTERNET conn = nullptr;
  HINTERNET req = nullptr;
  Result<HTTPResponse> result = HTTPResponse{};
  std::mutex callbackMu;  // held while a caller's callback runs
  // WINHTTP_CALLBACK_STATUS_FLAG_* of a failed TLS handshake.
  std::atomic<DWORD> secureFailure{0};

  // The caller must hold mu. Clearing the pointers makes a second call harmless, which happens
  // after a cancellation: Do closes the handles first, and the worker calls this again when it
  // ends.
  void closeHandles() {
    if (req) WinHttpCloseHandle(req);
    if (conn) WinHttpCloseHandle(conn);
    req = conn = nullptr;
  }
  // Runs fn unless the caller has gone; an abandoned transfer just stops.
  template <class F>
  Error callback(F&& fn) {
    // Held for the whole of fn, while mu is released before fn starts. The waiting caller can
    // therefore still react to a cancellation, yet has to let a running fn finish before it
    // returns.
    std::lock_guard cb(callbackMu);
    {
      std::lock_guard lk(mu);
      if (abandoned) return Canceled;
    }
    return fn();
  }
};

// The status flags of a failed TLS handshake (WINHTTP_CALLBACK_STATUS_FLAG_*).
constexpr DWORD kFlagInvalidCA = 0x08;
constexpr DWORD kFlagCertDateInvalid = 0x20;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || !info ||
      length < sizeof(DWORD))
    return;
  reinterpret_cast<Shared*>(context)->secureFailure = *static_cast<DWORD*>(info);
}

TransportCause causeOf(DWORD code, DWORD secureFlags) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return TransportCause::NameNotResolved;
    case ERROR_WINHTTP_TIMEOUT:
      return TransportCause::TimedOut;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TransportCause::TLSDateInvalid;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return TransportCause::TLSUnknownIssuer;
    case ERROR_WINHTTP_SECURE_FAILURE:
      if (secureFlags & kFlagCertDateInvalid) return TransportCause::TLSDateInvalid;
      if (secureFlags & kFlagInvalidCA) return TransportCause::TLSUnknownIssuer;
      return TransportCause::TLSOther;
    // Wine reports every refused certificate as a failed channel.
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
      return TransportCause::TLSOther;
    default:
      // ERROR_WINHTTP_CANNOT_CONNECT says neither refused nor unreachable.
      return TransportCause::Other;
  }
}

class Worker {
 public:
  Worker(std::shared_ptr<Shared> s, const HTTPRequest& req) : s_(std::move(s)), req_(req) {}

  // onResponse sees the status and headers before any of the body is read, and an error from it
  // ends the transfer. A HEAD response has no body, so reading is skipped.
  Result<HTTPResponse> run() {
    TRY(open());
    TRY(send());
    HTTPResponse resp;
    TRY(readHead(resp));
    // WinHTTP hands back the redirect it would not follow down to http.
    if (req_.followRedirects && resp.status >= 300 && resp.status < 400 && startsSecure() &&
        EqualFold(resp.headers.Get("Location").substr(0, 7), "http://"))
      return Errorf("http: %s %q: %w", req_.method, req_.url, ErrInsecureRedirect);
    if (req_.onResponse)
      TRY(s_->callback([&] { return req_.onResponse(resp.status, resp.headers); }));
    if (req_.method != "HEAD") TRY(readBody(resp));
    return resp;
  }

 private:
  // Looks at the URL first asked for, not at one reached through redirects; the scheme's case does
  // not matter.
  bool startsSecure() const { return EqualFold(req_.url.substr(0, 8), "https://"); }

  // Zero means no speed limit. Otherwise the time is rounded up to whole seconds with a minimum of
  // one, so 1500 ms becomes 2 s and 0 ms becomes 1 s; readBody and tooSlow both count in whole
  // seconds.
  std::chrono::milliseconds lowSpeedWindow() const {
    if (req_.lowSpeedBytes <= 0) return std::chrono::milliseconds(0);
    auto s = std::chrono::ceil<std::chrono::seconds>(req_.lowSpeedTime);
    return std::max<std::chrono::milliseconds>(s, std::chrono::seconds(1));
  }

  Error tooSlow() const {
    return Errorf(
        "http: %s %q: fewer than %d bytes a second for %d s: %w", req_.method, req_.url,
        req_.lowSpeedBytes,
        int64_t{std::chrono::duration_cast<std::chrono::seconds>(lowSpeedWindow()).count()},
        ErrTooSlow);
  }

  Error fail(std::string_view what) {
    DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT && req_.lowSpeedBytes > 0) return tooSlow();
    if (code == ERROR_WINHTTP_REDIRECT_FAILED && startsSecure())
      return Errorf("http: %s %q: %w", req_.method, req_.url, ErrInsecureRedirect);
    {
      std::lock_guard lk(s_->mu);
      if (s_->abandoned) return Canceled;
    }
    return MakeError(
        TransportError{causeOf(code, s_->secureFailure), req_.method, req_.url,
                       Sprintf("http: %s %q: %s: %v", req_.method, req_.url, what, WinError(code)),
                       WinError(code)});
  }

  Error open() {
    if (!session()) return fail("open session");
    std::wstring url = wide(req_.url);
    URL_COMPONENTS uc{sizeof uc};
    wchar_t host[256], path[8192];
    uc.lpszHostName = host;
    uc.dwHostNameLength = 256;
    uc.lpszUrlPath = path;
    uc.dwUrlPathLength = 8192;
    uc.dwExtraInfoLength = 1;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &uc)) return fail("parse URL");
    if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS)
      return Errorf("http: %s %q: unsupported scheme", req_.method, req_.url);
    std::wstring object(uc.lpszUrlPath, uc.dwUrlPathLength);
    if (uc.lpszExtraInfo) object.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (object.empty()) object = L"/";
    std::lock_guard lk(s_->mu);
    if (s_->abandoned) return Canceled;
    s_->conn = WinHttpConnect(session(), host, uc.nPort, 0);
    if (!s_->conn) return fail("connect");
    DWORD flags = uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    s_->req = WinHttpOpenRequest(s_->conn, wide(req_.method).c_str(), object.c_str(), nullptr,
                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!s_->req) return fail("open request");
    WinHttpSetStatusCallback(s_->req, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    DWORD_PTR self = reinterpret_cast<DWORD_PTR>(s_.get());
    WinHttpSetOption(s_->req, WINHTTP_OPTION_CONTEXT_VALUE, &self, sizeof self);
    if (req_.insecure) {
      DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      WinHttpSetOption(s_->req, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
    }
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(s_->req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    if (!req_.followRedirects) {
      DWORD off = WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(s_->req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    }
    // Time-outs come from the context; WinHTTP's own would cut long downloads.
    // With a low-speed limit, a wait for data or for the connection longer
    // than its window ends too.
    int window = static_cast<int>(lowSpeedWindow().count());
    WinHttpSetTimeouts(s_->req, 0, window > 0 ? std::min(window, 60000) : 60000, 0, window);
    return Error();
  }

  // Sends headers and body in one go, then waits for the response head. The body is passed by
  // pointer, so the request must stay alive meanwhile.
  Error send() {
    std::wstring headers;
    for (const auto& [n, v] : req_.headers.All()) headers += wide(n + ": " + v + "\r\n");
    // A header length of -1 lets WinHTTP measure the zero-terminated string. The body size appears
    // twice: as the data supplied here and as the total, which are the same.
    BOOL ok = WinHttpSendRequest(
        s_->req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
        static_cast<DWORD>(-1L),
        req_.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req_.body.data()),
        static_cast<DWORD>(req_.body.size()), static_cast<DWORD>(req_.body.size()), 0);
    if (!ok) return fail("send");
    if (!WinHttpReceiveResponse(s_->req, nullptr)) return fail("receive");
    return Error();
  }

  Error readHead(HTTPResponse& resp) {
    DWORD status = 0, size = sizeof status;
    if (!WinHttpQueryHeaders(s_->req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail("read status");
    resp.status = static_cast<int>(status);
    if (req_.insecure) readCertDates(resp);
    size = 0;
    WinHttpQueryHeaders(s_->req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        nullptr, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(s_->req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      std::string text = narrow(raw.data(), size / sizeof(wchar_t));
      for (const auto& line : Split(text, "\r\n")) {
        auto colon = line.find(':');
        if (colon == std::string::npos || HasPrefix(line, "HTTP/")) continue;
        resp.headers.Add(std::string(TrimSpace(std::string_view(line).substr(0, colon))),
                         std::string(TrimSpace(std::string_view(line).substr(colon + 1))));
      }
    }
    return Error();
  }

  // FILETIME counts 100 ns steps from 1601.
  static int64_t unixSeconds(const FILETIME& t) {
    uint64_t ticks = (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10000000) - 11644473600LL;
  }

  void readCertDates(HTTPResponse& resp) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(s_->req, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert)
      return;
    resp.certNotBefore = unixSeconds(cert->pCertInfo->NotBefore);
    resp.certNotAfter = unixSeconds(cert->pCertInfo->NotAfter);
    CertFreeCertificateContext(cert);
  }

  // Reads piece by piece into one reused buffer. The view given to onBody is valid only during
  // that call; without onBody the pieces collect in resp.body.
  Error readBody(HTTPResponse& resp) {
    std::string buf(kChunk, '\0');
    int64_t total = 0;
    const auto window = lowSpeedWindow();
    auto windowStart = std::chrono::steady_clock::now();
    int64_t windowBytes = 0;
    for (;;) {
      DWORD avail = 0, got = 0;
      if (!WinHttpQueryDataAvailable(s_->req, &avail)) return fail("read body");
      // Zero bytes available is how WinHTTP signals the end of the body.
      if (avail == 0) break;
      DWORD want = avail < kChunk ? avail : kChunk;
      if (!WinHttpReadData(s_->req, buf.data(), want, &got)) return fail("read body");
      if (got == 0) break;
      total += got;
      windowBytes += got;
      // Speed is checked only after data has arrived; a complete stall is ended by the receive
      // time-out set in open().
      if (auto now = std::chrono::steady_clock::now();
          window.count() > 0 && now - windowStart >= window) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window).count();
        // At 1000 bytes a second and a 5 s window, 4999 bytes fail and 5000 pass. A passed window
        // starts again from zero, so an earlier burst cannot make up for a later slump.
        if (windowBytes < req_.lowSpeedBytes * seconds) return tooSlow();
        windowStart = now;
        windowBytes = 0;
      }
      std::string_view chunk(buf.data(), got);
      if (req_.onBody) {
        TRY(s_->callback([&] { return req_.onBody(chunk); }));
      } else if (req_.maxBody > 0 && static_cast<int64_t>(resp.body.size() + got) >= req_.maxBody) {
        // Fills the body to exactly maxBody and ends with success: with maxBody 10 and 8 bytes
        // held, a piece of 5 adds 2. Returning here also skips the length check below, which a
        // deliberately shortened body would fail.
        resp.body.append(chunk.substr(0, req_.maxBody - resp.body.size()));
        return Error();
      } else {
        resp.body.append(chunk);
      }
    }
    // WinHTTP may report a connection cut short as a normal end of the body.
    std::string length = resp.headers.Get("Content-Length");
    // A missing length passes. So does one that is not a number, since strtoll then yields 0.
    if (!length.empty() && total < std::strtoll(length.c_str(), nullptr, 10))
      return Errorf("http: %s %q: unexpected EOF", req_.method, req_.url);
    return Error();
  }

  std::shared_ptr<Shared> s_;
  // Only a reference; the worker lambda in Do holds the copy that keeps it valid.
  const HTTPRequest& req_;
};

}  // namespace

Result<HTTPResponse> doRequest(const Context& ctx, const HTTPRequest& request) {
  if (Error err = ctx.Err()) return err;
  auto shared = std::make_shared<Shared>();
  // The worker keeps its own copy of the request: it may outlive this call.
  auto req = std::make_shared<HTTPRequest>(request);
  Error started = RunInBackground([shared, req] {
    Result<HTTPResponse> r = Worker(shared, *req).run();
    std::lock_guard lk(shared->mu);
    shared->closeHandles();
    shared->result = std::move(r);
    shared->done = true;
    shared->cv.notify_all();
  });
  if (started) return Errorf("http: %s %q: %w", request.method, request.url, started);
  std::unique_lock lk(shared->mu);
  if (Error err = Wait(ctx, lk, shared->cv, [&] { return shared->done; })) {
    lk.unlock();
    std::lock_guard cb(shared->callbackMu);  // let a running callback finish
    std::lock_guard again(shared->mu);
    shared->abandoned = true;
    shared->closeHandles();
    return TransportEnded(request, err);
  }
  return std::move(shared->result);
}

// Decodes a PEM certificate to DER and adds it to the current user's root store, not the
// machine's.
Error AddTrustedCertificate(std::string_view pem) {
  DWORD size = 0;
  std::string text(pem);
  // With a null output this only measures; size then sets the buffer for the second, decoding
  // call.
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
    return Errorf("trust certificate: %w", LastSysError());
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(text.c_str(), static_cast<DWORD>(text.size()),
                            CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                            nullptr, nullptr))
    return Errorf("trust certificate: %w", LastSysError());
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return Errorf("trust certificate: open store: %w", LastSysError());
  // With USE_EXISTING a certificate that is already in the store is kept and the call succeeds, so
  // repeating it is harmless.
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                             reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr);
  // Built before the store is closed, since closing could change the last error.
  Error err = ok ? Error() : Errorf("trust certificate: %w", LastSysError());
  CertCloseStore(store, 0);
  return err;
}

}  // namespace hm::platform
