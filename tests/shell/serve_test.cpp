#include "shell/serve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "app/app_peer.h"
#include "app/bridge.h"
#include "base/strings.h"
#include "base/version.h"
#include "manifest/url.h"
#include "platform/socket.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::shell {
namespace {

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};

// Sends raw request text and reads the whole answer (the server closes).
Reply send(uint16_t port, const std::string& request) {
  auto conn = platform::TcpConn::Connect("127.0.0.1", port);
  EXPECT_TRUE(conn);
  if (!conn) return {};
  (*conn)->SetTimeout(std::chrono::seconds(10));
  EXPECT_FALSE((*conn)->WriteAll(request));
  std::string all = testsupport::ReadUntilClosed(**conn);
  Reply r;
  size_t end = all.find("\r\n\r\n");
  r.head = all.substr(0, end);
  r.body = end == std::string::npos ? "" : all.substr(end + 4);
  if (all.size() > 12) r.status = std::stoi(all.substr(9, 3));
  return r;
}

// Where no manifest is served: the start-up refresh fails at once, offline.
constexpr const char* kNoManifest = "http://127.0.0.1:1/client/manifest.json";

// A served App on an ephemeral port with a data folder of its own, stopped
// through Close.
struct Served {
  testsupport::TempDir data;
  testsupport::ScopedEnv appData{"LOCALAPPDATA", PathToUtf8(data.Root())};
  std::shared_ptr<app::WindowShell> sh = std::make_shared<app::WindowShell>();
  app::App a{sh, nullptr, kVersion, kNoManifest};
  app::Bridge bridge;
  std::atomic<int> probes{0};
  std::promise<std::string> line;
  std::promise<void> ended;
  std::thread thread;
  uint16_t port = 0;
  std::string token;
  std::vector<std::string> shown, notes;
  std::mutex mu;

  explicit Served(std::chrono::milliseconds idleQuit = {}) {
    app::BindApp(bridge, a);
    bridge.BindTyped<>("Probe", [this] { ++probes; });
    bridge.BindTyped<>("Slow", [this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than any grace period
      ++probes;
    });
    thread = std::thread([this, idleQuit] {
      ServeOptions o;
      o.announce = [this](const std::string& l) { line.set_value(l); };
      o.show = [this](const std::string& url) { note(shown, url); };
      o.note = [this](const std::string& l) { note(notes, l); };
      o.idleQuit = idleQuit;
      Error err = runServe(a, bridge, o);
      EXPECT_FALSE(err) << err.message();
      ended.set_value();
    });
    std::string l = line.get_future().get();
    std::smatch m;
    EXPECT_TRUE(std::regex_match(
        l, m,
        std::regex(R"(HOLLOWMARCH_SERVE_URL=http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))")))
        << l;
    port = static_cast<uint16_t>(std::stoi(m[1]));
    token = m[2];
  }
  ~Served() {
    if (!hasEnded()) send(port, post("Close", "[]", auth()));
    thread.join();
  }
  void note(std::vector<std::string>& list, const std::string& l) {
    std::lock_guard lk(mu);
    list.push_back(l);
  }
  bool hasEnded() {
    return endedFuture.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Waits (generously: it is no measure of speed) for serving to end.
  bool endsSoon() {
    return endedFuture.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  std::shared_future<void> endedFuture = ended.get_future().share();
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  std::string post(const std::string& op, const std::string& body, std::string extra = {},
                   std::string hostHeader = {}) const {
    if (hostHeader.empty()) hostHeader = host();
    return "POST /bridge/" + op + " HTTP/1.1\r\nHost: " + hostHeader +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
  }
  std::string auth() const { return "X-Hollowmarch-Token: " + token + "\r\n"; }
};

TEST(Serve, StatusAnswersTheState) {
  Served s;
  Reply r = send(s.port, s.post("Status", "[]", s.auth()));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.head.find("Access-Control"), std::string::npos);
  auto v = json::Parse(r.body);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["news"].is_null());
  // Before the start-up ping, or after it found no manifest.
  EXPECT_TRUE((*v)["server"]["state"] == "checking" || (*v)["server"]["state"] == "unknown");
  EXPECT_EQ((*v)["server"]["pingMs"], -1);
  EXPECT_EQ((*v)["server"]["players"], -1);
  EXPECT_TRUE((*v)["phase"]["phase"].is_string());
  EXPECT_EQ((*v)["account"]["mode"], "none");
  EXPECT_EQ((*v)["launcher"]["version"], "1.5.0");
  EXPECT_EQ((*v)["launcher"]["manifestUrl"], app::AppPeer{s.a}.resolvedURL());
  EXPECT_EQ(send(s.port, s.post("GetState", "", s.auth())).status, 200);
}

