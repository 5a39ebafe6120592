/*
 * Drives App without a real window: a headless shell records the events App emits, and a clock
 * moved by hand decides the close rule. AppPeer plants state under App's lock and Status reads it
 * back, either as fields or as the JSON the page receives. The first tests need no start-up, while
 * the later ones call startup and shutdown over a temporary data folder and then read the events,
 * the log and the saved files. shutdown comes before those reads because it waits for the
 * background tasks.
 */
#include "app/app_peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/bridge.h"
#include "app/faults.h"
#include "app/window_size.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/version.h"
#include "config/config.h"
#include "logfile/logfile.h"
#include "manifest/url.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "shell/headless.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::app {
namespace {

using namespace std::chrono_literals;

// An App over a headless window, with a clock the test moves.
struct Fixture {
  // Members are built in this order, and app takes sh, so sh has to come before it. The clock and
  // the cancel function capture this, so a Fixture must stay where it was built.
  std::shared_ptr<shell::Headless> window = std::make_shared<shell::Headless>();
  std::shared_ptr<WindowShell> sh = std::make_shared<WindowShell>();
  App app;
  App::Clock::time_point t{};
  int cancels = 0;

  // Gives the shell its window directly and not through startup, so no refresh runs in the
  // background unless a test calls startup itself. The null argument leaves App without a log.
  explicit Fixture(std::string_view url = manifest::kDefaultURL) : app{sh, nullptr, kVersion, url} {
    sh->SetContext(window);
    AppPeer{app}.SetClock([this] { return t; });
  }
  // Makes App look busy without any work behind it. busy is not cleared by the cancel function,
  // which just counts its calls, so a test can tell a held close from a cancelled job.
  void startJob() {
    AppPeer{app}.Update([this](Guarded& g) {
      g.busy = true;
      g.cancel = [this] { ++cancels; };
    });
  }
  // Counts the questions put to the player and checks the payload of each one on the way.
  int closeRequests() const {
    int n = 0;
    for (const auto& e : window->events())
      if (e.name == kEventCloseRequested) {
        EXPECT_EQ(e.payload, R"({"busy":true})");
        ++n;
      }
    return n;
  }
};

TEST(CloseRule, IdleClosesAtOnce) {
  Fixture f;
  // beforeClose answers true to hold the window and false to let it close.
  EXPECT_FALSE(f.app.beforeClose());
  EXPECT_EQ(f.closeRequests(), 0);
}

TEST(CloseRule, BusyRefusesOnceThenClosesWithin30s) {
  Fixture f;
  f.startJob();
  EXPECT_TRUE(f.app.beforeClose());
  EXPECT_EQ(f.closeRequests(), 1);
  EXPECT_EQ(f.cancels, 0);
  // 29 s is still inside the limit, so this second attempt counts as the confirmation: it cancels
  // the job and lets the window go without asking again.
  f.t += 29s;
  EXPECT_FALSE(f.app.beforeClose());
  EXPECT_EQ(f.cancels, 1);
  EXPECT_EQ(f.closeRequests(), 1);
  // Once closing, the window is never held again.
  EXPECT_FALSE(f.app.beforeClose());
}

TEST(CloseRule, SecondAttemptAfter30sIsAFirstAttemptAgain) {
  Fixture f;
  f.startJob();
  EXPECT_TRUE(f.app.beforeClose());
  // The limit excludes its end: at exactly 30 s the earlier attempt has lapsed, so the player is
  // asked again and the job is left running.
  f.t += 30s;
  EXPECT_TRUE(f.app.beforeClose());
  EXPECT_EQ(f.closeRequests(), 2);
  EXPECT_EQ(f.cancels, 0);
  // Counted from the second attempt, 1 s is well inside the limit, although 31 s have passed since
  // the first. The lapsed attempt has therefore started a new period.
  f.t += 1s;
  EXPECT_FALSE(f.app.beforeClose());
}

TEST(CloseRule, CloseCancelsAndQuitsWithoutAsking) {
  Fixture f;
  f.startJob();
  f.app.Close();
  EXPECT_EQ(f.cancels, 1);
  EXPECT_EQ(f.window->quitCount(), 1);
  // Quitting a window can lead back to beforeClose, so Close must already have marked App as
  // closing, or the busy job would hold the window it has just told to quit.
  EXPECT_FALSE(f.app.beforeClose());
  EXPECT_EQ(f.closeRequests(), 0);
}

TEST(WindowOps, MinimiseAndSecondInstanceReachTheWindow) {
  Fixture f;
  f.app.Minimise();
  f.app.onSecondInstance();
  EXPECT_EQ(f.window->minimisedCount(), 1);
  EXPECT_EQ(f.window->shownCount(), 1);
}

TEST(WindowShellTest, WithoutContextPickersSayNoWindow) {
  // No SetContext call, so the shell has nothing to pass the requests to; the pickers return an
  // error instead of a path.
  WindowShell sh;
  auto dir = sh.ChooseDirectory("t", "");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "no window");
  auto file = sh.ChooseFile("t", "", "Archives", "*.7z");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "no window");
  sh.Emit("launcher:state", "{}");  // nothing to do, nothing breaks
}

