/*
 * Drives auth::New and the clients it returns, first from manifests alone and then against a fake
 * account service on a local HTTP server. The fixture builds up in order: the server starts, the
 * fake is set on it with one realm and one account, and a manifest holding the server's URL yields
 * the client. Tests then change the fake's options or put their own handler over a route, and
 * judge the client by its results and by the requests the server saw. The mapErr table at the end
 * needs no server.
 */
#include "auth/auth.h"

#include <gtest/gtest.h>

#include "account/error.h"
#include "manifest/manifest.h"
#include "support/error_matchers.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"

using hm::testsupport::ErrorIs;

namespace hm::auth {
namespace {

using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::Request;
using testsupport::Response;

// With the defaults this describes a usable password service, so a test spoils one argument or
// field to see what New makes of it.
manifest::Manifest Accounts(std::string apiBase, std::string serverKey = "main",
                            std::string masterKey = "") {
  manifest::Manifest m;
  m.accounts.enabled = true;
  m.accounts.mode = "password";
  m.accounts.apiBase = std::move(apiBase);
  m.accounts.serverKey = std::move(serverKey);
  m.accounts.masterKey = std::move(masterKey);
  return m;
}

TEST(New, FallsBackToOffline) {
  // A null manifest is a legal argument and gives the same Mode::None as an unusable one.
  EXPECT_EQ(New(nullptr)->Mode(), Mode::None);
  struct Case {
    const char* name;
    manifest::Manifest m;
  } cases[] = {
      {"no keys", Accounts("https://accounts.example", "", "")},
      {"ftp base", Accounts("ftp://accounts.example")},
      {"mode none",
       [] {
         auto m = Accounts("https://accounts.example");
         m.accounts.mode = "NONE";
         return m;
       }()},
      {"no api base", Accounts("")},
  };
  for (const auto& c : cases) {
    auto client = New(&c.m);
    EXPECT_EQ(client->Mode(), Mode::None) << c.name;
    EXPECT_FALSE(client->RegistrationOpen()) << c.name;
  }
  // Either key is enough: with an empty server key, the master key alone still gives password
  // mode.
  auto master = Accounts("https://accounts.example", "", "legacy");
  EXPECT_EQ(New(&master)->Mode(), Mode::Password);
  EXPECT_TRUE(New(&master)->RegistrationOpen());
  master.accounts.registerOpen = false;
  EXPECT_FALSE(New(&master)->RegistrationOpen());
}

// Offline refuses whatever needs an account with ErrAccountsDisabled, but Realms succeeds with an
// empty list and Logout reports no error, so callers need no special case for those two.
TEST(Offline, Answers) {
  Offline o;
  Session s;
  EXPECT_THAT(o.Login(Background(), {}), ErrorIs(ErrAccountsDisabled));
  EXPECT_THAT(o.Captcha(Background(), "login"), ErrorIs(ErrAccountsDisabled));
  EXPECT_THAT(o.CreatePlaySession(Background(), s, "", 1), ErrorIs(ErrAccountsDisabled));
  EXPECT_TRUE(o.Realms(Background())->empty());
  EXPECT_FALSE(o.Logout(Background(), s));
  EXPECT_EQ(o.MaxCharacters(), 1);
  EXPECT_FALSE(o.ManageSupported());
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start returns an error that tests true on failure; the fatal assertion then ends SetUp and
    // the test body is not run.
    ASSERT_FALSE(server.Start());
    fake = std::make_unique<FakeAccountService>(server);
    fake->AddRealm("main", "Hollowmarch", "127.0.0.1", 7777, 100);
    fake->AddAccount("lydia@example.com", "sworn to carry", "Lydia");
    m = Accounts(server.URL());
    client = New(&m);
  }
  // Types the address in another case than the one registered, so each sign-in also shows that
  // case does not matter. A failure is recorded and an empty Session returned, so the calling test
  // carries on.
  Session SignIn() {
    auto s = client->Login(Background(), {"Lydia@Example.com", "sworn to carry", "", ""});
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(Session{});
  }
  // Counts login requests that reached the server; 0 after a failed Login proves the client
  // refused by itself.
  int Logins() { return server.Count("/api/v1/auth/login"); }

