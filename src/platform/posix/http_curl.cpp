// The HTTP transport on libcurl. Each request runs on a multi handle of its
// own so that the wait for network activity can be woken at once when the
// context ends. A request takes its handles from a pool of idle ones and gives
// them back, so that a run of many small transfers makes no handle (and no
// wake-up socket pair) per transfer; each pair keeps its connection for the
// next request it serves. The DNS cache and TLS sessions are shared
// process-wide (sharing the connections too would put every transfer of
// every thread behind one lock).
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/http_transport.h"

namespace hm::platform {
namespace {

constexpr long kChunk = 256L * 1024;

// Guards g_extraCA, which one thread may extend while another prepares a request.
std::mutex g_trustMu;
std::string g_extraCA;

// As with other OpenSSL programs, SSL_CERT_FILE may name a certificate
// authority (a staging host's own, a test's); it is trusted in addition to
// the system's.
void trustEnvironmentCA() {
  std::string file = Getenv("SSL_CERT_FILE");
  if (file.empty()) return;
  if (auto pem = ReadFile(PathFromUtf8(file))) AddTrustedCertificate(*pem).ignore();
}

class Shared {
 public:
  static Shared& Get() {
    static Shared* s = new Shared();  // lives to process exit, like libcurl's globals
    return *s;
  }
  CURLSH* handle() const { return share_; }

 private:
  Shared() {
    curl_global_init(CURL_GLOBAL_ALL);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    trustEnvironmentCA();
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Shared*>(self)->mu_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Shared*>(self)->mu_[data % kLocks].unlock();
  }
  static constexpr int kLocks = 8;
  std::mutex mu_[kLocks];
  CURLSH* share_ = nullptr;
};

// State of one transfer, reached from curl's callbacks.
struct Transfer {
  const HTTPRequest* req = nullptr;
  CURL* easy = nullptr;
  HTTPResponse resp;
  HTTPHeaders pending;  // headers of the response being received
  bool announced = false;
  bool capReached = false;
  Error callbackErr;

  // Fixes the status and headers of the response and reports them once. onWrite calls it before
  // the first body bytes, and Do calls it again at the end, so that a response without a body is
  // reported too.
  Error announce() {
    if (announced) return Error();
    announced = true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    resp.status = static_cast<int>(status);
    resp.headers = pending;
    if (req->onResponse) return req->onResponse(resp.status, resp.headers);
    return Error();
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (HasPrefix(line, "HTTP/")) {
      t->pending = HTTPHeaders();  // a new response (after a redirect or 100)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->pending.Add(std::string(TrimSpace(line.substr(0, colon))),
                     std::string(TrimSpace(line.substr(colon + 1))));
    }
    return size * n;
  }

  static size_t onWrite(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view chunk(data, size * n);
    if (Error err = t->announce()) {
      t->callbackErr = err;
      return CURL_WRITEFUNC_ERROR;
    }
    if (t->req->onBody) {
      if (Error err = t->req->onBody(chunk)) {
        t->callbackErr = err;
        return CURL_WRITEFUNC_ERROR;
      }
      return chunk.size();
    }
    int64_t cap = t->req->maxBody;
    // Reaching the cap ends the transfer on purpose. With maxBody 10, 8 bytes held and a chunk of
    // 5, 2 more are kept and curl is stopped; Do then accepts the resulting write error as
    // success. The stored body is still below the cap here, so the subtraction cannot go negative.
    if (cap > 0 && static_cast<int64_t>(t->resp.body.size() + chunk.size()) >= cap) {
      t->resp.body.append(chunk.substr(0, cap - t->resp.body.size()));
      t->capReached = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->resp.body.append(chunk);
    return chunk.size();
  }
};

struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  Handles() = default;
  ~Handles() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
};

// Idle handles, at most kIdle of them (each holds a 256 KiB buffer).
class Pool {
 public:
  static Pool& Get() {
    static Pool* p = new Pool();  // lives to process exit, like Shared
    return *p;
  }
  std::unique_ptr<Handles> Take() {
    {
      std::lock_guard lk(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<Handles> h = std::move(idle_.back());
        idle_.pop_back();
        return h;
      }
    }
    return std::make_unique<Handles>();
  }
  // A handle comes back with its options reset; its connection stays in the
  // shared cache.
  void Give(std::unique_ptr<Handles> h) {
    curl_multi_remove_handle(h->multi, h->easy);
    curl_easy_reset(h->easy);
    curl_slist_free_all(std::exchange(h->headers, nullptr));
    std::lock_guard lk(mu_);
    if (idle_.size() < kIdle) idle_.push_back(std::move(h));
  }