TEST(WindowShellTest, DefaultFolderOnlyWhenItExists) {
  Fixture f;
  std::string existing = PathToUtf8(fs::temp_directory_path());
  ASSERT_TRUE(f.sh->ChooseDirectory("Pick", existing));
  EXPECT_EQ(f.window->lastPicker(), (std::vector<std::string>{"Pick", existing}));
  // A folder that does not exist is replaced by an empty one before the window sees it, while the
  // title and the filter pass through unchanged.
  ASSERT_TRUE(f.sh->ChooseFile("Pick", existing + "/no-such-folder", "Archives", "*.7z"));
  EXPECT_EQ(f.window->lastPicker(), (std::vector<std::string>{"Pick", "", "Archives", "*.7z"}));
}

// The area is given as left, top, right, bottom and then the two DPI values. Each side is scaled
// by 96 / DPI and caps the wanted size: for the offset case (1540 - 100) * 96 / 144 = 960 and (950
// - 50) * 96 / 144 = 600. 1499 and 959 give 999.3 and 639.3, which are cut to 999 and 639. Without
// a monitor, with a zero DPI or with an empty area the wanted size is returned as it is.
TEST(FitToPrimaryScreen, Arithmetic) {
  struct Case {
    const char* name;
    std::optional<platform::MonitorArea> monitor;
    Size want, wantMin;
  };
  const Case cases[] = {
      {"150% with a roomy work area",
       platform::MonitorArea{0, 0, 1920, 1020, 144, 144},
       {1000, 640},
       {900, 580}},
      {"small work area", platform::MonitorArea{0, 0, 960, 600, 96, 96}, {960, 600}, {900, 580}},
      {"scaled small area, offset origin",
       platform::MonitorArea{100, 50, 1540, 950, 144, 144},
       {960, 600},
       {900, 580}},
      {"truncating division",
       platform::MonitorArea{0, 0, 1499, 959, 144, 144},
       {999, 639},
       {900, 580}},
      {"no monitor", std::nullopt, {1000, 640}, {900, 580}},
      {"zero horizontal DPI",
       platform::MonitorArea{0, 0, 800, 500, 0, 96},
       {1000, 640},
       {900, 580}},
      {"zero vertical DPI", platform::MonitorArea{0, 0, 800, 500, 96, 0}, {1000, 640}, {900, 580}},
      {"empty work area", platform::MonitorArea{0, 0, 0, 0, 96, 96}, {1000, 640}, {900, 580}},
  };
  for (const auto& c : cases) {
    // The query is passed in, so the arithmetic runs on the table's values whatever screen the
    // test machine has.
    MonitorQuery q = [&] { return c.monitor; };
    EXPECT_EQ(fitToPrimaryScreen(1000, 640, q), c.want) << c.name;
    EXPECT_EQ(fitToPrimaryScreen(900, 580, q), c.wantMin) << c.name;
  }
}

TEST(ResolvedURL, ReadsTheConfiguration) {
  Fixture f;
  EXPECT_EQ(AppPeer{f.app}.resolvedURL(), manifest::kDefaultURL);
  // The channel's name goes into the file name of the manifest, so "beta" leads to
  // manifest-beta.json.
  AppPeer{f.app}.config()->Update([](config::Data& d) { d.Channel = "beta"; });
  EXPECT_EQ(AppPeer{f.app}.resolvedURL(), "https://hollowmarch.net/client/manifest-beta.json");
  // An address in the settings wins over the channel, which is still "beta" here, and the blanks
  // around it are trimmed.
  AppPeer{f.app}.config()->Update(
      [](config::Data& d) { d.Settings.ManifestURL = " https://x/m.json "; });
  EXPECT_EQ(AppPeer{f.app}.resolvedURL(), "https://x/m.json");
}

