// The platform HTTP transport against the loopback server: what the account
// client and the fetch layer rely on.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "support/error_matchers.h"
#include "support/http_server.h"

using hm::testsupport::ErrorIs;

namespace hm {
namespace {

using testsupport::HTTPServer;
using testsupport::Request;
using testsupport::Response;

// Sends requests through platform::Do to a loopback server and compares both ends: the response or
// error the caller gets, and the requests the server recorded. The fixture starts a fresh server
// for each test, so request counts begin at zero. Handlers often echo the method, body or a
// header, which lets the response itself prove what was sent. Redirects, cancellation, deadlines
// and callback errors are told apart by the error they return, and SecureOrLoopback is tested on
// plain strings with no server.
class HTTPTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(srv.Start()); }
  HTTPServer srv;
};

TEST_F(HTTPTest, PostsBodyAndHeadersAndReadsResponseHeaders) {
  srv.Handle("POST", "/echo", [](const Request& r) {
    Response resp = Response::JSON(201, r.body);
    // The header is sent as X-HM-Client and looked up in lower case, then returned under another
    // name, so one round trip shows that names ignore case in both directions.
    resp.headers.Add("X-Seen", r.headers.Get("x-hm-client"));
    return resp;
  });
  platform::HTTPRequest req;
  req.method = "POST";
  req.url = srv.URL() + "/echo";
  req.headers.Add("X-HM-Client", "launcher");
  req.headers.Add("Content-Type", "application/json");
  req.body = R"({"a":1})";
  auto resp = platform::Do(Background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, R"({"a":1})");
  EXPECT_EQ(resp->headers.Get("x-seen"), "launcher");
  EXPECT_EQ(resp->headers.Get("CONTENT-TYPE"), "application/json");
}

// Requests one after another reuse the transport's handles and their
// connection, and nothing else: no method, header, body or limit of one
// carries over to the next.
TEST_F(HTTPTest, RequestsInARowShareAConnectionAndNothingElse) {
  // Without keep-alive there would be no connection to reuse, and the count at the end would mean
  // nothing.
  srv.SetKeepAlive(true);
  // The empty method registers the handler for every method. A GET without a body is answered "GET
  // " with the space, and a limit of 2 cuts that to "GE".
  srv.Handle("", "/r",
             [](const Request& r) { return Response::Text(200, r.method + " " + r.body); });
  struct Step {
    const char* method;
    const char* body;
    const char* header;  // X-Step, sent when not empty
    int64_t maxBody;
    const char* want;  // the response body
  };
  // The order matters, as each step would expose a setting left by the one before: GET after POST
  // a kept body or header, the plain GET after HEAD a kept limit or a suppressed body. A maxBody
  // of 0 sets no limit.
  const Step steps[] = {
      {"POST", "first", "1", 0, "POST first"},
      {"GET", "", "", 0, "GET "},
      {"GET", "", "", 2, "GE"},
      {"HEAD", "", "", 0, ""},
      {"GET", "", "", 0, "GET "},
      {"PUT", "again", "6", 0, "PUT again"},
  };
  int before = srv.Connections();
  for (const Step& s : steps) {
    platform::HTTPRequest req;
    req.method = s.method;
    req.url = srv.URL() + "/r";
    req.body = s.body;
    if (*s.header) req.headers.Add("X-Step", s.header);
    req.maxBody = s.maxBody;
    auto resp = platform::Do(Background(), req);
    ASSERT_TRUE(resp) << s.method << ": " << resp.error().message();
    EXPECT_EQ(resp->body, s.want) << s.method;
  }
  auto seen = srv.Requests();
  // Must hold before the loop, which uses the same index for the recorded requests and the steps.
  ASSERT_EQ(seen.size(), std::size(steps));
  for (size_t i = 0; i < seen.size(); i++) {
    EXPECT_EQ(seen[i].method, steps[i].method) << i;
    EXPECT_EQ(seen[i].body, steps[i].body) << i;
    // A missing header reads as an empty string, so steps without X-Step compare equal only if
    // none was sent.
    EXPECT_EQ(seen[i].headers.Get("X-Step"), steps[i].header) << i;
  }
  // Six requests on at most two connections: the first one, and one more if the answer cut to two
  // bytes could not be drained.
  EXPECT_LE(srv.Connections() - before, 2);  // a cut-short body may cost its connection
}

