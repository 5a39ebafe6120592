// App's account operations through the real bridge: the launcher serves its
// bridge on loopback and the test calls it over HTTP, against the fake
// account service.
#include <gtest/gtest.h>

#include "app/served_launcher.h"
#include "config/config.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"
#include "support/status_responder.h"

namespace hm::app {
namespace {

using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::Response;

// The sign-in calls below spell both values out again inside their JSON argument strings, so a
// change here has to be made there too, or the service will refuse them.
constexpr const char* kEmail = "lydia@example.com";
constexpr const char* kPassword = "sworn to carry";

// The apiBase is the part that varies between tests. Server key, name, host and port match the
// "main" realm that SetUp registers, and RealmsWithoutAListAreProvisional expects the same values
// back when the launcher has to build a realm from the manifest alone.
manifest::Manifest accountsManifest(const std::string& apiBase) {
  manifest::Manifest m;
  m.server.name = "Hollowmarch";
  m.server.host = "127.0.0.1";
  m.server.port = 7777;
  m.accounts.enabled = true;
  m.accounts.mode = "password";
  m.accounts.apiBase = apiBase;
  m.accounts.serverKey = "main";
  return m;
}

// Fixture with one machine, one HTTP server and one fake service per test. The fake is built on
// the server and declared after it, so it is destroyed first. Launchers are locals of the tests
// and are gone before any of these members.
class AccountOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start hands back an error, so false means success; MkdirAll and WriteFileAtomic are checked
    // the same way. Stat and json::Parse work the other way round and are true when they have a
    // value.
    ASSERT_FALSE(server.Start());
    fake = std::make_unique<FakeAccountService>(server);
    // Sends each sign-in through the proof-of-work path, which makes one accepted Login cost two
    // requests.
    fake->options().captchaOnEveryLogin = true;
    fake->AddRealm("main", "Hollowmarch", "127.0.0.1", 7777, 100);
    fake->AddRealm("east", "Hollowmarch East", "127.0.0.1", 7778, 100);
    fake->AddAccount(kEmail, kPassword, "Lydia");
  }
  manifest::Manifest man() const { return accountsManifest(server.URL()); }