TEST(Serve, RefusesForeignCallersAndRunsNothing) {
  Served s;
  std::string port = std::to_string(s.port);
  struct Case {
    const char* name;
    std::string extra;
    std::string host;
  };
  // Each row spoils one thing. The last five carry the right token, so they show that the token
  // alone isn't enough: host and origin must match too, port included.
  const Case cases[] = {
      {"no token", "", ""},
      {"wrong token", "X-Hollowmarch-Token: " + std::string(32, '0') + "\r\n", ""},
      {"token prefix", "X-Hollowmarch-Token: " + s.token.substr(0, 16) + "\r\n", ""},
      {"foreign host", s.auth(), "evil.example:" + port},
      {"host on another port", s.auth(), "127.0.0.1:1"},
      {"foreign origin", s.auth() + "Origin: http://evil.example\r\n", ""},
      {"origin on another port", s.auth() + "Origin: http://127.0.0.1:1\r\n", ""},
      {"null origin", s.auth() + "Origin: null\r\n", ""},
  };
  for (const auto& c : cases) {
    Reply r = send(s.port, s.post("Probe", "[]", c.extra, c.host));
    EXPECT_EQ(r.status, 403) << c.name;
    // Refusals carry no Access-Control header either, so a browser wouldn't let a page of another
    // origin read them.
    EXPECT_EQ(r.head.find("Access-Control"), std::string::npos) << c.name;
  }
  // The status alone wouldn't prove that the operation was skipped; the counter does.
  EXPECT_EQ(s.probes, 0);
  // The same call from the page's own origin under each loopback name runs.
  for (std::string h : {"127.0.0.1:", "localhost:", "[::1]:"}) {
    // Host and Origin use the same name in each round; three names give the count of 3 below.
    Reply r = send(
        s.port, s.post("Probe", "[]", s.auth() + "Origin: http://" + h + port + "\r\n", h + port));
    EXPECT_EQ(r.status, 200) << h;
  }
  EXPECT_EQ(s.probes, 3);
  // The page itself needs no token, but a foreign host still gets nothing.
  EXPECT_EQ(send(s.port, "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n").status, 403);
}

TEST(Serve, PageIsServedWithTheRuntime) {
  Served s;
  Reply page = send(s.port, "GET / HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n");
  ASSERT_EQ(page.status, 200);
  // No other page may frame it.
  EXPECT_NE(page.head.find("\r\nContent-Security-Policy: frame-ancestors 'none'\r\n"),
            std::string::npos)
      << page.head;
  EXPECT_NE(page.head.find("\r\nX-Frame-Options: DENY"), std::string::npos) << page.head;
  EXPECT_NE(page.body.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(page.body.find("connect-src 'none'"), std::string::npos);
  EXPECT_LT(page.body.find("<script src=\"hm-runtime.js\">"), page.body.find("js/00-util.js"));
  Reply rt = send(s.port, "GET /hm-runtime.js HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n");
  EXPECT_EQ(rt.status, 200);
  EXPECT_NE(rt.body.find("\"Status\""), std::string::npos);
  EXPECT_EQ(send(s.port, "GET /nope.js HTTP/1.1\r\nHost: " + s.host() + "\r\n\r\n").status, 404);
  Reply bad = send(s.port, s.post("Status", "[1", s.auth()));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(send(s.port, s.post("NoSuchOp", "[]", s.auth())).status, 404);
}

// A local process without the token that holds the connection places (it
// reconnects as they are closed) cannot keep the page's calls out.
TEST(Serve, CallsGetThroughWhileAnotherProcessHoldsConnections) {
  Served s;
  std::vector<std::unique_ptr<platform::TcpConn>> held;
  auto hold = [&] {
    auto c = platform::TcpConn::Connect("127.0.0.1", s.port);
    ASSERT_TRUE(c);
    held.push_back(std::move(*c));
  };
  for (int i = 0; i < 64; i++) hold();
  for (int i = 0; i < 20; i++) {
    hold();
    EXPECT_EQ(send(s.port, s.post("Status", "[]", s.auth())).status, 200) << i;
  }
}

// A page's event stream, open once its answer's head has come.
std::unique_ptr<platform::TcpConn> openEvents(Served& s, std::string* head = nullptr) {
  auto conn = platform::TcpConn::Connect("127.0.0.1", s.port);
  EXPECT_TRUE(conn);
  if (!conn) return nullptr;
  (*conn)->SetTimeout(std::chrono::seconds(10));
  EXPECT_FALSE((*conn)->WriteAll("GET /bridge/events HTTP/1.1\r\nHost: " + s.host() + "\r\n" +
                                 s.auth() + "\r\n"));
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    auto n = (*conn)->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    got.append(buf, *n);
  }
  EXPECT_NE(got.find("text/event-stream"), std::string::npos);
  if (head) *head = got;
  return std::move(*conn);
}

