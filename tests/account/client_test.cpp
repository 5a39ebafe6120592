/*
 * Tests the account client's requests, its reading of replies and its error values. ClientTest
 * starts a local HTTP server for each test and answers with canned replies, so a test can check
 * both what was sent and how a reply is understood. ServiceTest puts a fake account service on the
 * same server and runs whole flows such as registration, token rotation and play sessions. The
 * plain TESTs cover parsing, error kinds and record arithmetic without a server. Failures are read
 * through AE and KindOf, which also accept results that succeeded.
 */
#include "account/client.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

#include "account/kind_of.h"

#include <thread>

#include "account/pow.h"
#include "base/json.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"

namespace hm::account {
namespace {

using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::Request;
using testsupport::Response;
using namespace std::chrono_literals;

// An error of another type gives an empty AccountError, so a failed expectation shows blank fields
// instead of a crash. The reference may point into err and must not outlive it; the calls on
// temporaries here read their field within the same expression.
const AccountError& AE(const hm::Error& err) {
  static const AccountError none;
  const AccountError* e = As<AccountError>(err);
  return e ? *e : none;
}
template <class T>
const AccountError& AE(const Result<T>& r) {
  // A success also reads as an empty AccountError, so an expected message fails to match without
  // the missing error being touched.
  static const AccountError ok;
  return r.has_value() ? ok : AE(r.error());
}

class ClientTest : public ::testing::Test {
 protected:
  // Start returns an Error, which is false on success. The assertion therefore stops the setup
  // when the server did not come up.
  void SetUp() override { ASSERT_FALSE(server.Start()); }
  Client Make(std::string base = "", Duration timeout = {}) {
    auto c = Client::New(base.empty() ? server.URL() : base, {}, "", timeout);
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // The reply is captured by value and served for every request to the route. Tests register the
  // same route again in a loop and count on the newest reply being used.
  void Reply(const char* method, const char* path, Response r) {
    server.Handle(method, path, [r](const Request&) { return r; });
  }
  HTTPServer server;
};

TEST_F(ClientTest, BaseURLRules) {
  // Outer spaces and all trailing slashes are dropped, so the stored base equals the plain server
  // URL. That URL is http, which is accepted because the server runs on this computer.
  auto ok = Client::New("  " + server.URL() + "///  ");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->BaseURL(), server.URL());
  EXPECT_EQ(ok->Origin(), server.URL());
  struct Case {
    std::string url, message;
  } cases[] = {
      {"   ", "account service base URL is empty"},
      {"//", "account service base URL is empty"},
      {"ftp://example.com", "account service base URL must be http or https, got ftp"},
      {"https://", "account service base URL has no host"},
      {"http://exa mple.com", "account service base URL is not a URL"},
      {"http://accounts.example.org",
       "account service base URL must be https (plain http only on this computer)"},
  };
  // "//" counts as empty because trimming its slashes leaves nothing. Each of these addresses is
  // refused by New itself, before there is a client that could send anything.
  for (const auto& c : cases) {
    auto r = Client::New(c.url);
    EXPECT_EQ(KindOf(r), "bad_request") << c.url;
    EXPECT_EQ(AE(r).Message, c.message) << c.url;
    EXPECT_EQ(AE(r).Op, "New") << c.url;
  }
}

TEST_F(ClientTest, PathPrefixAndHeaders) {
  // The base's own path is kept and its trailing slash is not doubled: "/svc/" and the API path
  // join to "/svc/api/v1/realms". A wrong join would miss this handler.
  Reply("GET", "/svc/api/v1/realms",
        Response::JSON(200, R"({"realms":[{"key":"main","port":7777}]})"));
  auto realms = Make(server.URL() + "/svc/").Realms(Background());
  ASSERT_TRUE(realms.has_value()) << realms.error().message();
  ASSERT_EQ(realms->size(), 1u);
  EXPECT_EQ((*realms)[0].Port, 7777);
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& h = reqs[0].headers;
  EXPECT_EQ(h.Get("X-HM-Client"), "launcher");
  EXPECT_EQ(h.Get("Accept"), "application/json");
  EXPECT_EQ(h.Get("User-Agent"), "HollowmarchLauncher/0.0.0 (windows)");
  EXPECT_EQ(h.Get("Cache-Control"), "no-store");
  // The realm list is public and a GET has no body, so neither header belongs on the request.
  EXPECT_FALSE(h.Has("Authorization"));
  EXPECT_FALSE(h.Has("Content-Type"));
}

// A known code in the body decides the kind, and the status decides when there is none or it is
// unknown: 409 with "email_taken" is its own kind, 409 with "mystery" is bad_request. The code is
// kept as sent in both cases. A message from the service replaces the built-in text, and a body
// that is not JSON is ignored.
TEST_F(ClientTest, ErrorReplies) {
  struct Case {
    const char* name;
    Response reply;
    std::string kind, message, code;
    int status;
  } cases[] = {
      {"502 with HTML", Response::Text(502, "<html>bad gateway</html>"), "server_error",
       "server error", "", 502},
      {"409 email_taken", Response::JSON(409, R"({"error":"email_taken"})"), "email_taken",
       "that email already has an account", "email_taken", 409},
      {"409 unknown code", Response::JSON(409, R"({"error":"mystery"})"), "bad_request",
       "request rejected", "mystery", 409},
      {"409 character_limit", Response::JSON(409, R"({"error":"character_limit"})"),
       "character_limit", "unexpected response (HTTP 409)", "character_limit", 409},
      {"401 own message",
       Response::JSON(401, R"({"error":"invalid_credentials","message":"nope"})"),
       "invalid_credentials", "nope", "invalid_credentials", 401},
      {"423", Response::JSON(423, "{}"), "account_locked", "account temporarily locked", "", 423},
      {"503 busy", Response::JSON(503, R"({"error":"busy"})"), "service_unavailable",
       "service unavailable", "busy", 503},
  };
  for (const auto& c : cases) {
    Reply("POST", "/api/v1/auth/login", c.reply);
    auto r = Make().Login(Background(), {"a@b.c", "pw", std::nullopt});
    EXPECT_EQ(KindOf(r), c.kind) << c.name;
    EXPECT_EQ(AE(r).Message, c.message) << c.name;
    EXPECT_EQ(AE(r).Code, c.code) << c.name;
    EXPECT_EQ(AE(r).Status, c.status) << c.name;
    EXPECT_EQ(AE(r).Op, "Login") << c.name;
  }
}

TEST_F(ClientTest, RedirectIsNotFollowed) {
  Response redirect;
  redirect.status = 302;
  redirect.headers.Set("Location", "/elsewhere");
  Reply("GET", "/api/v1/realms", redirect);
  // The target would answer with a valid list, so following the redirect would make the call
  // succeed and the count below rise to 1.
  Reply("GET", "/elsewhere", Response::JSON(200, R"({"realms":[]})"));
  auto r = Make().Realms(Background());
  EXPECT_EQ(KindOf(r), "protocol");
  EXPECT_EQ(AE(r).Message, "unexpected response");
  EXPECT_EQ(server.Count("/elsewhere"), 0);
}

TEST_F(ClientTest, RetryAfter) {
  // Sends one login that is answered with 429 and returns the wait the client read from it. An
  // empty header argument leaves Retry-After out altogether.
  auto limited = [&](std::string body, std::string header) {
    Response r = Response::JSON(429, std::move(body));
    if (!header.empty()) r.headers.Set("Retry-After", header);
    Reply("POST", "/api/v1/auth/login", r);
    auto res = Make().Login(Background(), {"a@b.c", "pw", std::nullopt});
    EXPECT_EQ(KindOf(res), "rate_limited");
    EXPECT_TRUE(AE(res).Retryable());
    return AE(res).RetryAfter;
  };
  EXPECT_EQ(limited("{}", "7"), 7s);
  // The body's value wins over the header and may be a fraction: 1.5 gives 1500 ms, not the
  // header's 7 s.
  EXPECT_EQ(limited(R"({"retryAfter":1.5})", "7"), 1500ms);
  EXPECT_EQ(limited("{}", "0"), 0s);
  // A date long past means no wait, not a negative one.
  EXPECT_EQ(limited("{}", "Sun, 06 Nov 1994 08:49:37 GMT"), 0s);
  // Held to a day before converting: 1e300 seconds once overflowed.
  EXPECT_EQ(limited(R"({"retryAfter":1e300})", ""), 24h);
  // The largest int64 in the header is held to a day as well, so both sources share the limit.
  EXPECT_EQ(limited("{}", "9223372036854775807"), 24h);
}

TEST(ParseRetryAfter, Forms) {
  // A fixed clock makes the date forms exact: 08:50:37 is 60 s after 08:49:37.
  SystemTime now = SystemTime(std::chrono::seconds(784111777));  // 1994-11-06 08:49:37 UTC
  EXPECT_EQ(parseRetryAfter(" 12 ", now), 12s);
  // Negative, empty and unreadable values all mean no wait.
  EXPECT_EQ(parseRetryAfter("-3", now), 0s);
  EXPECT_EQ(parseRetryAfter("", now), 0s);
  EXPECT_EQ(parseRetryAfter("soon", now), 0s);
  // HTTP allows three date forms, and all must be read: the usual one, the older one with a
  // two-digit year, and the C asctime form. Their times differ by 10 s, so the results 60, 70 and
  // 80 s show which line failed.
  EXPECT_EQ(parseRetryAfter("Sun, 06 Nov 1994 08:50:37 GMT", now), 60s);
  EXPECT_EQ(parseRetryAfter("Sunday, 06-Nov-94 08:50:47 GMT", now), 70s);
  EXPECT_EQ(parseRetryAfter("Sun Nov  6 08:50:57 1994", now), 80s);
  EXPECT_EQ(parseRetryAfter("Sun, 06 Nov 1994 08:40:37 GMT", now), 0s);
  EXPECT_EQ(parseRetryAfter("Fri, 31 Dec 9999 23:59:59 GMT", now), 24h);
}

TEST(ParseTime, Forms) {
  // A default SystemTime stands for "no time", for empty input as well as for text that does not
  // parse.
  EXPECT_EQ(parseTime(""), SystemTime{});
  EXPECT_EQ(parseTime("garbage"), SystemTime{});
  EXPECT_EQ(parseTime("2026-12-15T10:00:00Z"), SystemTime(std::chrono::seconds(1797328800)));
  // 11:00 at an offset of +01:00 is 10:00 UTC, so it must equal the line above.
  EXPECT_EQ(parseTime("2026-12-15T11:00:00+01:00"), SystemTime(std::chrono::seconds(1797328800)));
  EXPECT_EQ(parseTime("2026-12-15T10:00:00.25Z"),
            SystemTime(std::chrono::seconds(1797328800) + std::chrono::milliseconds(250)));
  // A day that does not exist is refused rather than rolled over into March.
  EXPECT_EQ(parseTime("2026-02-30T10:00:00Z"), SystemTime{});
}

TEST_F(ClientTest, BanRecord) {
  // The reply names no end of the ban, which makes it permanent, and its message becomes the ban's
  // reason.
  Reply("POST", "/api/v1/auth/login",
        Response::JSON(403, R"({"error":"account_banned","message":"cheating"})"));
  auto r = Make().Login(Background(), {"a@b.c", "pw", std::nullopt});
  ASSERT_TRUE(AE(r).Ban.has_value());
  EXPECT_EQ(AE(r).Ban->Reason, "cheating");
  EXPECT_TRUE(AE(r).Ban->Permanent());
  EXPECT_TRUE(Is(r.error(), ErrAccountBanned));
  EXPECT_FALSE(AE(r).Retryable());
}

TEST_F(ClientTest, EmptyOrCutReplyIsProtocol) {
  // A 200 with nothing but spaces is no success for a call that needs tokens. The status stays in
  // the error, so it can be told from a failed connection.
  Reply("POST", "/api/v1/auth/login", Response::JSON(200, "  "));
  auto r = Make().Login(Background(), {"a@b.c", "pw", std::nullopt});
  EXPECT_EQ(KindOf(r), "protocol");
  EXPECT_EQ(AE(r).Status, 200);
  EXPECT_EQ(AE(r).Message, "the account service sent a reply this launcher could not read");
  // A reply beyond 1 MiB is cut there, so it no longer decodes.
  Reply("POST", "/api/v1/auth/login",
        Response::JSON(200, R"({"accessToken":")" + std::string(2 << 20, 'a') + R"("})"));
  EXPECT_EQ(KindOf(Make().Login(Background(), {"a@b.c", "pw", std::nullopt})), "protocol");
}

// Each call here must fail on its arguments alone. No route is registered, and the last line
// checks that the server saw no request at all.
TEST_F(ClientTest, ChecksThatSendNothing) {
  Client c = Make();
  // Spaces instead of "" show that tokens are trimmed before they are judged missing.
  const char* blank = "   ";
  std::vector<std::pair<std::string, hm::Error>> failures = {
      {"Whoami", c.Whoami(Background(), blank).err()},
      {"LogoutAll", c.LogoutAll(Background(), blank)},
      {"Characters", c.Characters(Background(), blank, "").err()},
      {"CreateCharacter", c.CreateCharacter(Background(), blank, "main", "Lydia").err()},
      {"DeleteCharacter", c.DeleteCharacter(Background(), blank, 5).err()},
      {"CreatePlaySession", c.CreatePlaySession(Background(), blank, {"main", 0}).err()},
  };
  for (const auto& [op, err] : failures) {
    EXPECT_EQ(KindOf(err), "unauthorized") << op;
    EXPECT_EQ(AE(err).Message, "not signed in") << op;
    EXPECT_EQ(AE(err).Op, op);
  }
  // The token is usable here, so the id 0 is what gets refused.
  auto del = c.DeleteCharacter(Background(), "tok", 0);
  EXPECT_EQ(AE(del).Message, "that is not a character id");
  EXPECT_EQ(AE(c.Refresh(Background(), " ")).Message, "no saved sign-in");
  EXPECT_EQ(AE(c.Login(Background(), {" ", "pw", {}})).Message, "enter your email address");
  EXPECT_EQ(AE(c.Login(Background(), {"a@b.c", "", {}})).Message, "enter your password");
  EXPECT_EQ(AE(c.Register(Background(), {" ", "pw", "n"})).Message, "enter an email address");
  EXPECT_EQ(AE(c.Register(Background(), {"a@b.c", "", "n"})).Message, "enter a password");
  EXPECT_EQ(AE(c.Register(Background(), {"a@b.c", "pw", " "})).Message, "choose a display name");
  EXPECT_TRUE(server.Requests().empty());
}

// A token with a line break would become header lines of its own (request
// splitting): the service's are refused on arrival, and none is ever sent.
TEST_F(ClientTest, TokensOutsideVisibleASCIIAreRefused) {
  // Line breaks, a space, DEL, a non-ASCII letter and a NUL each stand for one way out of the
  // visible range. The NUL case passes its length of 5, since a plain literal would end at the
  // NUL.
  const std::string hostile[] = {
      "tok\r\nX-Injected: yes", "tok\nX-Injected: yes", "to k", "tok\x7f", "tok\xc3\xa9",
      std::string("tok\0x", 5)};
  for (const std::string& token : hostile) {
    for (const char* field : {"accessToken", "refreshToken"}) {
      // Both tokens start out good and one is replaced, so each field is shown to be checked by
      // itself.
      json::Value reply = {{"accessToken", "good"}, {"refreshToken", "good"}};
      reply[field] = token;
      Reply("POST", "/api/v1/auth/login", Response::JSON(200, reply.dump()));
      Reply("POST", "/api/v1/auth/refresh", Response::JSON(200, reply.dump()));
      auto login = Make().Login(Background(), {"a@b.c", "pw", std::nullopt});
      EXPECT_EQ(KindOf(login), "protocol") << field << " " << json::Value(token).dump();
      EXPECT_EQ(AE(login).Message, "the account service sent a token this launcher cannot use");
      EXPECT_EQ(KindOf(Make().Refresh(Background(), "r")), "protocol") << field;
    }
    // The logins and refreshes above did reach the server. The count is taken after them, so an
    // unchanged number proves that Whoami sent nothing.
    size_t sent = server.Requests().size();
    Reply("GET", "/api/v1/auth/whoami", Response::JSON(200, "{}"));
    auto who = Make().Whoami(Background(), token);
    EXPECT_EQ(KindOf(who), "unauthorized") << json::Value(token).dump();
    EXPECT_EQ(AE(who).Message, "the saved sign-in holds a token that cannot be sent");
    EXPECT_EQ(server.Requests().size(), sent) << json::Value(token).dump();
  }
}

// Signing out has to work without any saved token. The request then carries an empty JSON object
// and no Authorization, and an empty 200 reply is enough, unlike for Login.
TEST_F(ClientTest, LogoutWithoutTokensStillPosts) {
  Reply("POST", "/api/v1/auth/logout", Response::JSON(200, ""));
  EXPECT_FALSE(Make().Logout(Background(), "", ""));
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_FALSE(reqs[0].headers.Has("Authorization"));
  EXPECT_EQ(reqs[0].headers.Get("Content-Type"), "application/json");
}

TEST_F(ClientTest, PlaySessionChecks) {
  Reply("POST", "/api/v1/play/sessions",
        Response::JSON(201, R"({"session":"abcdefghijklmnop_-12","profileId":42})"));
  Client c = Make();
  // One and 32 characters are the shortest and longest keys allowed; the third has a digit and an
  // inner dash.
  for (std::string key : {std::string("a"), std::string(32, 'k'), std::string("main-2")}) {
    auto r = c.CreatePlaySession(Background(), "tok", {key, 0});
    EXPECT_TRUE(r.has_value()) << key;
  }
  // A leading dash, a capital and a 33rd character each break one rule. The message quotes at most
  // 40 characters of the key, so the one of 50 is cut and ends in an ellipsis, while the one of 33
  // is shown whole.
  struct Bad {
    std::string key, message;
  } bad[] = {
      {"-a", R"(server key "-a" is not valid (lowercase letters, digits and '-'))"},
      {"A", R"(server key "A" is not valid (lowercase letters, digits and '-'))"},
      {std::string(33, 'k'), "server key \"" + std::string(33, 'k') +
                                 "\" is not valid (lowercase letters, digits and '-')"},
      {std::string(50, 'k'), "server key \"" + std::string(40, 'k') +
                                 "…\" is not valid (lowercase letters, digits and '-')"},
  };
  for (const auto& b : bad)
    EXPECT_EQ(AE(c.CreatePlaySession(Background(), "tok", {b.key, 0})).Message, b.message);
  // 0 passed above as "no profile chosen", so only negative ids are refused before sending.
  EXPECT_EQ(AE(c.CreatePlaySession(Background(), "tok", {"a", -1})).Message,
            "profile id must be positive");

  // The first request is the one for key "a" with profile id 0.
  auto body = json::Parse(server.Requests()[0].body);
  EXPECT_FALSE(body->contains("profileId"));  // 0 is left out

  // This local type hides the fixture's Reply method, which is why the loop below calls it through
  // this->.
  struct Reply {
    std::string body, message;
  } replies[] = {
      {R"({"session":"abcdefghijklmnop","profileId":0})",
       "the account service returned an unusable character id"},
      {R"({"session":"abcdefghijklmnop","profileId":2147483648})",
       "the account service returned an unusable character id"},
      {R"({"session":"short","profileId":5})",
       "the account service returned a session string this launcher will not use"},
  };
  // Each reply has one fault. The 16-character session is acceptable, so the first two fail on the
  // id: 0, and 2147483648, which is one more than a signed 32-bit number holds. The third returns
  // the requested id 5 and fails on its session.
  for (const auto& r : replies) {
    this->Reply("POST", "/api/v1/play/sessions", Response::JSON(201, r.body));
    auto res = c.CreatePlaySession(Background(), "tok", {"a", 5});
    EXPECT_EQ(KindOf(res), "protocol");
    EXPECT_EQ(AE(res).Message, r.message);
  }
}

TEST_F(ClientTest, TransportFailuresAndTimeOut) {
  server.Handle("GET", "/api/v1/realms", [](const Request&) {
    // The handler outlasts the client's 200 ms limit by far, so the deadline must be what ends the
    // call.
    std::this_thread::sleep_for(1500ms);
    return Response::JSON(200, R"({"realms":[]})");
  });
  auto r = Make("", 200ms).Realms(Background());
  EXPECT_EQ(KindOf(r), "transport");
  // The error has to match both: callers that handle any lost connection test for ErrTransport,
  // while DeadlineExceeded still tells a timeout apart.
  EXPECT_TRUE(Is(r.error(), DeadlineExceeded));
  EXPECT_TRUE(Is(r.error(), ErrTransport));

  // Starting a server and stopping it yields a well-formed URL on a port where nothing listens any
  // more.
  HTTPServer closed;
  ASSERT_FALSE(closed.Start());
  std::string url = closed.URL();
  closed.Stop();
  auto login = Make(url).Login(Background(), {"a@b.c", "pw", {}});
  EXPECT_EQ(KindOf(login), "transport");
  // rfind with position 0 tests for a prefix. The text after it comes from the system and differs
  // between platforms.
  EXPECT_EQ(
      login.error().message().rfind("account: Login: could not reach the account service: ", 0), 0u)
      << login.error().message();
}

TEST(Error, EveryKindHasOneRow) {
  // The loop relies on CharacterLimit being the last enumerator; a kind added behind it would not
  // be covered.
  for (int i = 0; i <= static_cast<int>(Kind::CharacterLimit); ++i) {
    auto kind = static_cast<Kind>(i);
    // Each kind must survive the trip to its wire name and back, so two kinds sharing a name would
    // fail here.
    EXPECT_EQ(KindFromWire(WireName(kind)), kind) << WireName(kind);
    // CharacterLimit has no sentinel error to compare with, as the check after the loop confirms.
    if (kind != Kind::CharacterLimit) {
      EXPECT_TRUE(Is(MakeError(AccountError{.Kind = kind}), SentinelOf(kind))) << WireName(kind);
    }
  }
  EXPECT_FALSE(SentinelOf(Kind::CharacterLimit));
  EXPECT_FALSE(KindFromWire("mystery"));
  EXPECT_TRUE(Retryable(Kind::AccountLocked));
  EXPECT_FALSE(Retryable(Kind::InvalidCredentials));
}

TEST(Error, TextAndIdentity) {
  AccountError e{.Op = "Login",
                 .Kind = Kind::InvalidCredentials,
                 .Status = 401,
                 .Message = "incorrect email or password"};
  EXPECT_EQ(e.Error(), "account: Login: incorrect email or password (HTTP 401)");
  hm::Error err = MakeError(e);
  EXPECT_TRUE(Is(err, ErrInvalidCredentials));
  EXPECT_FALSE(Is(err, ErrUnauthorized));
  // Without a message the text falls back to the code, and without a code to the kind's wire name.
  EXPECT_EQ((AccountError{.Kind = Kind::Protocol}).Error(), "account: protocol");
  EXPECT_EQ((AccountError{.Kind = Kind::Protocol, .Code = "x"}).Error(), "account: x");
  // A kind without a sentinel must not pass for a general bad request, although both can come with
  // HTTP 409.
  EXPECT_FALSE(Is(MakeError(AccountError{.Kind = Kind::CharacterLimit}), ErrBadRequest));
  // With no code the status decides: a redirect is a protocol error, an unlisted 4xx a bad request
  // and an unlisted 5xx a server error. A known code outranks it, so "banned" with 500 is still a
  // ban.
  EXPECT_EQ(WireName(kindFor("", 302)), "protocol");
  EXPECT_EQ(WireName(kindFor("", 418)), "bad_request");
  EXPECT_EQ(WireName(kindFor("", 428)), "captcha_required");
  EXPECT_EQ(WireName(kindFor("banned", 500)), "account_banned");
  EXPECT_EQ(WireName(kindFor("", 599)), "server_error");
}

TEST(Records, ExpiryAndPrimaryProfile) {
  SystemTime now(std::chrono::seconds(1000000));
  // Lifetimes above 60 s lose a margin of 30 s, so that a token is renewed before it runs out: 61
  // gives 31 and 900 gives 870. At 60 s or less the full time counts, and 0 means that no expiry
  // is known.
  EXPECT_EQ((Tokens{.AccessExpiresIn = 61}).AccessExpiry(now), now + 31s);
  EXPECT_EQ((Tokens{.AccessExpiresIn = 60}).AccessExpiry(now), now + 60s);
  EXPECT_EQ((Tokens{.AccessExpiresIn = 900}).AccessExpiry(now), now + 870s);
  EXPECT_EQ((Tokens{.AccessExpiresIn = 0}).AccessExpiry(now), SystemTime{});
  // Refresh tokens get no margin: 10 s stay 10 s.
  EXPECT_EQ((Tokens{.RefreshExpiresIn = 10}).RefreshExpiry(now), now + 10s);
  // Stated lifetimes are held to ten years before they meet the clock.
  constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();
  // The limit counts years of 366 days, 316,224,000 s in all. The access token's margin is taken
  // off after the limit is applied.
  const auto tenYears = std::chrono::seconds(int64_t{10} * 366 * 24 * 3600);
  EXPECT_EQ((Tokens{.AccessExpiresIn = kHuge}).AccessExpiry(now), now + tenYears - 30s);
  EXPECT_EQ((Tokens{.RefreshExpiresIn = kHuge}).RefreshExpiry(now), now + tenYears);

  Whoami w;
  // The second number decides, and the lowest wins: 1 beats 2, so the id is 12. The account's own
  // ProfileID outranks both, but an entry with 0 outranks even that.
  w.Characters = {{11, 2, "b"}, {12, 1, "a"}};
  EXPECT_EQ(w.PrimaryProfileID(), 12);
  w.Account.ProfileID = 99;
  EXPECT_EQ(w.PrimaryProfileID(), 99);
  w.Characters.push_back({13, 0, "zero"});
  EXPECT_EQ(w.PrimaryProfileID(), 13);
  Whoami none;
  // 1073741824 is 2 to the power of 30. A character with that number is never the primary one,
  // even when it is the only one, and 0 means there is none.
  none.Characters = {{5, 1073741824, "x"}};
  EXPECT_EQ(none.PrimaryProfileID(), 0);
}

TEST_F(ClientTest, Widget) {
  Client c = Make();
  // Query values are encoded and the parameters sorted by name, so the space turns into '+' and
  // echo comes before purpose.
  EXPECT_EQ(c.WidgetURL("login", "e 1"), server.URL() + "/embed/captcha/v1?echo=e+1&purpose=login");
  // Without a demand the purpose falls back to login.
  EXPECT_EQ(*c.WidgetURLFor(std::nullopt, "xyz"),
            server.URL() + "/embed/captcha/v1?echo=xyz&purpose=login");
  Demand d;
  d.Challenge.Purpose = "register";
  EXPECT_EQ(*c.WidgetURLFor(d, "e"), server.URL() + "/embed/captcha/v1?echo=e&purpose=register");
  // The service's own widget URL keeps its other parameters, but its echo is replaced: only the
  // caller's nonce may come back in the answer.
  d.WidgetURL = server.URL() + "/w/v2?z=1&echo=old&a=2";
  EXPECT_EQ(*c.WidgetURLFor(d, "new"), server.URL() + "/w/v2?a=2&echo=new&z=1");
  d.WidgetURL = "https://evil.example/w";
  EXPECT_EQ(AE(c.WidgetURLFor(d, "e")).Message,
            "the account service sent a widget URL on a different origin (https://evil.example)");
  // The URL on the foreign origin is still set, so this message also shows that the nonce is
  // checked first.
  EXPECT_EQ(AE(c.WidgetURLFor(d, "")).Message, "echo nonce is empty");

  std::string origin = c.Origin();
  std::string good =
      R"({"type":"hmcaptcha.solved","echo":"abc","payload":{"pow":{"token":"t","n":5}}})";
  auto ok = c.VerifyWidgetMessage(origin, "abc", good);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->PoW->N, 5u);
  // Each row spoils one part of a good message. "abd" has the right length and "abcd" starts with
  // the right nonce, so neither a length nor a prefix comparison would be enough.
  struct Case {
    std::string origin, echo, message, want;
  } cases[] = {
      {"https://evil.example", "abc", good,
       "ignoring a captcha message from \"https://evil.example\""},
      {origin, "", good, "no echo nonce to compare against"},
      {origin, "abd", good, "captcha message has the wrong nonce"},
      {origin, "abcd", good, "captcha message has the wrong nonce"},
      {origin, "abc", R"({"type":"other","echo":"abc"})",
       "ignoring a captcha message of type \"other\""},
      {origin, "abc", R"({"type":"hmcaptcha.solved","echo":"abc","payload":{}})",
       "captcha message carried no solution"},
      {origin, "abc", "{", "unreadable captcha message"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(AE(c.VerifyWidgetMessage(k.origin, k.echo, k.message)).Message, k.want);
}

TEST(Captcha, RecordOperations) {
  Challenge ch;
  ch.Layers = {"pow", "visual"};
  EXPECT_TRUE(ch.NeedsHuman());
  // An expiry that was not given reads as "no time", and such a challenge does not expire.
  EXPECT_EQ(ch.Expiry(), SystemTime{});
  EXPECT_FALSE(ch.Expired(SystemTime(std::chrono::seconds(5))));
  ch.ExpiresAt = 10;
  EXPECT_TRUE(ch.Expired(SystemTime(std::chrono::seconds(11))));
  Demand d;
  d.Challenge = ch;
  EXPECT_TRUE(Complete(std::nullopt, d));  // empty Required list
  // Once the demand requires a layer, a missing solution no longer counts as complete.
  d.Required = {"pow"};
  EXPECT_FALSE(Complete(std::nullopt, d));
  Solution s;
  s.PoW = PoWSolution{"t", 1};
  EXPECT_FALSE(s.Complete(d));  // the challenge's visual layer is missing
  // An answer of spaces counts as no answer, so the visual layer stays open.
  s.Visual = VisualSolution{"t", "  "};
  EXPECT_FALSE(s.Complete(d));
  s.Visual->Answer = "123";
  EXPECT_TRUE(s.Complete(d));
  EXPECT_FALSE(NeedsHuman(std::optional<Demand>()));
}

// ---- Against the fake service ----

class ServiceTest : public ClientTest {
 protected:
  // The base setup has to run first, because the fake service registers itself on the running
  // server.
  void SetUp() override {
    ClientTest::SetUp();
    fake = std::make_unique<FakeAccountService>(server);
    fake->AddRealm("main", "Hollowmarch", "127.0.0.1", 7777, 100);
  }
  // Does the real proof of work, and asks the fake for the visual answer that a person would read
  // off the image. The visual part is left out when the challenge does not call for it.
  Solution Solve(const Challenge& ch) {
    auto pow = SolvePoW(Background(), std::nullopt, ch);
    EXPECT_TRUE(pow.has_value());
    Solution s;
    s.PoW = *pow;
    if (ch.NeedsHuman()) s.Visual = VisualSolution{ch.Token, fake->VisualAnswer(ch.Token)};
    return s;
  }
  // A member of the derived fixture is destroyed before those of its base, so the fake is gone
  // before the server it was built on.
  std::unique_ptr<FakeAccountService> fake;
};

TEST_F(ServiceTest, RegisterWithCaptchaThenSignInAndRotate) {
  Client c = Make();
  // The spaces and capitals are deliberate: signing in below with the plain lower-case address and
  // reading back "Lydia" show that both fields were normalised.
  RegisterRequest reg{" New@Example.com ", "correct horse", " Lydia "};
  auto first = c.Register(Background(), reg);
  ASSERT_EQ(KindOf(first), "captcha_required");
  ASSERT_TRUE(AE(first).Captcha.has_value());
  // The same request is sent again with the solved challenge from the refusal, the way the
  // launcher continues after a captcha.
  reg.Captcha = Solve(AE(first).Captcha->Challenge);
  auto ok = c.Register(Background(), reg);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->Account.DisplayName, "Lydia");

  auto login = c.Login(Background(), {"new@example.com", "correct horse", std::nullopt});
  ASSERT_TRUE(login.has_value()) << login.error().message();
  auto who = c.Whoami(Background(), login->AccessToken);
  ASSERT_TRUE(who.has_value());
  EXPECT_EQ(who->Email, "new@example.com");

  auto rotated = c.Refresh(Background(), login->RefreshToken);
  ASSERT_TRUE(rotated.has_value());
  EXPECT_NE(rotated->RefreshToken, login->RefreshToken);
  // The old token again: the whole family is revoked.
  EXPECT_EQ(KindOf(c.Refresh(Background(), login->RefreshToken)), "refresh_reused");
  // Even the newer token, which was never reused, is refused, because it belongs to the revoked
  // family.
  EXPECT_EQ(KindOf(c.Refresh(Background(), rotated->RefreshToken)), "unauthorized");

  // The fake's clock is moved instead of waiting; 901 s later the access token is no longer
  // accepted.
  fake->Advance(std::chrono::seconds(901));
  EXPECT_EQ(KindOf(c.Whoami(Background(), rotated->AccessToken)), "unauthorized");
}

TEST_F(ServiceTest, WrongPasswordsLeadToCaptchaThenRateLimit) {
  fake->AddAccount("p@example.com", "right password", "P");
  Client c = Make();
  // Three wrong passwords are answered as such, and the fourth attempt asks for a captcha instead.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(KindOf(c.Login(Background(), {"p@example.com", "wrong", {}})), "invalid_credentials");
  auto demand = c.Login(Background(), {"p@example.com", "wrong", {}});
  ASSERT_EQ(KindOf(demand), "captcha_required");
  for (int i = 0; i < 3; ++i) {
    // Every attempt solves a challenge of its own, so the wrong password is what fails, not the
    // captcha.
    auto ch = c.Challenge(Background(), "login");
    ASSERT_TRUE(ch.has_value());
    EXPECT_EQ(KindOf(c.Login(Background(), {"p@example.com", "wrong", Solve(*ch)})),
              "invalid_credentials");
  }
  // The right password is refused too, which shows that the limit is applied before the password
  // can let anyone in.
  auto limited = c.Login(Background(), {"p@example.com", "right password", {}});
  EXPECT_EQ(KindOf(limited), "rate_limited");
  EXPECT_GT(AE(limited).RetryAfter, 0s);
}

TEST_F(ServiceTest, VisualLayerAndBan) {
  // Must be set before a challenge is requested, since the visual layer is decided when the
  // challenge is made.
  fake->options().visual = true;
  Client c = Make();
  auto ch = c.Challenge(Background(), "register");
  ASSERT_TRUE(ch.has_value());
  EXPECT_TRUE(ch->NeedsHuman());
  EXPECT_EQ(ch->Purpose, "register");
  auto img = c.CaptchaImage(Background(), ch->Token);
  ASSERT_TRUE(img.has_value()) << img.error().message();
  EXPECT_EQ(img->ContentType, "image/png");
  // These eight bytes are the PNG signature. It contains a CR LF pair and a lone LF, so it would
  // also reveal a body that was changed as text on the way.
  EXPECT_EQ(img->Data.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // back() is the latest request, so this check has to stand before CaptchaText sends the next
  // one.
  EXPECT_EQ(server.Requests().back().headers.Get("Accept"), "image/png");
  auto text = c.CaptchaText(Background(), ch->Token);
  ASSERT_TRUE(text.has_value());
  auto fresh = c.RefreshChallenge(Background(), ch->Token);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->Token, ch->Token);

  fake->AddAccount("b@example.com", "password!", "B");
  fake->Ban("b@example.com", "griefing");
  // The password is correct, so the ban alone can be the reason for the refusal.
  auto banned = c.Login(Background(), {"b@example.com", "password!", {}});
  ASSERT_EQ(KindOf(banned), "account_banned");
  EXPECT_EQ(AE(banned).Ban->Reason, "griefing");
  EXPECT_TRUE(AE(banned).Ban->Permanent());
}

TEST_F(ServiceTest, CharactersAndPlaySessions) {
  fake->AddAccount("c@example.com", "password!", "C");
  Client c = Make();
  auto login = c.Login(Background(), {"c@example.com", "password!", {}});
  ASSERT_TRUE(login.has_value());
  const std::string& tok = login->AccessToken;
  // Three characters fill the account's three slots, which makes the fourth below hit the limit.
  for (const char* name : {"Aela", "Brynjolf", "Cicero"}) {
    auto list = c.CreateCharacter(Background(), tok, "main", name);
    ASSERT_TRUE(list.has_value()) << list.error().message();
    EXPECT_EQ(list->MaxSlots, 3);
  }
  EXPECT_EQ(KindOf(c.CreateCharacter(Background(), tok, "main", "Delphine")), "character_limit");
  auto list = c.Characters(Background(), tok, "main");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->Characters.size(), 3u);
  // list keeps the state from before the deletion. Entry 0 therefore still supplies the deleted id
  // for the not_found check further down, and entry 1 one that remains valid.
  auto after = c.DeleteCharacter(Background(), tok, list->Characters[0].ProfileID);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Characters.size(), 2u);

