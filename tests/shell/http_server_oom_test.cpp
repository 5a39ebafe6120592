// The bridge's server when memory runs out: under an address-space cap, half-
// open connections once ended the launcher with std::bad_alloc out of a
// connection's task. Here every allocation fails on the server's threads while
// the test says so (its own thread keeps allocating): the server answers 503
// or closes, and serves again once memory is back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "shell/http_server.h"
#include "support/http_server.h"

namespace {

std::atomic<bool> starving{false};
thread_local bool testThread = false;

void* allocate(std::size_t n) {
  if (starving.load(std::memory_order_relaxed) && !testThread) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace hm::shell {
namespace {

using namespace std::chrono_literals;

TEST(HttpServerOutOfMemory, AnswersOrClosesAndServesAgain) {
  testThread = true;
  auto server = HttpServer::Listen(0);
  ASSERT_TRUE(server);
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    (*server)->Serve(
        [](const Request&) { return Admission{.trusted = true}; },
        [](const Request&, Response& resp) { resp.Send(200, "text/plain", "ok").ignore(); },
        [&] { return stop.load(); });
    (*server)->Wait();
  });
  auto connect = [&] {
    auto c = platform::TcpConn::Connect("127.0.0.1", (*server)->Port());
    EXPECT_TRUE(c);
    (*c)->SetTimeout(20s);
    return std::move(*c);
  };
  const std::string request = "GET /x HTTP/1.1\r\nHost: h\r\n\r\n";

  starving = true;
  // Forty half-open connections (a head never finished), then a whole request.
  std::vector<std::unique_ptr<platform::TcpConn>> halfOpen;
  for (int i = 0; i < 40; i++) {
    halfOpen.push_back(connect());
    ASSERT_FALSE(halfOpen.back()->WriteAll("GET /x HTTP/1.1\r\nHo"));
  }
  auto whole = connect();
  ASSERT_FALSE(whole->WriteAll(request));
  std::string reply = testsupport::ReadUntilClosed(*whole);
  EXPECT_TRUE(reply.empty() || HasPrefix(reply, "HTTP/1.1 503")) << reply;
  for (auto& c : halfOpen) {
    std::string r = testsupport::ReadUntilClosed(*c);
    EXPECT_TRUE(r.empty() || HasPrefix(r, "HTTP/1.1 503")) << r;
  }
  starving = false;

  // The launcher is still there, and serves.
  std::string served;
  for (int i = 0; i < 50 && !HasPrefix(served, "HTTP/1.1 200"); i++) {
    if (i > 0) std::this_thread::sleep_for(100ms);
    auto c = connect();
    ASSERT_FALSE(c->WriteAll(request));
    served = testsupport::ReadUntilClosed(*c);
  }
  EXPECT_TRUE(HasPrefix(served, "HTTP/1.1 200")) << served;
  stop = true;
  serving.join();
}

// A request that needs more memory than there is gets 503 from the task that
// serves it, which ends without taking the process along.
TEST(HttpServerOutOfMemory, AHandlerOutOfMemoryAnswers503) {
  testThread = true;
  auto server = HttpServer::Listen(0);
  ASSERT_TRUE(server);
  std::atomic<bool> stop{false};
  std::thread serving([&] {
    (*server)->Serve([](const Request&) { return Admission{.trusted = true}; },
                     [](const Request& req, Response& resp) {
                       if (req.path == "/huge") throw std::bad_alloc();
                       resp.Send(200, "text/plain", "ok").ignore();
                     },
                     [&] { return stop.load(); });
    (*server)->Wait();
  });
  for (const char* path : {"/huge", "/x"}) {
    auto c = platform::TcpConn::Connect("127.0.0.1", (*server)->Port());
    ASSERT_TRUE(c);
    (*c)->SetTimeout(20s);
    ASSERT_FALSE((*c)->WriteAll(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::string reply = testsupport::ReadUntilClosed(**c);
    EXPECT_TRUE(
        HasPrefix(reply, std::string_view(path) == "/huge" ? "HTTP/1.1 503" : "HTTP/1.1 200"))
        << path << ": " << reply;
  }
  stop = true;
  serving.join();
}

}  // namespace
}  // namespace hm::shell
