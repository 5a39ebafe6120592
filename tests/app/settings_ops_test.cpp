// App's settings and housekeeping operations through the real bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/served_launcher.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "support/http_server.h"
#include "support/status_responder.h"

namespace hm::app {
namespace {

TEST(SettingsOps, SetSettingsSavesAllButTheGamePath) {
  PC pc;
  Launcher l(pc);
  AppPeer{*l.app}.config()->Update([](config::Data& d) {
    d.GamePath = "/games/skyrim";
    d.Account.Email = "lydia@example.com";
    d.Settings.RememberEmail = true;
  });
  json::Value r =
      l.call("SetSettings", R"([{"channel":" Beta ","manifestUrl":"  https://x.invalid/m.json ",
      "ignoreVersion":true,"rememberEmail":false,"gamePath":"/elsewhere","seenPlayerIdIntro":true,
      "downloadLimit":2048}])");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["settings"]["downloadLimit"], 2048);
  EXPECT_EQ(fetch::DownloadLimit(), 2048 * 1024);  // at once, for transfers under way too
  EXPECT_EQ(r["settings"]["channel"], "beta");
  EXPECT_EQ(r["settings"]["manifestUrl"], "https://x.invalid/m.json");
  EXPECT_EQ(r["settings"]["gamePath"], "/games/skyrim");
  auto saved = json::Parse(pc.read("config.json"));
  ASSERT_TRUE(saved) << pc.read("config.json");
  EXPECT_EQ((*saved)["gamePath"], "/games/skyrim");
  EXPECT_EQ((*saved)["settings"]["ignoreVersion"], true);
  EXPECT_EQ((*saved)["settings"]["downloadLimit"], 2048);
  EXPECT_FALSE((*saved)["account"].contains("email")) << saved->dump();
  EXPECT_EQ(l.call("GetSettings")["settings"], r["settings"]);

  json::Value bad = l.call("SetSettings", R"([{"channel":"no such channel!"}])");
  EXPECT_TRUE(bad.contains("error")) << bad.dump();
  EXPECT_EQ(bad["settings"]["channel"], "beta");
  json::Value negative = l.call("SetSettings", R"([{"channel":"beta","downloadLimit":-1}])");
  EXPECT_TRUE(negative.contains("error")) << negative.dump();
  EXPECT_EQ(negative["settings"]["downloadLimit"], 2048);

  EXPECT_FALSE(l.call("ResetLauncher").contains("error"));
  EXPECT_EQ(fetch::DownloadLimit(), 0);
}

