#include "shell/http_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "support/http_server.h"

namespace hm::shell {
namespace {

using namespace std::chrono_literals;

void answerOK(const Request&, Response& resp) {
  resp.Send(200, "text/plain", "ok").ignore();
}

// A server on an ephemeral port that answers "ok", admitting only requests
// that carry "X-Key: yes" and trusting those that also carry "X-Token: t";
// stopped and joined when it goes.
struct Running {
  std::unique_ptr<HttpServer> server;
  std::atomic<bool> stop{false};
  std::thread thread;

  explicit Running(ServerLimits limits = {}, Handler handler = answerOK) {
    auto s = HttpServer::Listen(0, limits);
    EXPECT_TRUE(s);
    server = std::move(*s);
    thread = std::thread([this, handler] {
      server->Serve(
          [](const Request& head) {
            if (head.header("x-key") != "yes") return Admission{.refuse = 403};
            return Admission{.trusted = head.header("x-token") == "t"};
          },
          handler, [this] { return stop.load(); });
      server->Wait();
    });
  }
  ~Running() {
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

std::string roundTrip(const Running& r, const std::string& request) {
  auto c = r.connect();
  EXPECT_FALSE(c->WriteAll(request));
  return testsupport::ReadUntilClosed(*c);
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
  // A byte every 100 ms until the answer comes: a byte written after the
  // server has closed would reset the connection, and the answer with it.
  for (char ch : head) {
    if (c->WriteAll(std::string(1, ch)) || c->WaitReadable(100ms)) break;
  }
  std::string reply = testsupport::ReadUntilClosed(*c);
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 400")) << reply;
  EXPECT_NE(reply.find("took too long"), std::string::npos) << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
}

const std::string kTrusted = "GET /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\nX-Token: t\r\n\r\n";
const std::string kPage = "GET /x HTTP/1.1\r\nHost: h\r\nX-Key: yes\r\n\r\n";

// Any local process could hold every place with connections that never send
// a request (58 of 60 page calls were refused over 30 s): the oldest of them
// is closed for each newcomer, and none outlives the head's deadline.
TEST(HttpServer, ConnectionsWithoutARequestMakeRoom) {
  Running r({.maxConnections = 8, .trustedRoom = 2, .headDeadline = 60s});
  std::vector<std::unique_ptr<platform::TcpConn>> idle;
  for (int i = 0; i < 24; i++) idle.push_back(r.connect());  // three times the places
  for (int i = 0; i < 20; i++) {
    // The holder comes back after each closed connection.
    idle.push_back(r.connect());
    EXPECT_TRUE(HasPrefix(roundTrip(r, i % 2 ? kTrusted : kPage), "HTTP/1.1 200")) << i;
  }
  // The first were closed to make room, and learn it at once.
  for (int i = 0; i < 4; i++) EXPECT_EQ(testsupport::ReadUntilClosed(*idle[i]), "") << i;
}

TEST(HttpServer, AConnectionWithoutAHeadEndsAtTheHeadDeadline) {
  Running r({.headDeadline = 300ms});
  auto idle = r.connect();
  auto started = std::chrono::steady_clock::now();
  std::string reply = testsupport::ReadUntilClosed(*idle);
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 400")) << reply;
  EXPECT_NE(reply.find("took too long"), std::string::npos) << reply;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  EXPECT_TRUE(HasPrefix(roundTrip(r, kTrusted), "HTTP/1.1 200"));
}

// Only trusted requests holding every place turn a newcomer away.
TEST(HttpServer, TrustedRequestsHoldingEveryPlaceTurnANewcomerAway) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int held = 0;
  Running r({.maxConnections = 3, .trustedRoom = 1}, [&](const Request& req, Response& resp) {
    if (req.header("x-token") == "t") {
      std::unique_lock lk(mu);
      ++held;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
    }
    resp.Send(200, "text/plain", "ok").ignore();
  });
  std::vector<std::unique_ptr<platform::TcpConn>> busy;
  for (int i = 0; i < 3; i++) {
    busy.push_back(r.connect());
    ASSERT_FALSE(busy.back()->WriteAll(kTrusted));
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return held == i + 1; }));
  }
  std::string turned = roundTrip(r, kPage);
  EXPECT_TRUE(HasPrefix(turned, "HTTP/1.1 503")) << turned;
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& c : busy) EXPECT_TRUE(HasPrefix(testsupport::ReadUntilClosed(*c), "HTTP/1.1 200"));
  // Ended requests free their places.
  std::string reply;
  for (int i = 0; i < 50 && !HasPrefix(reply, "HTTP/1.1 200"); ++i) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    reply = roundTrip(r, kPage);
  }
  EXPECT_TRUE(HasPrefix(reply, "HTTP/1.1 200")) << reply;
}

}  // namespace
}  // namespace hm::shell
