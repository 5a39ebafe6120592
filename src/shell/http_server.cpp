#include "shell/http_server.h"

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/strings.h"

namespace hm::shell {
namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 4 * 1024 * 1024;

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

// Reads and parses one request; nullopt-like error on a malformed one.
Result<Request> readRequest(platform::TcpConn& conn) {
  std::string buf;
  size_t headEnd = std::string::npos;
  char chunk[8192];
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead) return NewError("request head too large");
    auto n = conn.Read(chunk, sizeof chunk);
    if (!n) return n.error();
    if (*n == 0) return NewError("connection closed");
    buf.append(chunk, *n);
  }
  Request req;
  std::vector<std::string> lines = Split(std::string_view(buf).substr(0, headEnd), "\r\n");
  std::vector<std::string> first = Split(lines[0], " ");
  if (first.size() != 3 || !HasPrefix(first[2], "HTTP/1.")) return NewError("bad request line");
  req.method = first[0];
  req.path = first[1].substr(0, first[1].find('?'));
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) return NewError("bad header line");
    req.headers[ToLower(TrimSpace(std::string_view(lines[i]).substr(0, colon)))] =
        std::string(TrimSpace(std::string_view(lines[i]).substr(colon + 1)));
  }
  size_t length = 0;
  if (std::string cl = req.header("content-length"); !cl.empty()) {
    for (char c : cl) {
      if (c < '0' || c > '9') return NewError("bad content length");
      length = length * 10 + static_cast<size_t>(c - '0');
      if (length > kMaxBody) return NewError("request body too large");
    }
  }
  req.body = buf.substr(headEnd + 4);
  while (req.body.size() < length) {
    auto n = conn.Read(chunk, sizeof chunk);
    if (!n) return n.error();
    if (*n == 0) return NewError("connection closed");
    req.body.append(chunk, *n);
  }
  req.body.resize(length);
  return req;
}

}  // namespace

std::string Request::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  return it == headers.end() ? std::string() : it->second;
}

Error Response::Send(int status, std::string_view contentType, std::string_view body,
                     std::string_view extraHeaders) {
  std::string head = Sprintf(
      "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nCache-Control: no-store\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n%s\r\n",
      status, reason(status), contentType, body.size(), extraHeaders);
  if (Error err = conn_.WriteAll(head)) return err;
  return conn_.WriteAll(body);
}

Error Response::Stream(std::string_view contentType) {
  return conn_.WriteAll(
      Sprintf("HTTP/1.1 200 OK\r\nContent-Type: %s\r\nCache-Control: no-store\r\n"
              "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n",
              contentType));
}

Result<std::unique_ptr<HttpServer>> HttpServer::Listen(uint16_t port) {
  auto l = platform::TcpListener::Listen("127.0.0.1", port);
  if (!l) return l.error();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(*l)));
}

void HttpServer::serveOne(platform::TcpConn& conn, const Handler& handler) {
  conn.SetTimeout(30s);
  {
    std::lock_guard lk(mu_);
    if (stopping_) return;
    reading_.insert(&conn);
  }
  auto req = readRequest(conn);
  {
    std::lock_guard lk(mu_);
    reading_.erase(&conn);
  }
  Response resp(conn);
  if (req)
    handler(*req, resp);
  else
    resp.Send(400, "text/plain; charset=utf-8", req.error().message()).ignore();
}

void HttpServer::Serve(const Handler& handler, const std::function<bool()>& stop) {
  while (!stop()) {
    auto conn = listener_->Accept(200ms);
    if (!conn || !*conn) continue;
    auto c = std::shared_ptr<platform::TcpConn>(std::move(*conn));
    Error err = requests_.Go([this, c, handler] { serveOne(*c, handler); });
    if (err) Response(*c).Send(503, "text/plain; charset=utf-8", err.message()).ignore();
  }
  // A browser keeps spare connections open without a request on them: they
  // would hold the end up to their time-out.
  std::lock_guard lk(mu_);
  stopping_ = true;
  for (platform::TcpConn* c : reading_) c->Shutdown();
}

}  // namespace hm::shell