TEST_F(HTTPTest, RedirectsFollowedOnlyWhenAsked) {
  Response moved = Response::Text(302, "");
  moved.headers.Add("Location", srv.URL() + "/target");
  srv.Serve("/moved", moved);
  srv.Serve("/target", Response::Text(200, "arrived"));
  platform::HTTPRequest req;
  req.url = srv.URL() + "/moved";
  // Following is the default, as the flag has not been set yet. The same request is then sent
  // again with it off, and the 302 comes back as an ordinary response, not an error.
  auto followed = platform::Do(Background(), req);
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "arrived");
  req.followRedirects = false;
  auto kept = platform::Do(Background(), req);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->headers.Get("location"), srv.URL() + "/target");
}

// A loop ends at its first turn: /a -> /b -> /a asks for each once. Relative
// Locations resolve against the address that sent them; a POST sent on by
// 303 goes on as a GET; a chain longer than 10 is refused.
TEST_F(HTTPTest, RedirectLoopsStopAtTheFirstTurn) {
  auto redirect = [&](const char* from, std::string to, int status = 302) {
    Response r = Response::Text(status, "");
    r.headers.Add("Location", std::move(to));
    // The handler runs long after this lambda has returned, so it holds its own copy of the
    // response. The empty method lets one helper serve both GET and POST.
    srv.Handle("", from, [r](const Request&) { return r; });
  };
  redirect("/a", srv.URL() + "/b");
  // The target is relative and carries a fragment. It resolves to /a, and the fragment must not
  // make it look like a new address.
  redirect("/b", "/a#again");
  platform::HTTPRequest req;
  req.url = srv.URL() + "/a";
  auto loop = platform::Do(Background(), req);
  ASSERT_FALSE(loop) << loop->status;
  EXPECT_THAT(loop, ErrorIs(platform::ErrRedirectLoop));
  EXPECT_EQ(loop.error().message(), "http: GET \"" + req.url +
                                        "\": the redirects go round in a loop (back to " +
                                        srv.URL() + "/a)");
  EXPECT_EQ(srv.Count("/a"), 1);
  EXPECT_EQ(srv.Count("/b"), 1);

  // "next" replaces the last part of /dir/post and gives /dir/next, where the handler answers with
  // the method it received.
  redirect("/dir/post", "next", 303);
  srv.Handle("", "/dir/next", [](const Request& r) { return Response::Text(200, r.method); });
  platform::HTTPRequest post;
  post.method = "POST";
  post.body = "x";
  post.url = srv.URL() + "/dir/post";
  auto got = platform::Do(Background(), post);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->body, "GET");

  // No address repeats, so the loop check stays out of it: ten redirects lead from /chain0 to
  // /chain10, whose own redirect is the eleventh and is refused.
  for (int i = 0; i <= 11; i++)
    redirect(("/chain" + std::to_string(i)).c_str(), "/chain" + std::to_string(i + 1));
  req.url = srv.URL() + "/chain0";
  auto chain = platform::Do(Background(), req);
  ASSERT_FALSE(chain);
  EXPECT_EQ(chain.error().message(), "http: GET \"" + req.url + "\": more than 10 redirects");
}

// Over https a redirect may go on to another https address, never down to
// plain http, where what the request carries could be read on the way.
TEST_F(HTTPTest, RedirectFromHttpsNeverGoesDownToHttp) {
  if (Error err = srv.EnableTLS()) GTEST_SKIP() << err.message();
  srv.Serve("/target", Response::Text(200, "arrived"));
  Response down = Response::Text(302, "");
  // URL() is the plain http address of the same server that TLSURL() reaches over https, so the
  // two routes differ only in the scheme of their target.
  down.headers.Add("Location", srv.URL() + "/target");
  srv.Serve("/down", down);
  Response across = Response::Text(302, "");
  across.headers.Add("Location", srv.TLSURL() + "/target");
  srv.Serve("/across", across);
  platform::HTTPRequest req;
  req.url = srv.TLSURL() + "/across";
  auto secure = platform::Do(Background(), req);
  ASSERT_TRUE(secure) << secure.error().message();
  EXPECT_EQ(secure->body, "arrived");
  // The allowed redirect has already reached /target once. Comparing with that count shows that
  // the refused request was never sent, not merely that its answer was dropped.
  int before = srv.Count("/target");
  req.url = srv.TLSURL() + "/down";
  auto refused = platform::Do(Background(), req);
  ASSERT_FALSE(refused) << refused->status;
  EXPECT_THAT(refused, ErrorIs(platform::ErrInsecureRedirect));
  EXPECT_EQ(srv.Count("/target"), before);
}

