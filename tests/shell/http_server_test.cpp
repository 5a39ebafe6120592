/*
 * Runs the HTTP server on a real loopback socket and talks to it in raw request text, so that
 * malformed, slow and surplus clients can be produced exactly. A helper owns the server and its
 * thread; each test connects through it, writes bytes and reads until the server closes. The
 * admission callback sees only the head, which is how refusals are told apart from answered
 * requests.
 */
#include "shell/http_server.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/strings.h"

namespace hm::shell {
namespace {

using namespace std::chrono_literals;

// A server on an ephemeral port that answers "ok", admitting only requests
// that carry "X-Key: yes"; stopped and joined when it goes.
struct Running {
  std::unique_ptr<HttpServer> server;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit Running(ServerLimits limits = {}) {
    // Port 0 lets the system pick a free port; connect() asks the server which one it got.
    auto s = HttpServer::Listen(0, limits);
    EXPECT_TRUE(s);
    server = std::move(*s);
    thread = std::thread([this] {
      // The first callback admits with 0 or refuses with the status it returns, the second
      // answers, and the third tells Serve when to stop.
      server->Serve(
          [](const Request& head) { return head.header("x-key") == "yes" ? 0 : 403; },
          [](const Request&, Response& resp) { resp.Send(200, "text/plain", "ok").ignore(); },
          [this] { return stop.load(); });
      server->Wait();
    });
  }
  ~Running() {
    // Has to come before the join, since the thread leaves Serve only once the stop callback
    // returns true.
    stop = true;
    thread.join();
  }
  std::unique_ptr<platform::TcpConn> connect() const {
    auto c = platform::TcpConn::Connect("127.0.0.1", server->Port());
    EXPECT_TRUE(c);
    (*c)->SetTimeout(10s);
    return std::move(*c);
  }
};

// Everything the server sends until it closes.
std::string answer(platform::TcpConn& c) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = c.Read(buf, sizeof buf);
    // An error and an orderly close both end the loop, so the result may be empty or cut short;
    // callers check its content.
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

std::string roundTrip(const Running& r, const std::string& request) {
  auto c = r.connect();
  EXPECT_FALSE(c->WriteAll(request));
  return answer(*c);
}

TEST(HttpServer, RefusesOnTheHeadWithoutReadingTheBody) {
  Running r;
  // Four megabytes announced and never sent: the refusal comes at once.
  std::string reply =
      roundTrip(r, "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 4000000\r\n\r\n");
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 403")) << reply;
  EXPECT_TRUE(
      HasPrefix(roundTrip(r, "GET /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\n\r\n"), "HTTP/1.1 200"));
}

TEST(HttpServer, MalformedHeadsAreBadRequests) {
  Running r;
  struct Case {
    const char* name;
    const char* head;
  } cases[] = {
      {"two hosts", "Host: a\r\nHost: b\r\n"},
      {"two lengths", "Content-Length: 0\r\nContent-Length: 5\r\n"},
      {"chunked", "Transfer-Encoding: chunked\r\n"},
      {"bad length", "Content-Length: -1\r\n"},
      {"huge body", "Content-Length: 99999999999\r\n"},
  };
  for (const Case& c : cases) {
    // The key is sent in each case, so a 400 here comes from the head itself and not from the
    // admission callback, which would give 403.
    std::string reply =
        roundTrip(r, std::string("POST /x HTTP/1.1\r\nX-Key: yes\r\n") + c.head + "\r\n");
    EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 400")) << c.name << ": " << reply;
  }
}

TEST(HttpServer, HeadAnswersWithoutABody) {
  Running r;
  std::string reply = roundTrip(r, "HEAD /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\n\r\n");
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 200")) << reply;
  // HEAD still announces the two bytes of "ok", but the reply must end at the blank line.
  EXPECT_NE(reply.find("Content-Length: 2\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(HasSuffix(reply, "\r\n\r\n")) << reply;
}

// A sender dripping a byte now and then cannot hold a connection past the
// request's deadline.
TEST(HttpServer, ASlowRequestEndsAtItsDeadline) {
  Running r({.requestDeadline = 500ms});
  auto c = r.connect();
  auto started = std::chrono::steady_clock::now();
  std::string head = "GET /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\n";
  // 38 bytes at 100 ms each would take about 3.8 s, far past the 500 ms deadline, while each gap
  // stays well below it. The closing blank line is never sent, so the request can't complete. A
  // failed write means the server has already closed.
  for (char ch : head) {
    if (c->WriteAll(std::string(1, ch))) break;
    std::this_thread::sleep_for(100ms);
  }
  std::string reply = answer(*c);
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 400")) << reply;
  EXPECT_NE(reply.find("took too long"), std::string::npos) << reply;
  // Kept below the client's own 10 s timeout, so that running into that timeout can't pass for the
  // server's deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

TEST(HttpServer, ConnectionsBeyondTheCapAreTurnedAway) {
  Running r({.maxConnections = 2});
  auto idle1 = r.connect();
  auto idle2 = r.connect();
  std::this_thread::sleep_for(500ms);  // both accepted and waiting for their requests
  // The two idle connections fill the cap of 2, so this third one gets 503 even with a valid key.
  std::string reply = roundTrip(r, "GET /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\n\r\n");
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 503")) << reply;
  idle1.reset();
  idle2.reset();
  // Closed connections free their places.
  for (int i = 0; i < 50; ++i) {
    // The server may notice the closed connections a little later, hence up to 50 tries with 100
    // ms between them.
    reply = roundTrip(r, "GET /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\n\r\n");
    if (HasPrefix(reply, "HTTP/1.1 200")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 200")) << reply;
}

}  // namespace
}  // namespace hm::shell
