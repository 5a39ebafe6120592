// A small HTTP/1.1 server for the serve bridge: one request per connection,
// a thread per connection, responses either whole or streamed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/tasks.h"
#include "platform/socket.h"

namespace hm::shell {

struct Request {
  std::string method;
  std::string path;                            // without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, or "" when absent.
  std::string header(std::string_view lowerName) const;
};

// A request's head as it came (up to the blank line, which is not included):
// the request with no body yet, and the body's declared length.
struct RequestHead {
  Request req;
  size_t length = 0;
};
Result<RequestHead> parseRequestHead(std::string_view head);

// One connection's answer. Send answers once; Stream starts a response whose
// body is written piece by piece until the connection ends.
class Response {
 public:
  explicit Response(platform::TcpConn& conn) : conn_(conn) {}
  Error Send(int status, std::string_view contentType, std::string_view body,
             std::string_view extraHeaders = {});
  Error Stream(std::string_view contentType);
  Error Write(std::string_view piece) { return conn_.WriteAll(piece); }
  // Answers a HEAD request: Send writes the head only.
  void AnswerHeadOnly() { headOnly_ = true; }
  platform::TcpConn& conn() { return conn_; }

 private:
  platform::TcpConn& conn_;
  bool headOnly_ = false;
};

using Handler = std::function<void(const Request&, Response&)>;
// What a request's head earns it, decided before its body is read.
struct Admission {
  // Non-zero: the status it is refused with (its body is never read).
  int refuse = 0;
  // It proves its sender (the session's token): its connection keeps its
  // place and its body may take the request's whole deadline.
  bool trusted = false;
};
using Admit = std::function<Admission(const Request& head)>;

// Any local process can connect, so the places go to trusted requests first:
// a connection that has not proved its sender must send its head quickly,
// and when the places run short the oldest such connection is closed to make
// room. Only trusted requests that hold every place turn a newcomer away.
struct ServerLimits {
  // Connections served at once.
  int maxConnections = 32;
  // Of those, the ones never held by connections that are not trusted.
  int trustedRoom = 8;
  // The head must arrive within this time; so must an untrusted request's body.
  std::chrono::milliseconds headDeadline{2000};
  // A trusted request's body must arrive within this time of its start.
  std::chrono::milliseconds requestDeadline{10000};
};

class HttpServer {
 public:
  static Result<std::unique_ptr<HttpServer>> Listen(uint16_t port, ServerLimits limits = {});
  uint16_t Port() const { return listener_->Port(); }
  // Serves until stop() returns true (checked several times a second). Then
  // connections that have not sent their request yet are closed; requests
  // being answered go on until Wait.
  void Serve(const Admit& admit, const Handler& handler, const std::function<bool()>& stop);
  // Joins the requests still running: call it once what they may wait on
  // (streams, the application's work) has been told to end.
  void Wait() { requests_.Wait(); }

 private:
  HttpServer(std::unique_ptr<platform::TcpListener> l, ServerLimits limits)
      : listener_(std::move(l)), limits_(limits) {}
  // A connection being served, while it is not trusted.
  struct Untrusted {
    platform::TcpConn* conn;
    bool closed = false;  // closed to make room; its task has not ended yet
  };
  void take(std::unique_ptr<platform::TcpConn> conn, const Admit& admit, const Handler& handler);
  // place is the connection's entry in untrusted_; placed tells whether it is
  // still there (serveOne takes it out once the request proves trusted).
  void serveOne(platform::TcpConn& conn, std::list<Untrusted>::iterator place, bool& placed,
                const Admit& admit, const Handler& handler);
  // Undoes take's count of a connection that could not be served.
  void release(std::list<Untrusted>::iterator place, bool& counted);
  // Under mu_: closes the oldest untrusted connection; false when there is none.
  bool closeOldestUntrusted();
  // Under mu_: connections served, not counting those closed to make room.
  int liveLocked() const { return open_ - closing_; }

  std::unique_ptr<platform::TcpListener> listener_;
  ServerLimits limits_;
  std::mutex mu_;
  bool stopping_ = false;
  int open_ = 0;                    // tasks serving a connection
  int closing_ = 0;                 // of those, connections closed to make room
  std::list<Untrusted> untrusted_;  // oldest first
  TaskGroup requests_;              // last: joined before the rest goes
};

}  // namespace hm::shell