TEST(SecureOrLoopbackTest, HttpsOrThisComputer) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://accounts.example.org", true},
      {"HTTPS://accounts.example.org/v1", true},
      {"http://localhost:8080/m.json", true},
      {"http://127.0.0.1/m.json", true},
      {"http://127.8.9.10:1", true},
      {"http://[::1]:9/x", true},
      {"http://user@127.0.0.1/x", true},
      {"http://accounts.example.org", false},
      {"http://localhost.example.org/m.json", false},
      {"http://127.0.0.1.example.org/m.json", false},
      {"http://127.0.0.1@example.org/m.json", false},
      {"http://127.0.0.1\\@example.org/m.json", false},  // the host is example.org
      {"http://128.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/", false},
      {"https://", false},
      {"localhost/m.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SecureOrLoopback(c.url), c.ok) << c.url;
}

TEST_F(HTTPTest, CancelEndsAStalledTransferQuickly) {
  Response stalled = Response::Text(200, std::string(100000, 'x'));
  stalled.stallAfter = 1000;
  srv.Serve("/stall", stalled);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  platform::HTTPRequest req;
  req.url = srv.URL() + "/stall";
  auto start = Clock::now();
  auto resp = platform::Do(ctx, req);
  // Taken before the join, so the figure covers the request alone. With the cancellation at about
  // 200 ms, Do has roughly 700 ms left to notice it.
  auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, ErrorIs(Canceled));
  EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST_F(HTTPTest, DeadlineEndsAStalledTransfer) {
  Response stalled = Response::Text(200, "never");
  // Not one byte of the body arrives, so the deadline has to work without any data coming in to
  // wake the transfer.
  stalled.stallAfter = 0;
  srv.Serve("/stall", stalled);
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(300));
  platform::HTTPRequest req;
  req.url = srv.URL() + "/stall";
  auto resp = platform::Do(ctx, req);
  cancel();
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, ErrorIs(DeadlineExceeded));
}

TEST_F(HTTPTest, CallbackErrorAbortsWithThatError) {
  srv.Serve("/big", Response::Text(200, std::string(1 << 20, 'y')));
  const Error stop = NewError("stop here");
  platform::HTTPRequest req;
  req.url = srv.URL() + "/big";
  int64_t seen = 0;
  req.onBody = [&](std::string_view chunk) {
    seen += static_cast<int64_t>(chunk.size());
    // An empty Error lets the transfer go on. The chunk that takes the total past 1000 bytes
    // returns stop, and Do must hand back that same error, not a general one about an aborted
    // transfer.
    return seen > 1000 ? stop : Error();
  };
  auto resp = platform::Do(Background(), req);
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp, ErrorIs(stop));
}

TEST_F(HTTPTest, HTTPSWithTheTestCertificate) {
  Error err = srv.EnableTLS();
  // Where TLS cannot be set up the test is skipped, so a pass on such a machine says nothing about
  // HTTPS.
  if (err) GTEST_SKIP() << err.message();
  srv.Serve("/secure", Response::Text(200, "over tls"));
  platform::HTTPRequest req;
  req.url = srv.TLSURL() + "/secure";
  auto resp = platform::Do(Background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "over tls");
}

TEST(HTTP, ConnectionRefusedIsATransportError) {
  platform::HTTPRequest req;
  // Relies on nothing listening on port 1 of this computer.
  req.url = "http://127.0.0.1:1/";
  auto resp = platform::Do(Background(), req);
  ASSERT_FALSE(resp);
  // Looks only for the address, since the rest of the text depends on the platform.
  EXPECT_NE(resp.error().message().find("127.0.0.1:1"), std::string::npos);
}

}  // namespace
}  // namespace hm