TEST(Serve, EventsStreamToSubscribers) {
  Served s;
  auto conn = openEvents(s);
  ASSERT_TRUE(conn);
  std::string got;
  char buf[4096];
  app::AppPeer{s.a}.emitState();
  // This state arrives whole (the start-up refresh's events may come first).
  const std::string head = "event: launcher:state\ndata: {";
  auto whole = [&] {
    size_t at = got.find(head);
    return at != std::string::npos && got.find("\n\n", at) != std::string::npos;
  };
  while (!whole()) {
    auto n = conn->Read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0);
    got.append(buf, *n);
  }
  EXPECT_NE(got.find("\"ready\":", got.find(head)), std::string::npos) << got;
}

// Closing neither waits for a connection that never sends its request (a
// browser's spare one) nor leaves a running call behind: it is answered first.
TEST(Serve, CloseEndsIdleConnectionsAndFinishesRunningCalls) {
  // Held by pointer so that the shutdown can be started and timed in the middle of the test.
  auto s = std::make_unique<Served>();
  auto idle = platform::TcpConn::Connect("127.0.0.1", s->port);
  ASSERT_TRUE(idle);
  auto slow = std::async(std::launch::async,
                         [&] { return send(s->port, s->post("Slow", "[]", s->auth())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // Slow is running
  auto started = std::chrono::steady_clock::now();
  // Runs the destructor, which sends Close and joins, while one connection is idle and Slow still
  // has most of its 1.5 s to go.
  s.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // A 200 shows that the running call got its answer before the server went away.
  EXPECT_EQ(slow.get().status, 200);
}

// Without a window, nothing but a page keeps the launcher: once none has
// been open for the idle period and no job runs, serving ends.
TEST(Serve, EndsWhenNoPageIsLeftAndNothingRuns) {
  using namespace std::chrono_literals;
  {
    SCOPED_TRACE("never visited");
    Served s(100ms);
    EXPECT_TRUE(s.endsSoon());
    ASSERT_EQ(s.notes.size(), 1u);
    EXPECT_EQ(s.notes[0].rfind("serve: no page has been open for ", 0), 0u) << s.notes[0];
  }
  {
    SCOPED_TRACE("a page open, then a job running, then neither");
    // The page must be open before one period has passed, however loaded the
    // machine: a period of a second leaves room for that.
    Served s(1s);
    auto page = openEvents(s);
    ASSERT_TRUE(page);
    std::this_thread::sleep_for(1500ms);  // past the idle period
    EXPECT_FALSE(s.hasEnded());
    app::AppPeer{s.a}.Update([](app::Guarded& g) { g.busy = true; });
    page.reset();
    std::this_thread::sleep_for(1500ms);  // the stream has gone, the job runs
    EXPECT_FALSE(s.hasEnded());
    EXPECT_EQ(send(s.port, s.post("Status", "[]", s.auth())).status, 200);
    app::AppPeer{s.a}.Update([](app::Guarded& g) { g.busy = false; });
    EXPECT_TRUE(s.endsSoon());
  }
  {
    SCOPED_TRACE("without a period it serves on");
    Served s;
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(s.hasEnded());
  }
}

// A second start asks the window to show: the page's address goes to show.
TEST(Serve, ShowOpensThePageAgain) {
  Served s;
  // Answered once serving runs, so after startup gave App the window.
  ASSERT_EQ(send(s.port, s.post("Status", "[]", s.auth())).status, 200);
  s.a.onSecondInstance();
  ASSERT_EQ(s.shown.size(), 1u);
  EXPECT_EQ(s.shown[0], "http://127.0.0.1:" + std::to_string(s.port) + "/#token=" + s.token);
}

TEST(ServeFlag, Parsing) {
  struct Case {
    const char* arg;
    // Tells whether the argument is this flag at all, while bad marks the flag with an unusable
    // port. They match the two layers of the result: an empty optional for "--served", an error
    // inside it for 70000, which is above the 16-bit limit of 65535.
    bool matched;
    bool bad;
    uint16_t port;
  };
  const Case cases[] = {
      {"--serve", true, false, 0},    {"--serve=8123", true, false, 8123},
      {"--serve=", true, true, 0},    {"--serve=70000", true, true, 0},
      {"--serve=12a", true, true, 0}, {"--served", false, false, 0},
      {"--other", false, false, 0},
  };
  for (const auto& c : cases) {
    std::optional<Result<uint16_t>> got = parseServeFlag(c.arg);
    EXPECT_EQ(got.has_value(), c.matched) << c.arg;
    if (!got) continue;
    EXPECT_EQ(!got->has_value(), c.bad) << c.arg;
    if (!c.bad) {
      // The fallback of 1 is no expected port, so a missing value can't pass for the 0 of a plain
      // "--serve".
      EXPECT_EQ(got->value_or(1), c.port) << c.arg;
    }
  }
}

}  // namespace
}  // namespace hm::shell
