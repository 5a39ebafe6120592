/*
 * Accepts connections on the loopback address and answers one request on each, in a task of its
 * own. Serve polls for connections and passes each to take, which finds it a place and starts the
 * task. The task runs serveOne, which reads the head, asks admit about it, reads the body and
 * calls the handler. The accepting thread and the tasks share open_, closing_ and untrusted_, and
 * change them only under mu_.
 */
#include "shell/http_server.h"

#include <algorithm>
#include <chrono>
#include <new>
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
  // Worked out anew for each read, so a peer that sends a byte at a time cannot stretch the
  // deadline. Less than a millisecond rounds down to 0 and counts as expired.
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
    // A repeated header keeps its first value. Host and Content-Length may not repeat at all: one
    // is checked for admission, the other sets where the body ends.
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
    // Checked before each read, so buf can reach 65536 + 8192 = 73728 bytes before the head is
    // refused.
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
  // Bytes past the declared length are dropped, as the connection carries no second request.
  // Without a Content-Length, length is 0 and the body ends up empty.
  in.req.body.resize(in.length);
  return Error();
}

// Written when memory runs out: a fixed text, since building one could fail
// as well.
constexpr std::string_view kNoMemory =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 14\r\nCache-Control: no-store\r\nConnection: close\r\n\r\nout of memory\n";

void answerNoMemory(platform::TcpConn& conn) noexcept {
  try {
    conn.SetTimeout(1s);
    conn.WriteAll(kNoMemory).ignore();
  } catch (...) {  // nothing more can be done for this connection
  }
}

}  // namespace

Result<RequestHead> parseRequestHead(std::string_view head) {
  RequestHead in;
  std::vector<std::string> lines = Split(head, "\r\n");
  std::vector<std::string> first = Split(lines[0], " ");
  if (first.size() != 3 || !HasPrefix(first[2], "HTTP/1.")) return NewError("bad request line");
  in.req.method = first[0];
  // "/a?b=1" becomes "/a"; with no '?', find gives npos and substr keeps the whole target.
  in.req.path = first[1].substr(0, first[1].find('?'));
  TRY(parseHeaders(lines, in.req));
  if (std::string cl = in.req.header("content-length"); !cl.empty()) {
    for (char c : cl) {
      if (c < '0' || c > '9') return NewError("bad content length");
      in.length = in.length * 10 + static_cast<size_t>(c - '0');
      // Checked after every digit, so length is at most 4194304 when it is multiplied and cannot
      // overflow. "4194305" is refused at its last digit.
      if (in.length > kMaxBody) return NewError("request body too large");
    }
  }
  return in;
}

std::string Request::header(std::string_view lowerName) const {
  auto it = headers.find(std::string(lowerName));
  return it == headers.end() ? std::string() : it->second;
}

// extraHeaders goes in just before the blank line, so each header in it must end with its own line
// break. Content-Length gives the body's size even when a HEAD request leaves the body out.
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

// Both deadlines count from start, not from the end of the head. With the default limits, a
// trusted request whose head took 1.5 s has 8.5 s left for its body, an untrusted one 0.5 s.
void HttpServer::serveOne(platform::TcpConn& conn, std::list<Untrusted>::iterator place,
                          bool& placed, const Admit& admit, const Handler& handler) {
  Clock::time_point start = Clock::now();
  auto in = readHead(conn, start + limits_.headDeadline);
  Admission admitted = in ? admit(in->req) : Admission{};
  Error err = in ? Error() : in.error();
  if (!err && admitted.refuse == 0) {
    if (admitted.trusted) {
      std::lock_guard lk(mu_);
      // An entry already closed stays listed even if the request is trusted: the end of the task
      // must still find it to take it off closing_.
      if (!place->closed) {
        untrusted_.erase(place);
        placed = false;
      }
    }
    err = readBody(conn, start + (placed ? limits_.headDeadline : limits_.requestDeadline), *in);
  }
  conn.SetTimeout(30s);
  Response resp(conn);
  if (err) {
    resp.Send(400, "text/plain; charset=utf-8", err.message()).ignore();
  } else if (admitted.refuse != 0) {
    resp.Send(admitted.refuse, "text/plain; charset=utf-8", "forbidden").ignore();
  } else {
    if (in->req.method == "HEAD") resp.AnswerHeadOnly();
    handler(in->req, resp);
  }
}

