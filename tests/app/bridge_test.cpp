/*
 * Drives the call bridge directly, with no server in between. A handler is bound under a name, a
 * call passes it a JSON array of arguments, and the answer is either the result as JSON text or an
 * error. The first two tests bind small lambdas and watch captured locals to learn whether a
 * handler ran and with what. The last binds a real App over a headless window and reads that
 * window's counters, so the app needs its shell and context set up before the operations are
 * called.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "base/version.h"
#include "manifest/url.h"
#include "shell/headless.h"

namespace hm::app {
namespace {

json::Value args(const char* text) {
  return json::Value::parse(text);
}

TEST(Bridge, TypedArgumentsAndResults) {
  Bridge b;
  std::string seen;
  b.BindTyped<std::string, int64_t>("Pair", [&](std::string s, int64_t n) {
    seen = s + ":" + std::to_string(n);
    return SimpleResult{};
  });
  b.BindTyped<>("Nothing", [] {});
  // The number is 2^53 + 1, which a double would round to 9007199254740992, so this fails if
  // integers pass through floating point on the way to the handler.
  auto r = b.Call("Pair", args(R"(["x", 9007199254740993])"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "{}");
  EXPECT_EQ(seen, "x:9007199254740993");
  EXPECT_EQ(*b.Call("Nothing", args("[]")), "null");
  // Pair was bound first, so the expected order is by name and not by binding.
  EXPECT_EQ(b.Names(), (std::vector<std::string>{"Nothing", "Pair"}));
}

TEST(Bridge, BadCallsAreErrorsAndRunNothing) {
  Bridge b;
  int runs = 0;
  b.BindTyped<std::string>("One", [&](std::string) { ++runs; });
  struct Case {
    const char* op;
    const char* args;
    const char* want;
  };
  const Case cases[] = {
      {"Missing", "[]", "Missing: unknown operation"},
      {"One", "[]", "One: wants 1 arguments, got 0"},
      {"One", R"(["a","b"])", "One: wants 1 arguments, got 2"},
      {"One", "[5]", "One: argument 1: "},
      {"One", R"({"a":1})", "One: arguments must be an array"},
  };
  for (const auto& c : cases) {
    auto r = b.Call(c.op, args(c.args));
    ASSERT_FALSE(r) << c.op << c.args;
    // rfind with position 0 can match only at the start, so this is a prefix test. The
    // argument-kind case relies on it: its expected text stops after "One: argument 1: " and
    // leaves the rest of the wording open.
    EXPECT_EQ(r.error().message().rfind(c.want, 0), 0u) << r.error().message();
  }
  EXPECT_TRUE(Is(b.Call("Missing", args("[]")).error(), ErrUnknownOperation));
  // Checked once after the loop, since a single run by any of the refused calls would leave the
  // count above zero.
  EXPECT_EQ(runs, 0);
}

TEST(Bridge, AppOperationsAreBoundUnderTheirGuards) {
  auto window = std::make_shared<shell::Headless>();
  auto sh = std::make_shared<WindowShell>();
  // The test keeps its own reference to the window, so it can read the counters after the app has
  // acted on it.
  sh->SetContext(window);
  App app(sh, nullptr, kVersion, manifest::kDefaultURL);
  Bridge b;
  BindApp(b, app);
  const std::set<std::string> contract = {"ApplyLauncherUpdate",
                                          "BrowseForGame",
                                          "Cancel",
                                          "Captcha",
                                          "Characters",
                                          "ChooseSKSEArchive",
                                          "Close",
                                          "CreateCharacter",
                                          "DeleteCharacter",
                                          "DisableBlockedMods",
                                          "GetSettings",
                                          "GetState",
                                          "InstallFoundSKSE",
                                          "Login",
                                          "LoginWithCaptcha",
                                          "Logout",
                                          "Minimise",
                                          "News",
                                          "OpenAsideFolder",
                                          "OpenExternal",
                                          "OpenGameFolder",
                                          "OpenLogFolder",
                                          "OpenLogs",
                                          "Play",
                                          "Preflight",
                                          "ReadLog",
                                          "Realms",
                                          "Register",
                                          "Repair",
                                          "ResetLauncher",
                                          "ResolveUnsupportedVersion",
                                          "RestartElevated",
                                          "SaveSupportBundle",
                                          "SelectCharacter",
                                          "SelectRealm",
                                          "ServerStatus",
                                          "SetChannel",
                                          "SetGamePath",
                                          "SetSettings",
                                          "Status"};
  // A set drops duplicates, so a name listed twice would show up here as a smaller count. Adding
  // an operation means changing both the list and this number.
  ASSERT_EQ(contract.size(), 40u);
  for (const auto& name : b.Names()) EXPECT_TRUE(contract.contains(name)) << name;
  auto status = b.Call("Status", args("[]"));
  ASSERT_TRUE(status);
  // Both names must answer the same text, which also needs the state to stay unchanged between the
  // two calls.
  EXPECT_EQ(*status, *b.Call("GetState", args("[]")));
  EXPECT_EQ(*b.Call("Minimise", args("[]")), "null");
  EXPECT_EQ(window->minimisedCount(), 1);
  EXPECT_EQ(*b.Call("Close", args("[]")), "null");
  EXPECT_EQ(window->quitCount(), 1);
}

}  // namespace
}  // namespace hm::app