 private:
  static constexpr size_t kIdle = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<Handles>> idle_;
};

// A pooled pair of handles for one request.
class Lease {
 public:
  Lease() : h_(Pool::Get().Take()) {}
  ~Lease() {
    if (h_->easy && h_->multi) Pool::Get().Give(std::move(h_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  Handles& operator*() { return *h_; }
  Handles* operator->() { return h_.get(); }

 private:
  std::unique_ptr<Handles> h_;
};

bool startsSecure(const HTTPRequest& req) {
  return EqualFold(req.url.substr(0, 8), "https://");
}

constexpr long kConnectSeconds = 60;

// Rounds up to whole seconds, curl's unit for this limit, and to at least 1, since 0 would switch
// the check off: 1500 ms gives 2, 0 ms gives 1.
long lowSpeedSeconds(const HTTPRequest& req) {
  auto s = std::chrono::ceil<std::chrono::seconds>(req.lowSpeedTime).count();
  return static_cast<long>(std::max<decltype(s)>(s, 1));
}

void setOptions(Handles& h, Transfer& t, const HTTPRequest& req, char* errbuf) {
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_SHARE, Shared::Get().handle());
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kChunk);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, req.followRedirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never from https down to plain http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, startsSecure(req) ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // As WinHTTP: a connection not made within a minute, or within the
  // low-speed window, is given up (curl's own default is five minutes).
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  if (req.lowSpeedBytes > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(req.lowSpeedBytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, lowSpeedSeconds(req));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, std::min(kConnectSeconds, lowSpeedSeconds(req)));
  }
  for (const auto& [name, value] : req.headers.All())
    h.headers = curl_slist_append(h.headers, (name + ": " + value).c_str());
  // curl adds "Expect: 100-continue" to larger bodies; servers need not support it.
  h.headers = curl_slist_append(h.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
  }
  if (req.insecure) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
  }
  std::lock_guard lk(g_trustMu);
  if (!g_extraCA.empty()) {
    curl_blob blob{g_extraCA.data(), g_extraCA.size(), CURL_BLOB_COPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
}

// Runs the transfer until it ends or ctx does; returns curl's result.
CURLcode run(const Context& ctx, Handles& h) {
  curl_multi_add_handle(h.multi, h.easy);
  OnDone wake(ctx, [&] { curl_multi_wakeup(h.multi); });
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    if (ctx.Done()) return CURLE_ABORTED_BY_CALLBACK;
    curl_multi_poll(h.multi, nullptr, 0, 200, nullptr);
    if (ctx.Done()) return CURLE_ABORTED_BY_CALLBACK;
  }
  CURLMsg* msg = nullptr;
  int left = 0;
  while ((msg = curl_multi_info_read(h.multi, &left)) != nullptr)
    if (msg->msg == CURLMSG_DONE) return msg->data.result;
  return CURLE_FAILED_INIT;
}

// OpenSSL's verification results (X509_V_ERR_*) that curl hands back.
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
constexpr long kUnknownIssuerCodes[] = {2, 18, 19, 20, 21};

TransportCause tlsCause(CURL* easy) {
  long verify = 0;
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  if (verify == kCertNotYetValid) return TransportCause::TLSNotYetValid;
  if (verify == kCertHasExpired) return TransportCause::TLSExpired;
  for (long code : kUnknownIssuerCodes)
    if (verify == code) return TransportCause::TLSUnknownIssuer;
  return TransportCause::TLSOther;
}

// OpenSSL's "Jan  2 12:00:00 2027 GMT", read as the asctime form it is.
int64_t certTime(std::string_view text) {
  if (HasSuffix(text, " GMT")) text.remove_suffix(4);
  auto t = ParseHTTPTime("Mon " + std::string(text));
  return t ? t->seconds : 0;
}

// The validity of the server's certificate, the first of the chain.
void readCertDates(CURL* easy, HTTPResponse& resp) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
      info->num_of_certs < 1)
    return;
  for (curl_slist* s = info->certinfo[0]; s != nullptr; s = s->next) {
    std::string_view field = s->data;
    if (HasPrefix(field, "Start date:")) resp.certNotBefore = certTime(field.substr(11));
    if (HasPrefix(field, "Expire date:")) resp.certNotAfter = certTime(field.substr(12));
  }
}