  auto play = c.CreatePlaySession(Background(), tok, {"main", list->Characters[1].ProfileID});
  ASSERT_TRUE(play.has_value()) << play.error().message();
  EXPECT_EQ(play->ProfileID, list->Characters[1].ProfileID);
  EXPECT_EQ(play->ServerPort, 7777);
  auto gone = c.CreatePlaySession(Background(), tok, {"main", list->Characters[0].ProfileID});
  EXPECT_EQ(KindOf(gone), "not_found");

  auto realms = c.Realms(Background());
  ASSERT_TRUE(realms.has_value());
  ASSERT_EQ(realms->size(), 1u);
  EXPECT_EQ((*realms)[0].Key, "main");
  // The same client has signed in above, yet the public list goes out without a token: tokens are
  // sent only where a call is given one.
  EXPECT_TRUE(server.Requests().back().headers.Get("Authorization").empty());
}

// A realm's figures are what the service was told, at any hour it is asked:
// a player who compares two lists sees the same realm the same.
TEST_F(ServiceTest, RealmFiguresHoldUntilTheyChange) {
  fake->AddRealm("east", "Hollowmarch East", "127.0.0.1", 7778, 32, 11);
  Client c = Make();
  // Asks the service anew on each call and reduces the realms to tuples, so that one comparison
  // covers their order, players and limits.
  auto figures = [&] {
    std::vector<std::tuple<std::string, int, int>> out;
    auto realms = c.Realms(Background());
    EXPECT_TRUE(realms.has_value());
    if (realms) {
      for (const auto& r : *realms) out.emplace_back(r.Key, r.Players, r.MaxPlayers);
    }
    return out;
  };
  using Figures = std::vector<std::tuple<std::string, int, int>>;
  EXPECT_EQ(figures(), (Figures{{"main", 0, 100}, {"east", 11, 32}}));
  // Five hours pass on the fake's clock and nothing may drift; only the explicit change below
  // moves the figure from 11 to 12.
  fake->Advance(std::chrono::hours(5));
  EXPECT_EQ(figures(), (Figures{{"main", 0, 100}, {"east", 11, 32}}));
  fake->SetRealmPlayers("east", 12);
  EXPECT_EQ(figures(), (Figures{{"main", 0, 100}, {"east", 12, 32}}));
}

}  // namespace
}  // namespace hm::account