  // Members are destroyed in reverse order: the client goes first, then the manifest it was made
  // from, then the fake, and last the server the fake was built on.
  HTTPServer server;
  std::unique_ptr<FakeAccountService> fake;
  manifest::Manifest m;
  std::shared_ptr<Client> client;
};

TEST_F(AuthTest, LoginMakesASession) {
  Session s = SignIn();
  EXPECT_FALSE(s.Token.empty());
  EXPECT_FALSE(s.Refresh.empty());
  EXPECT_EQ(s.Email, "Lydia@Example.com");  // as typed
  EXPECT_EQ(s.DisplayName, "Lydia");
  EXPECT_TRUE(s.Valid());
  auto wrong = client->Login(Background(), {"lydia@example.com", "nope", "", ""});
  EXPECT_THAT(wrong, ErrorIs(ErrBadCredentials));
  EXPECT_EQ(wrong.error().message(), "account: Login: incorrect email or password (HTTP 401)");
}

TEST_F(AuthTest, CaptchaPurposeAndView) {
  // The purpose is lower-cased, and one that is not known becomes login: "REGISTER" is sent as
  // purpose=register, while "" and "other" are both sent as purpose=login.
  for (auto [asked, sent] :
       {std::pair{"REGISTER", "register"}, {"", "login"}, {"other", "login"}}) {
    auto view = client->Captcha(Background(), asked);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->Kind, "pow");
    EXPECT_GT(view->Target, 0);
    EXPECT_EQ(server.Requests().back().query, std::string("purpose=") + sent);
  }
  fake->options().visual = true;
  auto view = client->Captcha(Background(), "login");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->Kind, "image");
  EXPECT_EQ(view->ImagePng.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
}

// The client holds eight challenges. Asking for nine drops ids[0], whose login fails without a
// request, while ids[1] is by then the oldest one kept and still works.
TEST_F(AuthTest, NinthChallengePushesOutTheFirst) {
  fake->options().captchaOnEveryLogin = true;
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(client->Captcha(Background(), "login")->ID);
  auto stale = client->Login(Background(), {"lydia@example.com", "sworn to carry", ids[0], ""});
  EXPECT_THAT(stale, ErrorIs(ErrCaptcha));
  EXPECT_EQ(stale.error().message(), "that captcha has expired — ask for a new one");
  EXPECT_EQ(Logins(), 0);
  auto ok = client->Login(Background(), {"lydia@example.com", "sworn to carry", ids[1], ""});
  EXPECT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(Logins(), 1);
}

// A blank answer is refused before anything is sent and does not use up the challenge, so the same
// ID succeeds afterwards with the right answer.
TEST_F(AuthTest, VisualAnswerOfSpacesSendsNothing) {
  fake->options().visual = true;
  auto view = client->Captcha(Background(), "login");
  auto r = client->Login(Background(), {"lydia@example.com", "sworn to carry", view->ID, "   "});
  EXPECT_THAT(r, ErrorIs(ErrCaptcha));
  EXPECT_EQ(r.error().message(), "type the characters from the image");
  EXPECT_EQ(Logins(), 0);
  auto ok = client->Login(Background(), {"lydia@example.com", "sworn to carry", view->ID,
                                         fake->VisualAnswer(view->ID)});
  EXPECT_TRUE(ok.has_value()) << ok.error().message();
}

TEST_F(AuthTest, CaptchaDemandIsRetriedOnceUnlessVisual) {
  fake->options().captchaOnEveryLogin = true;
  SignIn();
  // One sign-in makes two requests: the first is turned down with a demand for a captcha, the
  // second carries a challenge the client solved without the player.
  EXPECT_EQ(Logins(), 2);

  fake->options().visual = true;
  auto r = client->Login(Background(), {"lydia@example.com", "sworn to carry", "", ""});
  EXPECT_THAT(r, ErrorIs(ErrCaptcha));
  const account::AccountError* e = account::AsAccountError(r.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Kind, account::Kind::CaptchaRequired);
  // A visual captcha needs the player, so there is no retry: the count rises by one, from 2 to 3,
  // and the demand comes back as the error.
  EXPECT_EQ(Logins(), 3);
}

TEST_F(AuthTest, RefreshRotatesAndRefusesABannedAccount) {
  Session s = SignIn();
  auto fresh = client->Refresh(Background(), s.Refresh);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message();
  EXPECT_NE(fresh->Refresh, s.Refresh);
  // Refresh gives the address as the account has it, unlike Login, which keeps it as typed.
  EXPECT_EQ(fresh->Email, "lydia@example.com");
  EXPECT_EQ(fresh->DisplayName, "Lydia");
  EXPECT_NE(fresh->AccountID, 0);
  // The first refresh used up this token, so presenting it again means signing in anew.
  EXPECT_THAT(client->Refresh(Background(), s.Refresh), ErrorIs(ErrLoginRequired));

  Session again = SignIn();
  fake->Ban("lydia@example.com", "duping gold");
  auto banned = client->Refresh(Background(), again.Refresh);
  ASSERT_FALSE(banned.has_value());
  // A ban met while refreshing counts as ErrLoginRequired, and the reason for it survives in the
  // message.
  EXPECT_THAT(banned, ErrorIs(ErrLoginRequired));
  EXPECT_EQ(banned.error().message(), "this account is banned: duping gold");
}

