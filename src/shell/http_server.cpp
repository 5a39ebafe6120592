#include "shell/http_server.h"

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "platform/http.h"

namespace hm::shell {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxHead = size_t{64} * 1024;
constexpr size_t kMaxBody = size_t{4} * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Reads what has arrived, giving up at the request's deadline.
Result<size_t> readBefore(platform::TcpConn& conn, char* buf, size_t n,
                          Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return NewError("the request took too long");
  conn.SetTimeout(left);
  auto got = conn.Read(buf, n);
  if (!got && Clock::now() >= deadline) return NewError("the request took too long");
  if (!got) return got.error();
  if (*got == 0) return NewError("connection closed");
  return got;
}

// A request whose head has been read; body holds what came with the head.
using Incoming = RequestHead;

Error parseHeaders(const std::vector<std::string>& lines, Request& req) {
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) return NewError("bad header line");
    std::string name = ToLower(TrimSpace(std::string_view(lines[i]).substr(0, colon)));
    if (name == "transfer-encoding") return NewError("transfer encodings are not accepted");
    bool added =
        req.headers.emplace(name, TrimSpace(std::string_view(lines[i]).substr(colon + 1))).second;
    if (!added && (name == "host" || name == "content-length"))
      return Errorf("more than one %s header", name);
  }
  return Error();
}

Result<Incoming> readHead(platform::TcpConn& conn, Clock::time_point deadline) {
  std::string buf;
  size_t headEnd = std::string::npos;
  char chunk[8192];
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead) return NewError("request head too large");
    size_t n = TRY(readBefore(conn, chunk, sizeof chunk, deadline));
    buf.append(chunk, n);
  }
  Incoming in = TRY(parseRequestHead(std::string_view(buf).substr(0, headEnd)));
  in.req.body = buf.substr(headEnd + 4);
  return in;
}

Error readBody(platform::TcpConn& conn, Clock::time_point deadline, Incoming& in) {
  char chunk[8192];
  while (in.req.body.size() < in.length) {
    size_t n = TRY(readBefore(conn, chunk, sizeof chunk, deadline));
    in.req.body.append(chunk, n);
  }
  in.req.body.resize(in.length);
  return Error();
}

}  // namespace

Result<RequestHead> parseRequestHead(std::string_view head) {
  RequestHead in;
  std::vector<std::string> lines = Split(head, "\r\n");
  std::vector<std::string> first = Split(lines[0], " ");
  if (first.size() != 3 || !HasPrefix(first[2], "HTTP/1.")) return NewError("bad request line");
  in.req.method = first[0];
  in.req.path = first[1].substr(0, first[1].find('?'));
  TRY(parseHeaders(lines, in.req));
  if (std::string cl = in.req.header("content-length"); !cl.empty()) {
    for (char c : cl) {
      if (c < '0' || c > '9') return NewError("bad content length");
      in.length = in.length * 10 + static_cast<size_t>(c - '0');
      if (in.length > kMaxBody) return NewError("request body too large");
    }
  }
  return in;
}

std::string Request::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  return it == headers.end() ? std::string() : it->second;
}

Error Response::Send(int status, std::string_view contentType, std::string_view body,
                     std::string_view extraHeaders) {
  std::string head = Sprintf(
      "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n%s\r\n",
      status, platform::StatusText(status), contentType, body.size(), extraHeaders);
  if (Error err = conn_.WriteAll(head)) return err;
  return headOnly_ ? Error() : conn_.WriteAll(body);
}

Error Response::Stream(std::string_view contentType) {
  return conn_.WriteAll(
      Sprintf("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nCache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
              contentType));
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(uint16_t port, ServerLimits limits) {
  auto l = platform::TcpListener::Listen("127.0.0.1", port);
  if (!l) return l.error();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(*l), limits));
}

void HttpServer::serveOne(platform::TcpConn& conn, const Admit& admit, const Handler& handler) {
  Clock::time_point deadline = Clock::now() + limits_.requestDeadline;
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    reading_.insert(&conn);
  }
  auto in = readHead(conn, deadline);
  int refused = in ? admit(in->req) : 0;
  Error err = in ? Error() : in.error();
  if (!err && refused == 0) err = readBody(conn, deadline, *in);
  {
    std::lock_guard lk(mu_);
    reading_.erase(&conn);
  }
  conn.SetTimeout(30s);
  Response resp(conn);
  if (err) {
    resp.Send(400, "text/plain; charset=utf-8", err.message()).ignore();
  } else if (refused != 0) {
    resp.Send(refused, "text/plain; charset=utf-8", "forbidden").ignore();
  } else {
    if (in->req.method == "HEAD") resp.AnswerHeadOnly();
    handler(in->req, resp);
  }
}

void HttpServer::Serve(const Admit& admit, const Handler& handler,
                       const std::function<bool()>& stop) {
  while (!stop()) {
    auto conn = listener_->Accept(200ms);
    if (!conn) {
      std::this_thread::sleep_for(100ms);  // out of descriptors, say: do not spin
      continue;
    }
    if (!*conn) continue;
    auto c = std::shared_ptr<platform::TcpConn>(std::move(*conn));
    if (open_ >= limits_.maxConnections) {
      c->SetTimeout(1s);
      Response(*c).Send(503, "text/plain; charset=utf-8", "too many connections").ignore();
      continue;
    }
    ++open_;
    Error err = requests_.Go([this, c, admit, handler] {
      serveOne(*c, admit, handler);
      --open_;
    });
    if (err) {
      --open_;
      Response(*c).Send(503, "text/plain; charset=utf-8", err.message()).ignore();
    }
  }
  // A browser keeps spare connections open without a request on them: they
  // would hold the end up to their time-out.
  std::lock_guard lk(mu_);
  stopping_ = true;
  for (platform::TcpConn* c : reading_) c->Shutdown();
}

}  // namespace hm::shell