std::vector<std::string> keysOf(const json::Value& v) {
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Goes through the encoded text, so the tests see what the page would see. Text that does not
// parse is reported as a failure and gives a null value, so no empty result is dereferenced.
json::Value encoded(const State& s) {
  auto v = json::Parse(json::Encode(s));
  EXPECT_TRUE(v);
  return v ? *v : json::Value();
}

TEST(Snapshot, StartingStateHasExactlyTheKeys) {
  Fixture f;
  json::Value v = encoded(f.app.Status());
  // nlohmann orders object keys alphabetically; compare as sets.
  auto sorted = [](std::vector<std::string> k) {
    std::sort(k.begin(), k.end());
    return k;
  };
  // Equality also catches a key too many: the fault, blocked and question keys must be absent
  // while they have nothing to say.
  EXPECT_EQ(keysOf(v),
            sorted({"ready", "busy", "running", "phase", "game", "client", "account", "server",
                    "launcher", "settings", "news", "firstRun", "configReset"}));
  EXPECT_TRUE(v["news"].is_null());
  // Before the first ping, -1 marks the ping time and the player count as unknown, and there is no
  // port key.
  EXPECT_EQ(v["server"],
            json::Value::parse(R"({"state":"checking","pingMs":-1,"players":-1,"maxPlayers":0})"));
  EXPECT_EQ(v["phase"]["phase"], "idle");
  EXPECT_EQ(v["phase"]["etaSeconds"], -1);
  EXPECT_EQ(v["account"],
            json::Value::parse(
                R"({"enabled":false,"mode":"none","loggedIn":false,"registerOpen":false})"));
  EXPECT_EQ(keysOf(v["game"]), sorted({"found", "supported", "writable"}));
  EXPECT_EQ(keysOf(v["client"]), sorted({"files", "totalBytes", "updateFiles", "updatePrune",
                                         "updateBytes", "upToDate", "checked", "offline"}));
  EXPECT_EQ(keysOf(v["settings"]),
            sorted({"channel", "ignoreVersion", "rememberEmail", "seenPlayerIdIntro",
                    "seenFirstRunNote", "downloadLimit"}));
  // The fixture passes kVersion, so this literal has to change together with it.
  EXPECT_EQ(v["launcher"]["version"], "1.5.0");
  EXPECT_EQ(v["launcher"]["manifestUrl"], manifest::kDefaultURL);
  EXPECT_TRUE(v["firstRun"].get<bool>());
  EXPECT_EQ(json::Encode(f.app.GetState()), json::Encode(f.app.Status()));
}

TEST(Snapshot, KeyOrderAndOptionalKeys) {
  // This test searches the encoded text and does not parse it, because parsing would sort the keys
  // and lose the order under test.
  State s;
  s.Fault = {"msg", "det", FaultKind::Internal};
  // The second field is empty, and the expected text below shows that its key is then left out.
  s.Blocked = {{"Data/x.esp", "", false, MatchedBy::Name}};
  s.Game.Dir = "C:/Games/Skyrim";
  s.Server.Port = 10578;
  s.Settings.ManifestURL = "https://x/m.json";
  // The payload is already JSON and must be embedded as an object; quoted as a string it would not
  // match the text expected below.
  s.Question = QuestionState{"launcher:needs-skse", R"({"page":"https://p/"})"};
  std::string text = json::Encode(s);
  // Declared order, with the fault keys first and the pending question last.
  EXPECT_EQ(text.find(R"({"error":"msg","detail":"det","kind":"internal","ready":false,)"), 0u);
  EXPECT_NE(
      text.find(
          R"("firstRun":false,"configReset":false,"blocked":[{"file":"Data/x.esp","blocks":false,"matchedBy":"name"}],)"
          R"("question":{"event":"launcher:needs-skse","payload":{"page":"https://p/"}}})"),
      std::string::npos);
  EXPECT_NE(text.find(R"("game":{"found":false,"dir":"C:/Games/Skyrim","supported")"),
            std::string::npos);
  // The port key appears once the port is set; the starting state above has none.
  EXPECT_NE(text.find(R"("port":10578)"), std::string::npos);
  EXPECT_NE(text.find(R"("settings":{"channel":"","manifestUrl":"https://x/m.json",)"),
            std::string::npos);
}

TEST(Snapshot, CopiesAppFieldsAndConfiguration) {
  Fixture f;
  AppPeer{f.app}.config()->Update([](config::Data& d) {
    d.LastClientVersion = "2.0.0";
    d.GamePath = "/games/skyrim";
    d.Settings.RememberEmail = true;
  });
  // Two of these reach the page under other names: cfgReset as configReset, and updateTo as
  // updateAvailable within launcher.
  AppPeer{f.app}.Update([](Guarded& g) {
    g.ready = true;
    g.cfgReset = true;
    g.updateTo = "1.6.0";
  });
  json::Value v = encoded(f.app.Status());
  EXPECT_FALSE(v["firstRun"].get<bool>());
  EXPECT_TRUE(v["ready"].get<bool>());
  EXPECT_TRUE(v["configReset"].get<bool>());
  EXPECT_EQ(v["launcher"]["updateAvailable"], "1.6.0");
  EXPECT_EQ(v["settings"]["gamePath"], "/games/skyrim");
  EXPECT_TRUE(v["settings"]["rememberEmail"].get<bool>());
}

// A snapshot reads App and the configuration in one hold of the lock: with
// the configuration swapped underneath it (as a reset does), the account view
// and the settings always come from the same one.
TEST(Snapshot, OneConfigurationPerSnapshot) {
  Fixture f;
  auto configWith = [](const std::string& name) {
    auto c = std::make_shared<config::Config>();
    c->Update([&](config::Data& d) {
      d.Account.Email = name + "@example.com";
      d.Channel = name;
    });
    return c;
  };
  std::shared_ptr<config::Config> pair[] = {configWith("one"), configWith("two")};
  // Must happen before the snapshots begin. App's own configuration has an empty email and
  // channel, which would not satisfy the comparison below and would count as mixed.
  AppPeer{f.app}.Update([&](Guarded& g) { g.cfg = pair[0]; });
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // Swaps as fast as it can under the same lock that Status takes, so a snapshot that let go of
    // the lock between its two reads would soon meet a swap.
    for (int i = 0; !stop; ++i) AppPeer{f.app}.Update([&](Guarded& g) { g.cfg = pair[i % 2]; });
  });
  int mixed = 0;
  for (int i = 0; i < 20000; ++i) {
    State s = f.app.Status();
    if (s.Account.Email != s.Settings.Channel + "@example.com") ++mixed;
  }
  // The thread uses locals by reference and must be joined before they go; destroying a
  // std::thread that is still joinable ends the program.
  stop = true;
  swapper.join();
  EXPECT_EQ(mixed, 0);
}

// A session held stays signed in when a later manifest turns accounts off (the
// account client is the offline one again): the page still offers to sign out.
TEST(Snapshot, SignedInWhileASessionIsHeld) {
  Fixture f;
  // ExpiresAt is left unset, and a session without an expiry counts as held.
  AppPeer{f.app}.Update(
      [](Guarded& g) { g.session = {.Token = "access", .AccountID = 7, .DisplayName = "Lydia"}; });
  AccountState a = f.app.Status().Account;
  EXPECT_FALSE(a.Enabled);
  EXPECT_TRUE(a.LoggedIn);
  EXPECT_EQ(a.AccountID, 7);
  EXPECT_EQ(a.DisplayName, "Lydia");
  // An expired one is not held.
  AppPeer{f.app}.Update([](Guarded& g) {
    g.session.ExpiresAt = std::chrono::system_clock::now() - std::chrono::hours(1);
  });
  EXPECT_FALSE(f.app.Status().Account.LoggedIn);
}

TEST(Faults, SetClearSettle) {
  Fixture f;
  // A cancelled job is no failure, so the phase stays idle and no error is shown.
  AppPeer{f.app}.setFault({"", "ignored", FaultKind::Cancelled});
  EXPECT_EQ(f.app.Status().Phase.Phase, progress::Stage::Idle);
  // One call has to fill both the fault and the phase, which becomes a terminal error with the
  // same sentence and a time.
  AppPeer{f.app}.setFault({"Broke.", "inner text", FaultKind::Internal});
  State s = f.app.Status();
  EXPECT_EQ(s.Fault.Error, "Broke.");
  EXPECT_EQ(s.Phase.Phase, progress::Stage::Error);
  EXPECT_EQ(s.Phase.Err, "Broke.");
  EXPECT_TRUE(s.Phase.Terminal);
  EXPECT_GT(s.Phase.At, 0);
  AppPeer{f.app}.settleIdle();
  EXPECT_EQ(f.app.Status().Phase.Phase, progress::Stage::Error);  // settle keeps an error
  AppPeer{f.app}.clearFault();
  s = f.app.Status();
  EXPECT_FALSE(s.Fault.Failed());
  EXPECT_EQ(s.Phase.Phase, progress::Stage::Idle);

  using enum progress::Stage;
  // settleIdle resets a stage that was under way but keeps a finished one, so Download becomes
  // Idle and Done remains. Together with the error above, that covers both kinds of ending.
  for (progress::Stage p : {Download, Done}) {
    AppPeer{f.app}.Update([&](Guarded& g) { g.phase.Phase = p; });
    AppPeer{f.app}.settleIdle();
    EXPECT_EQ(f.app.Status().Phase.Phase, p == Done ? Done : Idle) << progress::WireName(p);
  }
}

TEST(Faults, FaultOfRows) {
  EXPECT_EQ(json::Encode(faultOf(Error())), "{}");
  // The known error is found through the wrapping text. Its sentence comes from the table, and the
  // "preflight:" prefix is not passed on as detail.
  Fault busy = faultOf(Errorf("preflight: %w", ErrBusy));
  EXPECT_EQ(json::Encode(busy),
            R"({"error":"The launcher is already working on that.","kind":"busy"})");
  // Three forms of the same outcome, one of them wrapped. They carry a kind but no sentence, and
  // Failed goes by the sentence, so a cancelled job does not count as failed.
  for (const Error& e : {Canceled, ErrCancelled, Errorf("job: %w", Canceled)}) {
    Fault c = faultOf(e);
    EXPECT_EQ(json::Encode(c), R"({"kind":"cancelled"})");
    EXPECT_FALSE(c.Failed());
  }
  Fault slow = faultOf(Errorf("manifest: %w", DeadlineExceeded));
  EXPECT_EQ(slow.Error, "That took too long. Check your connection and try again.");
  EXPECT_EQ(slow.Detail, "manifest: context deadline exceeded");
  EXPECT_EQ(WireName(slow.Kind), "offline");
  // An error the table does not know keeps its own text, both as the sentence and as the detail,
  // under the kind "internal".
  Fault other = faultOf(NewError("disk on fire"));
  EXPECT_EQ(json::Encode(other),
            R"({"error":"disk on fire","detail":"disk on fire","kind":"internal"})");
}

TEST(RecoverTo, CatchesReportsAndReturnsTheEmptyResult) {
  Fixture f;
  // Set beforehand to show that the guard reports the exception without tidying up App's flags;
  // that stays the task of the code that set them.
  AppPeer{f.app}.Update([](Guarded& g) { g.busy = true; });
  // The lambda names its return type because its body just throws and would otherwise be deduced
  // as void, leaving the guard no empty result to return.
  SimpleResult r = AppPeer{f.app}.guard(
      "SetGamePath", []() -> SimpleResult { throw std::runtime_error("index out of range"); });
  EXPECT_EQ(json::Encode(r), "{}");
  auto events = f.window->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, kEventError);
  EXPECT_EQ(
      events[0].payload,
      R"({"error":"Something went wrong inside the launcher.","detail":"SetGamePath: index out of range","kind":"internal"})");
  EXPECT_TRUE(f.app.Status().Busy);  // flags stay as they were

  // An int is not a std::exception and has no message, so this needs a catch of its own with a
  // fixed text.
  AppPeer{f.app}.guard("Close", [] { throw 42; });
  EXPECT_NE(f.window->events().back().payload.find(R"("detail":"Close: unknown exception")"),
            std::string::npos);
  // Without a panic nothing is reported.
  EXPECT_EQ(AppPeer{f.app}.guard("Status", [] { return 7; }), 7);
  // Still the two events from the throwing calls, so the normal return has added none.
  EXPECT_EQ(f.window->events().size(), 2u);
}

TEST(Startup, LoadsConfigurationAndMarksAReplacedFile) {
  // A folder of its own: the suite also runs beside itself (with the clock ahead).
  testsupport::TempDir tmp;
  fs::path dir = tmp.Root();
  ASSERT_FALSE(MkdirAll(dir / "Hollowmarch"));
  std::string old = platform::Getenv("LOCALAPPDATA");
  ASSERT_FALSE(platform::Setenv("LOCALAPPDATA", PathToUtf8(dir)));
  // Text that does not parse: the start-up must set the file aside as config.json.corrupt and go
  // on with a new configuration, which the state reports as configReset.
  ASSERT_FALSE(WriteFile(dir / "Hollowmarch" / "config.json", "{not json"));

  Fixture f("http://127.0.0.1:1/client/manifest.json");
  f.app.startup(f.window);
  State s = f.app.Status();
  EXPECT_TRUE(s.ConfigReset);
  EXPECT_EQ(s.Launcher.ConfigDir, PathToUtf8(dir / "Hollowmarch"));
  EXPECT_TRUE(fs::exists(dir / "Hollowmarch" / "config.json.corrupt"));

  // Changed in memory alone. The file read below holds "beta" because shutdown saves the
  // configuration.
  AppPeer{f.app}.config()->Update([](config::Data& d) { d.Channel = "beta"; });
  f.app.shutdown();
  auto saved = ReadFile(dir / "Hollowmarch" / "config.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"beta\""), std::string::npos);
  platform::Setenv("LOCALAPPDATA", old).ignore();
}