TEST_F(AuthTest, CharactersFallBackToWhoamiOn404) {
  Session s = SignIn();
  fake->AddCharacter("lydia@example.com", "main", "Housecarl");
  auto list = client->Characters(Background(), s, "main");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(client->MaxCharacters(), 3);
  EXPECT_TRUE(client->ManageSupported());

  // Replaces the fake's route. The client must still find the character by another way, and from
  // then on reports that managing is not supported and that the limit is 1 instead of 3.
  server.Handle("GET", "/api/v1/characters",
                [](const Request&) { return Response::JSON(404, R"({"error":"not_found"})"); });
  list = client->Characters(Background(), s, "main");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].Name, "Housecarl");
  EXPECT_FALSE(client->ManageSupported());
  EXPECT_EQ(client->MaxCharacters(), 1);
}

TEST_F(AuthTest, CharacterLimitAndRealms) {
  Session s = SignIn();
  for (const char* name : {"Aa", "Bb", "Cc"})
    ASSERT_TRUE(client->CreateCharacter(Background(), s, "main", name));
  auto over = client->CreateCharacter(Background(), s, "main", "Dd");
  EXPECT_THAT(over, ErrorIs(ErrCharacterLimit));

  auto realms = client->Realms(Background());
  ASSERT_TRUE(realms.has_value());
  EXPECT_EQ(realms->size(), 1u);
  // A 404 here is read as a service without realms: success with an empty list, not an error.
  server.Handle("GET", "/api/v1/realms", [](const Request&) { return Response::Text(404, "no"); });
  realms = client->Realms(Background());
  ASSERT_TRUE(realms.has_value());
  EXPECT_TRUE(realms->empty());
}

TEST_F(AuthTest, PlaySessionForAGoneCharacterAsksAgainWithoutIt) {
  Session s = SignIn();
  std::vector<std::string> bodies;
  // Refuses as long as the body names profile 42, so only a second request without it can succeed.
  // The empty server key passed below is filled in from the manifest as "main".
  server.Handle("POST", "/api/v1/play/sessions", [&](const Request& r) {
    bodies.push_back(r.body);
    if (r.body.find("\"profileId\":42") != std::string::npos)
      return Response::JSON(404, R"({"error":"not_found"})");
    return Response::JSON(201, R"({"session":"abcdefghijklmnopqrstuv","profileId":7})");
  });
  auto play = client->CreatePlaySession(Background(), s, "", 42);
  ASSERT_TRUE(play.has_value()) << play.error().message();
  EXPECT_EQ(play->ProfileID, 7);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], R"({"serverKey":"main","profileId":42})");
  EXPECT_EQ(bodies[1], R"({"serverKey":"main"})");
}

// Mapping adds a sentinel for ErrorIs to match and leaves the full message alone; Message gives
// just the text passed to Fail, without the operation's name. Each kind must be known to
// KindFromWire, whose result is dereferenced unchecked.
TEST(MapErr, Table) {
  struct Case {
    std::string kind;
    const Error* sentinel;
  } cases[] = {
      {"transport", &ErrOffline},
      {"server_error", &ErrUnavailable},
      {"unauthorized", &ErrLoginRequired},
      {"token_unreadable", &ErrLoginRequired},
      {"captcha_giveup", &ErrCaptchaGaveUp},
      {"account_locked", &ErrRateLimited},
      {"account_banned", &ErrBanned},
      {"weak_password", &ErrWeakPassword},
      {"character_limit", &ErrCharacterLimit},
  };
  for (const auto& c : cases) {
    Error inner = account::Fail("Op", *account::KindFromWire(c.kind), "msg");
    Error mapped = mapErr(inner);
    EXPECT_THAT(mapped, ErrorIs(*c.sentinel)) << c.kind;
    EXPECT_EQ(mapped.message(), inner.message()) << c.kind;
    EXPECT_EQ(Message(mapped), "msg");
  }
  // A protocol error has no sentinel and comes back unchanged, though Message still trims its
  // text. An error from outside the account code has no Message, and no error stays no error.
  Error protocol = account::Fail("Realms", account::Kind::Protocol, " odd reply ");
  EXPECT_EQ(mapErr(protocol), protocol);
  EXPECT_EQ(Message(mapErr(protocol)), "odd reply");
  Error plain = NewError("plain");
  EXPECT_EQ(mapErr(plain), plain);
  EXPECT_EQ(Message(plain), "");
  EXPECT_FALSE(mapErr(Error()));
}

}  // namespace
}  // namespace hm::auth