TransportCause causeOf(CURL* easy, CURLcode rc) {
  long proxyStatus = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  if (proxyStatus == 407) return TransportCause::ProxyAuth;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransportCause::NameNotResolved;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportCause::TimedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
      return tlsCause(easy);
    case CURLE_SSL_CONNECT_ERROR:
      return TransportCause::TLSOther;
    case CURLE_COULDNT_CONNECT: {
      long osErr = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr);
      if (osErr == ECONNREFUSED) return TransportCause::ConnectionRefused;
      if (osErr == ETIMEDOUT) return TransportCause::TimedOut;
      return TransportCause::Other;
    }
    default:
      return TransportCause::Other;
  }
}

}  // namespace

Result<HTTPResponse> doRequest(const Context& ctx, const HTTPRequest& request) {
  if (Error err = ctx.Err()) return err;
  Shared::Get();
  // Before the handles, which point at both until they go back to the pool.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  Lease h;
  if (!h->easy || !h->multi) return NewError("http: cannot create a transfer");
  t.req = &request;
  t.easy = h->easy;
  setOptions(*h, t, request, errbuf);
  CURLcode rc = run(ctx, *h);
  if (Error err = ctx.Err()) return TransportEnded(request, err);
  if (t.callbackErr) return t.callbackErr;
  // With no time-out of curl's own but the connection's and the low-speed
  // window, a time-out under a low-speed limit is a link that went quiet.
  if (rc == CURLE_OPERATION_TIMEDOUT && request.lowSpeedBytes > 0)
    return Errorf("http: %s %q: fewer than %d bytes a second for %d s: %w", request.method,
                  request.url, request.lowSpeedBytes, int64_t{lowSpeedSeconds(request)},
                  ErrTooSlow);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && startsSecure(request))
    return Errorf("http: %s %q: %w", request.method, request.url, ErrInsecureRedirect);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.capReached))
    return MakeError(TransportError{causeOf(h->easy, rc),
                                    request.method,
                                    request.url,
                                    Sprintf("http: %s %q: %s", request.method, request.url,
                                            errbuf[0] ? errbuf : curl_easy_strerror(rc)),
                                    {}});
  if (Error err = t.announce()) return err;
  if (request.insecure) readCertDates(h->easy, t.resp);
  return std::move(t.resp);
}

// Takes effect for requests set up after the call; those already running hold their own copy. The
// added newline keeps the next certificate's first line from joining this one's last.
Error AddTrustedCertificate(std::string_view pem) {
  std::lock_guard lk(g_trustMu);
  g_extraCA.append(pem);
  if (!g_extraCA.empty() && g_extraCA.back() != '\n') g_extraCA += '\n';
  return Error();
}

}  // namespace hm::platform