// Without a usable data folder the start-up says why once ("config: ...") and
// goes on without a saved sign-in; the start-up ping runs under the name of the
// refresh that started it.
// A window whose bridge breaks: Emit throws for the events `breaks` picks.
class BreakingWindow final : public app::Window {
 public:
  using Picks = std::function<bool(const std::string& name, const std::string& payload)>;
  explicit BreakingWindow(Picks breaks) : breaks_(std::move(breaks)) {}
  Result<std::string> ChooseDirectory(const std::string& t, const std::string& d) override {
    return seen_.ChooseDirectory(t, d);
  }
  Result<std::string> ChooseFile(const std::string& t, const std::string& d, const std::string& n,
                                 const std::string& p) override {
    return seen_.ChooseFile(t, d, n, p);
  }
  void Emit(const std::string& name, const std::string& payload) override {
    // Throws before recording, so events() leaves out what broke. An error event still gets
    // through unless the picks cover it too, and that is how the tests see the failure reported.
    if (breaks_(name, payload)) throw std::runtime_error("the bridge broke on " + name);
    seen_.Emit(name, payload);
  }
  void Minimise() override {}
  void OpenURL(const std::string&) override {}
  void Quit() override {}
  void Show() override {}
  // What went through.
  std::vector<shell::Headless::Event> events() const { return seen_.events(); }