bool HttpServer::closeOldestUntrusted() {
  for (Untrusted& u : untrusted_) {
    if (u.closed) continue;
    u.closed = true;
    ++closing_;
    // Shutdown ends the task's wait for data, and the task then removes the entry itself. Until
    // then, closed keeps the entry from being chosen twice.
    u.conn->Shutdown();
    return true;
  }
  return false;
}

void HttpServer::take(std::unique_ptr<platform::TcpConn> accepted, const Admit& admit,
                      const Handler& handler) {
  std::shared_ptr<platform::TcpConn> conn;
  bool counted = false;
  std::list<Untrusted>::iterator place;
  try {
    conn = std::shared_ptr<platform::TcpConn>(std::move(accepted));
    {
      std::lock_guard lk(mu_);
      if (stopping_) return;
      int untrustedRoom = std::max(1, limits_.maxConnections - limits_.trustedRoom);
      // With the defaults, 24 unclosed untrusted connections or 32 live ones make the oldest
      // untrusted one give way. At 24 untrusted and 8 trusted, closing one leaves 31 live and the
      // newcomer gets in; with 32 trusted there is none to close and it is turned away.
      if (static_cast<int>(untrusted_.size()) - closing_ >= untrustedRoom ||
          liveLocked() >= limits_.maxConnections)
        closeOldestUntrusted();
      if (liveLocked() < limits_.maxConnections) {
        // The insert comes first because it can throw: the counts are then untouched and release
        // has nothing to undo.
        place = untrusted_.insert(untrusted_.end(), Untrusted{conn.get()});
        ++open_;
        counted = true;
      }
    }
    if (!counted) {
      conn->SetTimeout(1s);
      Response(*conn).Send(503, "text/plain; charset=utf-8", "too many connections").ignore();
      return;
    }
    // The task's copy of conn keeps the pointer in untrusted_ valid until the entry is gone. A
    // list iterator such as place stays good while other entries come and go.
    Error err = requests_.Go([this, conn, place, admit, handler] {
      bool placed = true;
      try {
        serveOne(*conn, place, placed, admit, handler);
      } catch (const std::bad_alloc&) {
        answerNoMemory(*conn);
      }
      std::lock_guard lk(mu_);
      --open_;
      if (placed) {
        if (place->closed) --closing_;
        untrusted_.erase(place);
      }
    });
    if (!err) return;
    release(place, counted);
    Response(*conn).Send(503, "text/plain; charset=utf-8", err.message()).ignore();
  } catch (const std::bad_alloc&) {
    // If sending the 503 above ran out of memory, release has already cleared counted, so this
    // second call does nothing.
    release(place, counted);
    // When making the shared_ptr throws, accepted still owns the connection.
    answerNoMemory(conn ? *conn : *accepted);
  }
}

void HttpServer::release(std::list<Untrusted>::iterator place, bool& counted) {
  if (!counted) return;
  std::lock_guard lk(mu_);
  --open_;
  if (place->closed) --closing_;
  untrusted_.erase(place);
  counted = false;
}

void HttpServer::Serve(const Admit& admit, const Handler& handler,
                       const std::function<bool()>& stop) {
  while (!stop()) {
    try {
      auto conn = listener_->Accept(200ms);
      if (!conn) {
        std::this_thread::sleep_for(100ms);  // out of descriptors, say: do not spin
        continue;
      }
      if (*conn) take(std::move(*conn), admit, handler);
    } catch (const std::bad_alloc&) {
      std::this_thread::sleep_for(100ms);  // memory may come back; the launcher goes on
    }
  }
  // A browser keeps spare connections open without a request on them: they
  // would hold the end up to their time-out.
  std::lock_guard lk(mu_);
  stopping_ = true;
  // Trusted requests have left the list, so their answers are not cut off.
  for (Untrusted& u : untrusted_) u.conn->Shutdown();
}

}  // namespace hm::shell