  // Every token the launcher holds must stay out of these.
  void expectNoTokensIn(Launcher& l, const std::vector<std::string>& texts) {
    // The session is copied out during the locked read, so the searches below work on a copy and
    // don't hold up the launcher.
    auth::Session s = AppPeer{*l.app}.Read([](const Guarded& g) { return g.session; });
    for (const std::string& secret : {s.Token, s.Refresh}) {
      // Searching for an empty string succeeds at position 0, so an empty token would fail the
      // check for each text.
      if (secret.empty()) continue;
      for (const auto& text : texts) EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
  }

  PC pc;
  HTTPServer server;
  std::unique_ptr<FakeAccountService> fake;
};

TEST_F(AccountOps, SignInSolvesTheProofOfWorkAndKeepsTokensSealed) {
  Launcher l(pc);
  l.useManifest(man());
  // call takes the operation's name and its arguments as a JSON array. A refused sign-in still
  // returns the account view beside the error, so the page needs no second request to redraw.
  json::Value wrong = l.call("Login", R"(["lydia@example.com","wrong"])");
  EXPECT_EQ(wrong["kind"], "bad-credentials");
  EXPECT_EQ(wrong["error"], "That email and password don't match.");
  EXPECT_EQ(wrong["account"]["loggedIn"], false);

  // Counted after the refused attempt, so the sum further down covers the accepted sign-in alone.
  int logins = server.Count("/api/v1/auth/login");
  json::Value ok = l.call("Login", R"(["lydia@example.com","sworn to carry"])");
  EXPECT_FALSE(ok.contains("error")) << ok.dump();
  EXPECT_EQ(ok["account"]["loggedIn"], true);
  EXPECT_EQ(ok["account"]["displayName"], "Lydia");
  EXPECT_EQ(ok["account"]["mode"], "password");
  EXPECT_EQ(ok["account"]["enabled"], true);
  EXPECT_GT(ok["account"]["accountId"].get<int64_t>(), 0);
  // The service demanded a captcha; the launcher solved it and asked again.
  EXPECT_EQ(server.Count("/api/v1/auth/login"), logins + 2);

  // Read as raw text, because the token search must cover the whole file and not just the fields a
  // parser would show.
  std::string sealed = pc.read("account.json");
  auto envelope = json::Parse(sealed);
  ASSERT_TRUE(envelope) << sealed;
  EXPECT_EQ((*envelope)["enc"], "dpapi");
  json::Value state = l.call("GetState");
  EXPECT_EQ(state["account"]["loggedIn"], true);
  // This has to run while signed in: the helper takes the tokens from the live session, and with
  // an empty session it would skip both and pass without checking anything.
  expectNoTokensIn(
      l, {sealed, pc.read("config.json"), pc.read("launcher.log"), state.dump(), ok.dump()});
}

// A run stopped for want of a sign-in ("Log in to play.") is answered by
// one: that fault goes with the sign-in, while any other stays for the
// player to read.
TEST_F(AccountOps, ASignInEndsTheFaultThatAskedForIt) {
  // kept tells whether the fault planted before the sign-in is still in the state afterwards.
  struct Case {
    FaultKind before;
    bool kept;
  } cases[] = {{FaultKind::LoginRequired, false}, {FaultKind::GameNotFound, true}};
  for (const Case& c : cases) {
    Launcher l(pc);
    l.useManifest(man());
    // The fault is planted directly under the lock, so neither a game run nor a missing game has
    // to be staged.
    AppPeer{*l.app}.Update([&](Guarded& g) { g.fault = Fault::Of(c.before); });
    json::Value ok = l.call("Login", R"(["lydia@example.com","sworn to carry"])");
    ASSERT_FALSE(ok.contains("error")) << ok.dump();
    json::Value state = l.call("GetState");
    EXPECT_EQ(state.contains("error"), c.kept) << state.dump();
    // Both passes share one PC. Without the sign-out, the second launcher would find the saved
    // sign-in of the first and start by restoring it.
    l.call("Logout");
  }
}

TEST_F(AccountOps, ARestartRestoresTheSignInAndLogoutForgetsIt) {
  {
    // The inner scope ends the first launcher before the second starts, so what carries over is
    // what was saved on the PC.
    Launcher first(pc);
    first.useManifest(man());
    ASSERT_EQ(
        first.call("Login", R"(["lydia@example.com","sworn to carry"])")["account"]["loggedIn"],
        true);
  }
  Launcher again(pc);
  again.useManifest(man());
  EXPECT_EQ(again.call("GetState")["account"]["loggedIn"], true);
  // The count covers both launchers: the password sign-in needed no refresh, and the restore used
  // exactly one.
  EXPECT_EQ(server.Count("/api/v1/auth/refresh"), 1);

  // The service is gone: the local sign-out still completes.
  server.Stop();
  fs::path game = pc.dir.Path("game");
  // A sign-out also has to remove the auth data file from the game folder. The file is planted by
  // hand, and its content plays no part because the test looks at its existence alone.
  ASSERT_FALSE(MkdirAll(game / "Data/Platform/PluginsNoLoad", 0755));
  fs::path authData = game / "Data/Platform/PluginsNoLoad/auth-data-no-load.js";
  ASSERT_FALSE(WriteFileAtomic(authData, "x", 0644));
  // Sets the game folder directly, so Logout knows where to look without any detection having run.
  AppPeer{*again.app}.Update([&](Guarded& g) { g.game.Dir = PathToUtf8(game); });
  json::Value out = again.call("Logout");
  EXPECT_FALSE(out.contains("error")) << out.dump();
  EXPECT_EQ(out["account"]["loggedIn"], false);
  EXPECT_FALSE(Stat(pc.dataDir() / "account.json"));
  EXPECT_FALSE(Stat(authData));
  auto cfg = json::Parse(pc.read("config.json"));
  ASSERT_TRUE(cfg);
  // An absent accountId and a zero one both count as forgotten. contains comes first because get
  // on a null value would throw.
  EXPECT_FALSE((*cfg)["account"].contains("accountId") &&
               (*cfg)["account"]["accountId"].get<int64_t>() != 0);
}

// A sign-in that cannot be saved (a folder stands at account.json's name)
// still signs in, and says it ends with this run.
TEST_F(AccountOps, AnUnsavedSignInIsForThisSessionOnly) {
  ASSERT_FALSE(MkdirAll(pc.dataDir() / "account.json"));
  Launcher l(pc);
  l.useManifest(man());
  json::Value ok = l.call("Login", R"(["lydia@example.com","sworn to carry"])");
  EXPECT_FALSE(ok.contains("error")) << ok.dump();
  EXPECT_EQ(ok["account"]["loggedIn"], true);
  EXPECT_EQ(ok["account"]["sessionOnly"], true);
  EXPECT_EQ(l.call("GetState")["account"]["sessionOnly"], true);
  // The folder is still there, so the failed save has neither removed nor replaced what stood in
  // its way.
  EXPECT_TRUE(Stat(pc.dataDir() / "account.json")->isDir);
  EXPECT_NE(pc.read("launcher.log").find("sign-in not saved, so it ends with this run: "),
            std::string::npos)
      << pc.read("launcher.log");
  json::Value out = l.call("Logout");
  // The key is left out after the sign-out, not sent as false.
  EXPECT_FALSE(out["account"].contains("sessionOnly")) << out.dump();
}

TEST_F(AccountOps, ARefusedRestoreIsLoggedAndKeepsTheSavedSignIn) {
  {
    Launcher first(pc);
    first.useManifest(man());
    first.call("Login", R"(["lydia@example.com","sworn to carry"])");
  }
  // Kept as text to prove below that the refused restore left the file byte for byte as it was.
  std::string saved = pc.read("account.json");
  // 24 * 31 is 744 hours. The fake service's clock moves, so it is the service that answers with a
  // refusal, unlike the stopped server in the next test.
  fake->Advance(std::chrono::hours(24 * 31));  // the refresh token has expired
  Launcher again(pc);
  again.useManifest(man());
  json::Value account = again.call("GetState")["account"];
  EXPECT_EQ(account["loggedIn"], false);
  // The sign-in screen says why it shows.
  EXPECT_EQ(account["sessionExpired"], true) << account.dump();
  EXPECT_EQ(pc.read("account.json"), saved);
  std::string log = pc.read("launcher.log");
  size_t at = log.find("session refresh failed: ");
  EXPECT_NE(at, std::string::npos) << log;
  // Starting at at + 1 steps past the first match, so this proves the failure was logged once. If
  // the first search found nothing, npos + 1 wraps to 0 and the whole log is searched again, which
  // leaves the check above as the one that fails.
  EXPECT_EQ(log.find("session refresh failed: ", at + 1), std::string::npos) << log;
  json::Value in = again.call("Login", R"(["lydia@example.com","sworn to carry"])");
  EXPECT_FALSE(in["account"].contains("sessionExpired")) << in.dump();
}

// A service out of reach refused nothing: the saved sign-in has not expired.
TEST_F(AccountOps, AnUnreachableServiceIsNoExpiredSession) {
  {
    Launcher first(pc);
    first.useManifest(man());
    first.call("Login", R"(["lydia@example.com","sworn to carry"])");
  }
  // With the server stopped the refresh gets no answer at all, and the launcher has to tell that
  // apart from a refusal.
  server.Stop();
  Launcher again(pc);
  again.useManifest(man());
  json::Value account = again.call("GetState")["account"];
  EXPECT_EQ(account["loggedIn"], false);
  EXPECT_FALSE(account.contains("sessionExpired")) << account.dump();
}

TEST_F(AccountOps, RealmsListAndSelect) {
  Launcher l(pc);
  l.useManifest(man());
  json::Value r = l.call("Realms");
  ASSERT_EQ(r["realms"].size(), 2u) << r.dump();
  EXPECT_EQ(r["selected"], "main");
  EXPECT_FALSE(r.contains("provisional"));

  // A character belongs to one realm, so changing realms must drop the stored choice. The planted
  // 42 shows that the 0 below comes from the switch and is not the initial value.
  AppPeer{*l.app}.config()->Update([](config::Data& d) { d.ProfileID = 42; });
  r = l.call("SelectRealm", R"(["east"])");
  EXPECT_EQ(r["selected"], "east");
  EXPECT_EQ(AppPeer{*l.app}.config()->Read([](const config::Data& d) { return d.ProfileID; }), 0);

  // An unknown key is no error: the selection falls back to "main", which is both the manifest's
  // server key and the first realm added. The fallback is stored in the configuration as well as
  // reported.
  r = l.call("SelectRealm", R"(["nowhere"])");
  EXPECT_EQ(r["selected"], "main");
  EXPECT_EQ(AppPeer{*l.app}.config()->Read([](const config::Data& d) { return d.Realm; }), "main");
}

// The status is the chosen realm's: its address is pinged and the state says
// which realm and when, so that the rail and the chip show one figure; a
// realm whose game server stops answering reads offline at the next ping.
TEST(AccountStatus, TheStatusFollowsTheChosenRealm) {
  // One responder per realm, each on its own port. The player counts 3 and 37 differ so that a
  // status shows which of the two was pinged.
  testsupport::StatusResponder mainServer, eastServer;
  ASSERT_FALSE(mainServer.Start());
  ASSERT_FALSE(eastServer.Start());
  mainServer.SetStatus({.players = 3, .maxPlayers = 64, .name = "Main"});
  eastServer.SetStatus({.players = 37, .maxPlayers = 64, .name = "East"});
  HTTPServer service;
  ASSERT_FALSE(service.Start());
  FakeAccountService fake(service);
  fake.AddRealm("main", "Hollowmarch", "127.0.0.1", mainServer.Port(), 64);
  fake.AddRealm("east", "Hollowmarch East", "127.0.0.1", eastServer.Port(), 64);
  PC pc;
  Launcher l(pc);
  l.useManifest(accountsManifest(service.URL()));
  EXPECT_EQ(l.call("GetState")["account"]["serviceHost"], "127.0.0.1");
  // Asks for a ping and reads the state until realm and state both match, since an earlier status
  // may still belong to the other realm. The 2000 rounds of 10 ms give it at least 20 seconds;
  // after that it records a failure and returns the last status, so the caller's checks still run.
  auto statusOf = [&](const std::string& realm, const std::string& state) {
    json::Value s;
    for (int i = 0; i < 2000; ++i) {
      l.call("ServerStatus");
      s = l.call("GetState")["server"];
      if (s.value("realm", "") == realm && s["state"] == state) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no " << state << " status of " << realm << ": " << s.dump();
    return s;
  };
  struct Case {
    const char* realm;
    const char* name;
    int players;
  } cases[] = {{"main", "Hollowmarch", 3}, {"east", "Hollowmarch East", 37}};
  for (const auto& c : cases) {
    l.call("SelectRealm", json::Value::array({c.realm}).dump());
    json::Value s = statusOf(c.realm, "online");
    // The expected name is the one the account service lists, "Hollowmarch", and not the "Main"
    // that the responder reports about itself.
    EXPECT_EQ(s["name"], c.name) << c.realm;
    EXPECT_EQ(s["players"], c.players) << c.realm;
    // realm is a C string, so one side is made a std::string to compare the text and not the
    // pointers.
    EXPECT_EQ(s["port"], c.realm == std::string("main") ? mainServer.Port() : eastServer.Port());
    EXPECT_GT(s["at"].get<int64_t>(), 0) << c.realm;
  }
  eastServer.Stop();
  json::Value down = statusOf("east", "offline");
  // -1 stands for an unknown count; the 37 from the last good ping must not linger.
  EXPECT_EQ(down["players"], -1);
}

TEST_F(AccountOps, RealmsWithoutAListAreProvisional) {
  struct Case {
    const char* name;
    std::string apiBase;
    std::string kind;
  } cases[] = {
      {"404", server.URL(), ""},
      {"unreachable", "http://127.0.0.1:1", "offline"},
  };
  // Replaces the fake's own realms route, so it has to come after SetUp. It matters to the first
  // case, as the second calls another address.
  server.Handle("GET", "/api/v1/realms",
                [](const testsupport::Request&) { return Response::JSON(404, "{}"); });
  for (const auto& c : cases) {
    // A PC of its own keeps the configuration of one case out of the next.
    PC other;
    Launcher l(other);
    l.useManifest(accountsManifest(c.apiBase));
    json::Value r = l.call("Realms");
    ASSERT_EQ(r["realms"].size(), 1u) << c.name << r.dump();
    EXPECT_EQ(r["provisional"], true) << c.name;
    EXPECT_EQ(r["realms"][0]["key"], "main") << c.name;
    EXPECT_EQ(r["realms"][0]["name"], "Hollowmarch") << c.name;
    EXPECT_EQ(r["realms"][0]["port"], 7777) << c.name;
    // The 404 answer carries no kind, which value reads as an empty string, while a service out of
    // reach is reported as "offline".
    EXPECT_EQ(r.value("kind", ""), c.kind) << c.name;
  }
}

TEST_F(AccountOps, CharactersCreateSelectDelete) {
  Launcher l(pc);
  l.useManifest(man());
  // Reads the stored choice and not the answer of a call, so the checks below prove that the
  // selection reached the configuration.
  auto profile = [&] {
    return AppPeer{*l.app}.config()->Read([](const config::Data& d) { return d.ProfileID; });
  };
  // Signed out: nothing to manage, and no request.
  EXPECT_EQ(l.call("CreateCharacter", R"(["Aela"])")["kind"], "login-required");
  EXPECT_EQ(l.call("DeleteCharacter", "[5]")["kind"], "login-required");
  EXPECT_EQ(server.Count("/api/v1/characters"), 0);

  l.call("Login", R"(["lydia@example.com","sworn to carry"])");
  EXPECT_EQ(l.call("Realms")["selected"], "main");
  // The blanks around the name are there to be trimmed, as the next check shows.
  json::Value r = l.call("CreateCharacter", R"(["  Aela  "])");
  ASSERT_EQ(r["characters"].size(), 1u) << r.dump();
  EXPECT_EQ(r["characters"][0]["name"], "Aela");
  r = l.call("CreateCharacter", R"(["Brynjolf"])");
  ASSERT_EQ(r["characters"].size(), 2u) << r.dump();
  EXPECT_EQ(r["manage"], true);
  EXPECT_EQ(r["maxSlots"], 3);
  int64_t aela = r["characters"][0]["profileId"].get<int64_t>();
  int64_t bryn = r["characters"][1]["profileId"].get<int64_t>();

  r = l.call("SelectCharacter", "[" + std::to_string(bryn) + "]");
  EXPECT_EQ(r["selectedId"], bryn);
  EXPECT_EQ(r["realm"], "main");
  EXPECT_EQ(profile(), bryn);

  // An ID outside the realm's list is refused and the earlier choice stays. With accounts off the
  // same number is accepted, as the next test shows.
  r = l.call("SelectCharacter", "[123456789]");
  EXPECT_EQ(r["error"], "That character is not on this realm.");
  EXPECT_EQ(profile(), bryn);

  // Deleting the selected one moves to the lowest slot; the last one to 0.
  r = l.call("DeleteCharacter", "[" + std::to_string(bryn) + "]");
  EXPECT_EQ(r["selectedId"], aela);
  EXPECT_EQ(profile(), aela);
  // A character the service does not know, never or no longer: the service's
  // own wording, and the selection stays.
  for (int64_t gone : {int64_t{123456789}, bryn}) {
    r = l.call("DeleteCharacter", "[" + std::to_string(gone) + "]");
    EXPECT_EQ(r["kind"], "internal") << gone;
    EXPECT_EQ(r["error"], "no such character") << gone;
    EXPECT_EQ(profile(), aela) << gone;
  }
  r = l.call("DeleteCharacter", "[" + std::to_string(aela) + "]");
  EXPECT_EQ(r["characters"].size(), 0u);
  EXPECT_EQ(profile(), 0);
  auto saved = json::Parse(pc.read("config.json"));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->contains("profileId") && (*saved)["profileId"].get<int64_t>() != 0);
}

TEST_F(AccountOps, AccountsOffAnswerWithoutARequest) {
  Launcher l(pc);
  manifest::Manifest off;
  off.server.name = "Hollowmarch";
  l.useManifest(off);
  for (const auto& [op, args] : std::vector<std::pair<std::string, std::string>>{
           {"Login", R"(["a@b.c","x"])"},
           {"LoginWithCaptcha", R"(["a@b.c","x","",""])"},
           {"Register", R"(["a@b.c","x","Name","",""])"},
           {"Captcha", R"(["login"])"},
       }) {
    json::Value r = l.call(op, args);
    EXPECT_EQ(r["kind"], "accounts-disabled") << op;
  }
  EXPECT_TRUE(server.Requests().empty());

  // With accounts off there is no list to check against, so a typed player ID is taken as it is
  // and comes back as a single local character that cannot be managed.
  json::Value r = l.call("SelectCharacter", "[123456789]");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  ASSERT_EQ(r["characters"].size(), 1u);
  EXPECT_EQ(r["characters"][0]["profileId"], 123456789);
  EXPECT_EQ(r["characters"][0]["local"], true);
  EXPECT_EQ(r["selectedId"], 123456789);
  EXPECT_EQ(r["manage"], false);
  EXPECT_EQ(l.call("GetState")["account"]["profileId"], 123456789);
  // 0 is the value for no character chosen, so it cannot be picked as an ID.
  EXPECT_EQ(l.call("SelectCharacter", "[0]")["error"], "That is not a valid player ID.");
}

}  // namespace
}  // namespace hm::app