 private:
  Picks breaks_;
  shell::Headless seen_;
};

// Whether a "launcher:error" among events carries detail.
bool ErrorWithDetail(const std::vector<shell::Headless::Event>& events, const std::string& detail) {
  // Looks for the text in the encoded payload up to the closing quote, so a longer detail does not
  // match at its end. A detail with characters that JSON escapes would not be found in this form.
  for (const auto& e : events)
    if (e.name == kEventError &&
        e.payload.find(R"("detail":")" + detail + R"(")") != std::string::npos)
      return true;
  return false;
}

TEST(Startup, UnusableDataFolderAndTheStartupPing) {
  testsupport::TempDir dir;
  // A plain file where a folder is expected, so nothing can be created beneath it.
  ASSERT_FALSE(WriteFile(dir.Path("not-a-folder"), "x"));
  testsupport::ScopedEnv data("LOCALAPPDATA", PathToUtf8(dir.Path("not-a-folder")));
  // The test opens the log itself, because the launcher's own data folder cannot hold one here.
  auto file = File::Open(dir.Path("launcher.log"),
                         {.access = Access::Write, .disposition = Disposition::CreateNew});
  ASSERT_TRUE(file) << file.error().message();
  auto log = std::make_shared<logfile::Log>(std::move(*file));
  // Breaks on the status event alone, so the ping's result throws while the error event that
  // follows can still be recorded.
  auto window = std::make_shared<BreakingWindow>(
      [](const std::string& name, const std::string&) { return name == kEventServerStatus; });
  auto sh = std::make_shared<WindowShell>();
  // App gets a bare pointer to the log. log is declared first and so is destroyed after app.
  App app(sh, log.get(), kVersion, "http://127.0.0.1:9/manifest.json");
  app.startup(window);
  app.shutdown();
  std::string text = ReadFile(dir.Path("launcher.log")).value_or("");
  EXPECT_NE(text.find("  config: "), std::string::npos) << text;
  // The unusable folder is reported once, under config; the sign-in that cannot be read for the
  // same reason must not add a line of its own.
  EXPECT_EQ(text.find("  account: "), std::string::npos) << text;
  // The prefix is the name the guard was given, which shows that the ping ran under the refresh
  // and not under a name of its own.
  EXPECT_TRUE(ErrorWithDetail(window->events(),
                              "refresh: the bridge broke on " + std::string(kEventServerStatus)));
}