// Two status requests close together start one ping; SetChannel answers at
// once and reads the new channel's manifest in the background.
TEST(SettingsOps, SetChannelAndServerStatus) {
  testsupport::HTTPServer host;
  std::mutex mu;
  std::vector<std::string> asked;
  host.Handle("GET", "/*", [&](const testsupport::Request& r) {
    // The handler adds to the list while the test may be reading it through askedFor, so both take
    // the mutex.
    std::lock_guard lk(mu);
    asked.push_back(r.path);
    return testsupport::Response::Text(404, "no manifest here");
  });
  ASSERT_FALSE(host.Start());
  auto askedFor = [&](const std::string& path) {
    std::lock_guard lk(mu);
    return std::count(asked.begin(), asked.end(), path);
  };
  PC pc;
  Launcher l(pc, host.URL() + "/manifest.json");
  // The beta manifest must not have been asked for yet, or the check at the end would prove
  // nothing about SetChannel.
  EXPECT_EQ(askedFor("/manifest-beta.json"), 0);

  testsupport::StatusResponder responder;
  ASSERT_FALSE(responder.Start());
  // The slow answer keeps the first ping under way while the second request comes in, which is the
  // overlap under test.
  responder.SetDelay(std::chrono::milliseconds(300));
  manifest::Manifest m;
  m.server = {.name = "Hollowmarch", .host = "127.0.0.1", .port = responder.Port()};
  l.useManifest(m);
  // The start-up refresh's own ping may still be on its way and find this
  // manifest; it is over well within a second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Start-up may have pinged this responder already, so the test counts from here and not from
  // zero.
  const int before = responder.Requests();
  json::Value first = l.call("ServerStatus");
  json::Value second = l.call("ServerStatus");
  EXPECT_TRUE(first.contains("server")) << first.dump();
  EXPECT_EQ(first["server"], second["server"]);
  // Waits up to about 3 seconds for the ping to arrive. The fixed pause after the loop then gives
  // a wrong second ping time to show up in the count.
  for (int i = 0; i < 300 && responder.Requests() == before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // room for a second ping
  EXPECT_EQ(responder.Requests(), before + 1);
  for (int i = 0; i < 300 && l.call("GetState")["server"]["state"] != "online"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(l.call("GetState")["server"]["players"], 7);

  json::Value bad = l.call("SetChannel", R"(["no such channel!"])");
  EXPECT_TRUE(bad.contains("error")) << bad.dump();
  json::Value r = l.call("SetChannel", R"([" Beta "])");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["settings"]["channel"], "beta");
  auto saved = json::Parse(pc.read("config.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["channel"], "beta");
  // SetChannel doesn't wait for the manifest, so the request is polled for, up to about 5 seconds.
  // More than one request is accepted.
  for (int i = 0; i < 500 && askedFor("/manifest-beta.json") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(askedFor("/manifest-beta.json"), 1);
}

TEST(SettingsOps, OpenExternalOpensOnlyWebLinks) {
  PC pc;
  Launcher l(pc);
  for (const char* link : {"file:///etc/passwd", "hmtest://open", "javascript:alert(1)",
                           "ms-settings:", "https://hollowmarch.net/\r\nx", ""}) {
    json::Value r = l.call("OpenExternal", json::Value::array({link}).dump());
    EXPECT_EQ(r["error"], "That link can't be opened.") << link;
    EXPECT_EQ(r.value("detail", ""), link);
    EXPECT_EQ(r["kind"], "internal") << link;
  }
  EXPECT_FALSE(l.call("OpenExternal", R"(["https://hollowmarch.net/news"])").contains("error"));
  // A scheme is the same in any case.
  EXPECT_FALSE(l.call("OpenExternal", R"(["HTTPS://hollowmarch.net"])").contains("error"));
}

// In the browser the log folder cannot be opened, so the page shows the log:
// its lines as the file holds them (ReadTail's limits are logfile's tests).
TEST(SettingsOps, ReadLogGivesTheLogsLines) {
  PC pc;
  Launcher l(pc);
  json::Value r = l.call("ReadLog");
  EXPECT_FALSE(r.contains("error"));
  EXPECT_EQ(r["path"], PathToUtf8(pc.dataDir() / "launcher.log"));
  std::vector<std::string> want;
  std::string text = pc.read("launcher.log");
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    want.push_back(text.substr(at, nl - at));
  ASSERT_FALSE(want.empty());
  std::vector<std::string> got = r["lines"];
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())),
            want);
  EXPECT_EQ(r["cut"], false);
}

TEST(SettingsOps, WithoutAManifestOrGameFolder) {
  PC pc;
  Launcher l(pc);
  json::Value news = l.call("News");
  // Having no manifest is reported by kind alone, with no error text, and items is null rather
  // than an empty list.
  EXPECT_EQ(news["kind"], "offline");
  EXPECT_FALSE(news.contains("error"));
  EXPECT_TRUE(news["items"].is_null());
  EXPECT_EQ(l.call("OpenGameFolder")["kind"], "game-not-found");
  // With no blocked mods found and no launcher update at hand, both operations answer "busy"
  // instead of doing nothing silently.
  EXPECT_EQ(l.call("DisableBlockedMods")["kind"], "busy");
  EXPECT_EQ(l.call("ApplyLauncherUpdate")["kind"], "busy");

  manifest::Manifest m;
  m.news.push_back({.id = "n1", .title = "Patch day"});
  l.useManifest(m);
  news = l.call("News");
  EXPECT_FALSE(news.contains("kind"));
  ASSERT_EQ(news["items"].size(), 1u);
  EXPECT_EQ(news["items"][0]["title"], "Patch day");
}

TEST(SettingsOps, DisableBlockedModsMovesThemAsideAndClearsTheFault) {
  PC pc;
  Launcher l(pc);
  fs::path game = pc.dir.Path("game");
  ASSERT_FALSE(MkdirAll(game / "Data", 0755));
  ASSERT_FALSE(WriteFileAtomic(game / "Data/Cheat.esp", "x"));
  ASSERT_FALSE(WriteFileAtomic(game / "Data/Fine.esp", "x"));
  manifest::Manifest m;
  m.blocked.push_back({.file = "Cheat.esp", .severity = "block"});
  l.useManifest(m);
  AppPeer{*l.app}.Update([&](Guarded& g) { g.game.Dir = PathToUtf8(game); });
  AppPeer{*l.app}.setFault(
      {"This server does not allow Data/Cheat.esp.", "", FaultKind::BlockedMods});

  json::Value r = l.call("DisableBlockedMods");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_FALSE(Stat(game / "Data/Cheat.esp"));
  EXPECT_TRUE(Stat(game / "Data/Cheat.esp.disabled-by-hollowmarch"));
  EXPECT_TRUE(Stat(game / "Data/Fine.esp"));
  EXPECT_FALSE(l.call("GetState").contains("error"));
  EXPECT_NE(pc.read("launcher.log").find("disabled a blocked mod: Data/Cheat.esp"),
            std::string::npos);
}

// A reset leaves no view of the old configuration behind: the game folder it
// named and the client files it recorded as installed are gone from the state
// at once. The player's choice to have the e-mail address remembered stays,
// as the saved sign-in does. Without accounts the PC has a new player ID at
// once, saved as a start saves it, so the next start shows the same one.
TEST(SettingsOps, ResetLauncherWithoutAConfigFile) {
  PC pc;
  Launcher l(pc);
  AppPeer{*l.app}.config()->Update([](config::Data& d) {
    d.Channel = "beta";
    d.GamePath = "/games/skyrim";
    d.LastClientVersion = "1.4.2";
    d.Settings.RememberEmail = true;
    d.Account.Email = "lydia@example.com";
  });
  AppPeer{*l.app}.Update([](Guarded& g) {
    g.game = {.Found = true, .Dir = "/games/skyrim", .Version = "1.6.1170.0", .Writable = true};
    g.client.InstalledVer = "1.4.2";
    g.client.Checked = g.client.UpToDate = true;
  });
  // The start-up refresh saved the new player id: take the file away again.
  Remove(pc.dataDir() / "config.json").ignore();
  ASSERT_FALSE(Stat(pc.dataDir() / "config.json"));
  json::Value r = l.call("ResetLauncher");
  EXPECT_FALSE(r.contains("error")) << r.dump();
  json::Value state = l.call("GetState");
  EXPECT_EQ(state["settings"]["channel"], "");
  EXPECT_FALSE(state["settings"].contains("gamePath"));
  EXPECT_NE(state["game"]["dir"], "/games/skyrim") << state["game"].dump();
  EXPECT_FALSE(state["client"].contains("installedVersion")) << state["client"].dump();
  EXPECT_FALSE(state["client"]["upToDate"]);
  EXPECT_TRUE(state["settings"]["rememberEmail"]);
  EXPECT_EQ(AppPeer{*l.app}.config()->Read([](const config::Data& d) { return d.Account.Email; }),
            "lydia@example.com");
  ASSERT_TRUE(state["account"].contains("profileId")) << state["account"].dump();
  EXPECT_NE(state["account"]["profileId"], 0);
  auto saved = json::Parse(pc.read("config.json"));
  ASSERT_TRUE(saved) << pc.read("config.json");
  EXPECT_EQ((*saved)["profileId"], state["account"]["profileId"]);
}

}  // namespace
}  // namespace hm::app
