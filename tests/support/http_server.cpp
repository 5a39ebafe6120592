/*
 * Runs an HTTP/1.1 server for tests: an accept thread gives each connection its own thread, which
 * reads a request, picks a handler by method and path, and streams the response, with delays,
 * early cuts or stalls where the response asks for them. Handlers, the request log and the set of
 * open connections are shared under mu_, while stopping_ tells the loops to end. Start has to come
 * before either TLS call, because the TLS front is given the port that Start obtained.
 */
#include "support/http_server.h"

#include "platform/env.h"

#include <algorithm>
#include <cstdio>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/env.h"
#include "support/tls_front.h"

namespace hm::testsupport {
namespace {

// Reads one request (head and Content-Length body) from c.
std::optional<Request> readRequest(platform::TcpConn& c) {
  std::string data;
  char buf[16384];
  size_t headEnd;
  // The blank line may be split across reads, so the whole buffer is searched again after each
  // one. The 1 MiB cap is tested before appending, so the data can pass it by one buffer at most.
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    auto n = c.Read(buf, sizeof buf);
    if (!n || *n == 0 || data.size() > (1 << 20)) return std::nullopt;
    data.append(buf, *n);
  }
  Request req;
  auto lines = Split(std::string_view(data).substr(0, headEnd), "\r\n");
  auto first = Split(lines[0], " ");
  if (first.size() < 2) return std::nullopt;
  req.method = first[0];
  req.target = first[1];
  auto q = req.target.find('?');
  // Without a '?', q is npos and substr takes the whole target. "/a?b=1" gives path "/a" and query
  // "b=1".
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (size_t i = 1; i < lines.size(); i++) {
    auto colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    req.headers.Add(std::string(TrimSpace(std::string_view(lines[i]).substr(0, colon))),
                    std::string(TrimSpace(std::string_view(lines[i]).substr(colon + 1))));
  }
  // Reads don't stop at the end of the head, so the start of the body may already be in data.
  req.body = data.substr(headEnd + 4);
  // A value that is not a number parses as 0, and then no more is read.
  size_t want = std::strtoull(req.headers.Get("Content-Length").c_str(), nullptr, 10);
  while (req.body.size() < want) {
    auto n = c.Read(buf, sizeof buf);
    if (!n || *n == 0) return std::nullopt;
    req.body.append(buf, *n);
  }
  return req;
}

// Streams a response's body piece by piece.
class BodySource {
 public:
  explicit BodySource(const Response& r) : r_(r) {
    if (!r.file.empty()) f_ = std::fopen(PathToUtf8(r.file).c_str(), "rb");
  }
  ~BodySource() {
    if (f_) std::fclose(f_);
  }
  // A generated body wins over a file, and a file over the in-memory body; a negative
  // generatedSize means the body is not generated.
  int64_t size() const {
    if (r_.generatedSize >= 0) return r_.generatedSize;
    if (!r_.file.empty()) {
      auto st = Stat(r_.file);
      return st ? st->size : 0;
    }
    return static_cast<int64_t>(r_.body.size());
  }
  // Up to n bytes at offset into buf; returns the count.
  size_t read(int64_t offset, char* buf, size_t n) {
    // Shortens the last piece: at offset 90 of 100, a request for 64 bytes becomes 10. The offset
    // must not exceed size(), or the difference turns negative and the cast makes it huge.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size() - offset));
    if (r_.generatedSize >= 0) {
      if (r_.fill) r_.fill(offset, buf, n);
      return n;
    }
    // The file continues from its own position and ignores offset, so callers must read in order
    // from 0, as serveOne does.
    if (f_) return std::fread(buf, 1, n, f_);
    std::copy_n(r_.body.data() + offset, n, buf);
    return n;
  }

 private:
  const Response& r_;
  std::FILE* f_ = nullptr;
};

}  // namespace