// A manifest out of reach with nothing installed: the fault's sentence is the
// table's, one more sentence names the cause the probes found, and the log
// has their account.
TEST(NetworkHint, PreflightOutOfReachNamesTheCause) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data("LOCALAPPDATA", PathToUtf8(dir.Root()));
  int port = 0;
  {
    // Port 0 lets the system pick a free port. The listener closes at the end of this scope and
    // leaves a port number that refuses connections.
    auto closed = platform::TcpListener::Listen("127.0.0.1", 0);
    ASSERT_TRUE(closed) << closed.error().message();
    port = (*closed)->Port();
  }
  auto file = File::Open(dir.Path("launcher.log"),
                         {.access = Access::Write, .disposition = Disposition::CreateNew});
  ASSERT_TRUE(file) << file.error().message();
  auto log = std::make_shared<logfile::Log>(std::move(*file));
  auto window = std::make_shared<shell::Headless>();
  auto sh = std::make_shared<WindowShell>();
  App app(sh, log.get(), kVersion, Sprintf("http://127.0.0.1:%d/manifest.json", int64_t{port}));
  app.startup(window);
  PreflightResult r = app.Preflight();
  app.shutdown();
  EXPECT_EQ(r.Fault.Kind, FaultKind::NoNetwork) << r.Fault.Detail;
  // The table's sentence has a place for the site's name, so it has to be filled in the same way
  // before comparing.
  EXPECT_EQ(r.Fault.Error, Sprintf(Fault::Of(FaultKind::NoNetwork).Error, kWebDomain));
  EXPECT_EQ(r.Fault.Hint,
            "127.0.0.1 refused the connection: the server may be down; try again later.");
  EXPECT_NE(json::Encode(r).find(R"("hint":"127.0.0.1 refused the connection)"), std::string::npos);
  std::string text = ReadFile(dir.Path("launcher.log")).value_or("");
  EXPECT_NE(text.find(Sprintf("network: 127.0.0.1:%d: ", int64_t{port})), std::string::npos)
      << text;
}

