// A small HTTP/1.1 server for the serve bridge: one request per connection,
// a thread per connection, responses either whole or streamed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
// Looks at a request's head before its body is read: 0 lets it in, any other
// value is the status it is refused with (the body is then never read).
using Admit = std::function<int(const Request& head)>;

struct ServerLimits {
  // Connections served at once; more are refused with 503 at once.
  int maxConnections = 32;
  // The whole request (head and body) must arrive within this time.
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
  void serveOne(platform::TcpConn& conn, const Admit& admit, const Handler& handler);

  std::unique_ptr<platform::TcpListener> listener_;
  ServerLimits limits_;
  std::atomic<int> open_{0};
  std::mutex mu_;
  bool stopping_ = false;
  std::set<platform::TcpConn*> reading_;  // connections still reading their request
  TaskGroup requests_;                    // last: joined before the rest goes
};

}  // namespace hm::shell