Response Response::Text(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

Response Response::JSON(int status, std::string body) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

HTTPServer::HTTPServer() = default;

HTTPServer::~HTTPServer() {
  Stop();
}

Error HTTPServer::Start(int port, std::string address) {
  address_ = std::move(address);
  listener_ = TRY(platform::TcpListener::Listen(address_, static_cast<uint16_t>(port)));
  // Read back from the listener, since a requested port of 0 lets the system choose. The accept
  // thread starts last because it uses listener_ at once.
  port_ = listener_->Port();
  acceptor_ = std::thread([this] { acceptLoop(); });
  return Error();
}

void HTTPServer::Handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lk(mu_);
  // A second registration for the same method and path replaces the first.
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void HTTPServer::Serve(std::string path, Response response) {
  Handle("GET", std::move(path), [response](const Request&) { return response; });
}

std::string HTTPServer::URL() const {
  return Sprintf("http://%s:%d", address_, port_);
}

Error HTTPServer::EnableTLS() {
  if (tls_) return Error();
  tls_ = TRY(StartTLSFront(port_));
  return platform::AddTrustedCertificate(tls_->CertPEM());
}

Error HTTPServer::EnableOddTLS(OddCertificate odd) {
  if (tls_) return NewError("tls: the front is already there");
  tls_ = TRY(StartOddTLSFront(port_, odd, platform::Getenv("HM_BINARY_DIR")));
  // This certificate is left untrusted, so that clients really meet an issuer they don't know.
  if (odd == OddCertificate::UnknownIssuer) return Error();
  return platform::AddTrustedCertificate(tls_->CertPEM());
}

std::string HTTPServer::TLSURL() const {
  return tls_ ? Sprintf("https://localhost:%d", tls_->Port()) : std::string();
}

std::vector<Request> HTTPServer::Requests() const {
  std::lock_guard lk(mu_);
  return log_;
}

// Compares the path without its query, and includes requests that no handler matched.
int HTTPServer::Count(std::string_view path) const {
  std::lock_guard lk(mu_);
  return static_cast<int>(
      std::count_if(log_.begin(), log_.end(), [&](const Request& r) { return r.path == path; }));
}

void HTTPServer::Stop() {
  // The destructor calls Stop too, so a second call has to do nothing.
  if (stopping_.exchange(true)) return;
  tls_.reset();
  // The accept thread uses listener_ and adds to open_ and conns_, so it must be gone before the
  // listener is freed and the connections are shut down.
  if (acceptor_.joinable()) acceptor_.join();
  listener_.reset();
  {
    std::lock_guard lk(mu_);
    // Wakes threads blocked in a read on a connection, which the joins below would otherwise wait
    // for.
    for (platform::TcpConn* c : open_) c->Shutdown();
  }
  // Runs after mu_ is released: each finishing thread needs it in untrack, and joining under the
  // lock would deadlock.
  reap(true);
}

void HTTPServer::acceptLoop() {
  while (!stopping_) {
    reap(false);
    // The short wait lets the loop notice stopping_ and join finished threads even when nobody
    // connects.
    auto accepted = listener_->Accept(std::chrono::milliseconds(20));
    if (!accepted || !*accepted) continue;
    std::shared_ptr<platform::TcpConn> c = std::move(*accepted);
    {
      std::lock_guard lk(mu_);
      // Inserted before the thread starts, so that untrack cannot run first and leave a dangling
      // pointer behind.
      open_.insert(c.get());
    }
    ++connections_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    conns_.push_back({std::thread([this, c, done] {
                        serve(*c);
                        untrack(*c);
                        *done = true;
                      }),
                      done});
  }
}

// Takes no lock, because conns_ is touched only by the accept thread and, once that is joined, by
// Stop. Without all, it joins just the threads that have set done, so accepting is not held up.
void HTTPServer::reap(bool all) {
  std::erase_if(conns_, [all](Connection& conn) {
    if (!all && !*conn.done) return false;
    conn.thread.join();
    return true;
  });
}

// The connection closes when its thread lets go of it, after it has left
// open_: Stop never shuts down a closed one.
void HTTPServer::untrack(platform::TcpConn& c) {
  std::lock_guard lk(mu_);
  open_.erase(&c);
}

Response HTTPServer::route(const Request& req) {
  Handler h;
  {
    std::lock_guard lk(mu_);
    // Logged before the lookup, so a request answered 404 is recorded as well.
    log_.push_back(req);
    auto match = [&](const std::string& method) -> bool {
      if (auto it = handlers_.find({method, req.path}); it != handlers_.end()) {
        h = it->second;
        return true;
      }
      // The longest registered prefix ("/files/*") that matches.
      size_t best = 0;
      for (const auto& [key, handler] : handlers_) {
        const auto& p = key.second;
        if (key.first != method || !HasSuffix(p, "/*")) continue;
        std::string_view prefix(p.data(), p.size() - 1);
        if (HasPrefix(req.path, prefix) && prefix.size() > best) {
          best = prefix.size();
          h = handler;
        }
      }
      return best > 0;
    };
    // Handlers registered with an empty method are a fallback for any method. Even a wildcard for
    // the request's own method beats an exact path there.
    if (!match(req.method)) match("");
  }
  if (!h) return Response::Text(404, "404 page not found\n");
  // Called on a copy and outside mu_, so a handler may itself call Requests or Handle, and a slow
  // one doesn't block other connections.
  return h(req);
}

// One request per connection (each response says "Connection: close"), or
// with keep-alive one request after another until the client closes it.
void HTTPServer::serve(platform::TcpConn& c) {
  while (serveOne(c) && keepAlive_ && !stopping_) {
  }
}

// False when the connection cannot carry another request.
bool HTTPServer::serveOne(platform::TcpConn& c) {
  auto req = readRequest(c);
  if (!req) return false;
  Response resp = route(*req);
  BodySource src(resp);
  int64_t size = src.size();
  std::string head = Sprintf("HTTP/1.1 %d %s\r\n", resp.status, platform::StatusText(resp.status));
  for (const auto& [n, v] : resp.headers.All()) head += n + ": " + v + "\r\n";
  // A response may announce a length other than its real size; a negative one leaves the header
  // out.
  int64_t announced = resp.contentLength.value_or(size);
  if (announced >= 0) head += Sprintf("Content-Length: %d\r\n", announced);
  // A body without a length ends where the connection does.
  bool reuse = keepAlive_ && announced >= 0;
  head += reuse ? "\r\n" : "Connection: close\r\n\r\n";
  if (c.WriteAll(head)) return false;
  if (req->method == "HEAD") return reuse;
  std::string buf(resp.pieceSize, '\0');
  int64_t sent = 0;
  while (sent < size && !stopping_) {
    if (resp.truncateAfter >= 0 && sent >= resp.truncateAfter) return false;
    if (resp.stallAfter >= 0 && sent >= resp.stallAfter) {
      // Hold the connection until the client gives up or the server stops.
      while (!stopping_ && !c.WaitReadable(std::chrono::milliseconds(50))) {
      }
      return false;
    }
    if (resp.pieceDelay.count() > 0) std::this_thread::sleep_for(resp.pieceDelay);
    // Keeps a piece from crossing a cut or stall point. With pieces of 4 and truncateAfter 10, the
    // writes are 4, 4 and 2 bytes, and the next pass closes the connection.
    int64_t limit = size;
    if (resp.truncateAfter >= 0) limit = std::min(limit, resp.truncateAfter);
    if (resp.stallAfter >= 0) limit = std::min(limit, resp.stallAfter);
    size_t want = static_cast<size_t>(std::min<int64_t>(buf.size(), limit - sent));
    size_t n = src.read(sent, buf.data(), want);
    if (n == 0 || c.WriteAll(std::string_view(buf.data(), n))) return false;
    sent += static_cast<int64_t>(n);
  }
  // Reached when stopping_ ended the loop early; the client is owed bytes, so the connection can't
  // be reused.
  if (sent < size) return false;
  if (reuse) return true;
  // Let the client read everything before the socket closes.
  c.Shutdown();
  return false;
}

// A read error ends the text just as a close does, so the caller gets whatever arrived before it.
std::string ReadUntilClosed(platform::TcpConn& c) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = c.Read(buf, sizeof buf);
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

}  // namespace hm::testsupport