#ifdef _WIN32
// Only a launcher running as a ".exe" replaces itself, so these run under Wine,
// where the test program is one.
//
// A manifest offering a launcher build whose download fails its digest.
// The start-up refresh ends with ready. On a loaded machine it may take a
// while, so the wait is bounded only by the suite's own limit.
bool WaitReady(App& app) {
  // 15000 rounds of 10 ms are at least 150 seconds. Ready is read once more for the result, since
  // the loop may also end by running out of rounds.
  for (int i = 0; i < 15000 && !app.Status().Ready; ++i) std::this_thread::sleep_for(10ms);
  return app.Status().Ready;
}

// Serves an offer that must fail: version 9.0.0 is above the launcher's own, but the digest of 64
// times "a" does not match the bytes served. The file list is empty, so there are no client files
// to fetch.
struct OfferedUpdate {
  testsupport::HTTPServer host;
  OfferedUpdate() {
    host.Serve("/hollowmarch.exe", testsupport::Response::Text(200, "not the build"));
    EXPECT_FALSE(host.Start());
    // The manifest contains the host's own address, so it is put together after Start, once the
    // host is listening.
    host.Serve("/manifest.json", testsupport::Response::JSON(200, R"({
      "schema": 1, "clientVersion": "1.0.0",
      "server": {"name": "Hollowmarch", "host": "127.0.0.1", "port": 9},
      "launcher": {"version": "9.0.0", "url": ")" + host.URL() + R"(/hollowmarch.exe",
                   "sha256": ")" + std::string(64, 'a') + R"("},
      "baseUrl": "http://127.0.0.1:9/files/", "files": []})"));
  }
  std::string manifestURL() const { return host.URL() + "/manifest.json"; }
};

// The player's own update moves the state's phase and pushes it, as every
// reporter of App does.
TEST(SettingsOps, ApplyLauncherUpdateMovesThePhase) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data("LOCALAPPDATA", PathToUtf8(dir.Root()));
  OfferedUpdate offer;
  Fixture f(offer.manifestURL());
  f.app.startup(f.window);
  ASSERT_TRUE(WaitReady(f.app));
  // The start-up has pushed states of its own, so the search below begins after them and finds
  // just what the player's update caused.
  size_t before = f.window->events().size();
  SimpleResult r = f.app.ApplyLauncherUpdate();
  f.app.shutdown();
  EXPECT_TRUE(r.Fault.Failed());  // the download is not the build
  bool pushed = false;
  auto events = f.window->events();
  for (size_t i = before; i < events.size(); ++i)
    pushed |= events[i].name == kEventState &&
              events[i].payload.find(R"("phase":{"phase":"selfupdate")") != std::string::npos;
  EXPECT_TRUE(pushed);
}

// A failure inside the pending launcher update ends only the update: the
// start-up refresh goes on and the state becomes ready. Offline, the
// preflight leaves the update to the refresh, on the manifest cached by an
// earlier start; the update then breaks the bridge with its first progress.
TEST(Startup, AFailingPendingUpdateStillEndsReady) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data("LOCALAPPDATA", PathToUtf8(dir.Root()));
  std::string url;
  {
    // The first start leaves its manifest in the data folder. The host then ends with this scope,
    // and the copied address leads nowhere for the second start.
    OfferedUpdate offer;
    url = offer.manifestURL();
    Fixture f(url);
    f.app.startup(f.window);
    WaitReady(f.app);
    f.app.shutdown();
  }
  // Breaks on the self-update's progress alone, so progress of other stages still passes and the
  // error event can be recorded.
  auto window = std::make_shared<BreakingWindow>([](const std::string& name, const std::string& p) {
    return name == kEventProgress && p.find(R"("phase":"selfupdate")") != std::string::npos;
  });
  auto sh = std::make_shared<WindowShell>();
  App app(sh, nullptr, kVersion, url);
  app.startup(window);
  WaitReady(app);
  // Taken before shutdown, so it shows the state that the running launcher reached by itself.
  State s = app.Status();
  app.shutdown();
  EXPECT_TRUE(s.Ready);
  // Proves that the second start worked from the cached manifest and did not reach a server.
  EXPECT_TRUE(s.Client.Offline);
  EXPECT_TRUE(ErrorWithDetail(
      window->events(), "applyPendingUpdate: the bridge broke on " + std::string(kEventProgress)));
}
#endif

// Background tasks run under the panic guard, and shutdown waits for them
// before it saves: no task outlives App.
TEST(BackgroundTasks, GuardedAndJoinedByShutdown) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data("LOCALAPPDATA", PathToUtf8(dir.Root()));
  Fixture f;
  std::atomic<bool> finished{false};
  // The 50 ms make it likely that the task is still running when shutdown is called, so a shutdown
  // that did not wait would find finished still false.
  AppPeer{f.app}.Go("Slow", [&] {
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  AppPeer{f.app}.Go("Broken", [] { throw std::runtime_error("boom"); });
  f.app.shutdown();
  EXPECT_TRUE(finished.load());
  auto events = f.window->events();
  // Exactly one event: the slow task ends without a report, and without startup there is no
  // refresh to add others.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].payload.find(R"("detail":"Broken: boom")"), std::string::npos);
}

}  // namespace
}  // namespace hm::app
