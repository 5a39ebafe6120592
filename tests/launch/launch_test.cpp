// The launch pipeline in a real world: a loopback manifest and file host with
// the fake account service, a temporary game folder holding a real PE game
// executable, a private data folder, and a 7z SKSE64 archive whose loader is a
// stand-in that records how it was started.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/faults.h"
#include "auth/auth.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "gamecfg/gamecfg.h"
#include "launch/launch.h"
#include "logfile/logfile.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "progress/progress.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::launch {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::Request;
using testsupport::Response;
using testsupport::ScopedEnv;
using testsupport::TempDir;

constexpr const char* kGameVersion = "1.6.1170.0";  // the fixture executable's version
// Serves as the identity of the offered build, which is compared with the target kept in the
// configuration. The fake updater downloads nothing, so no file has to hash to it.
constexpr const char* kLauncherSHA =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// A path the build handed over as a Linux path, as this platform opens it.
fs::path BuildPath(const char* p) {
#ifdef _WIN32
  // Wine maps the Linux root to drive Z:, so /build/x opens as Z:/build/x.
  return PathFromUtf8(std::string("Z:") + p);
#else
  return PathFromUtf8(p);
#endif
}

// Plays the front end. A test sets the answers before the run and afterwards reads asked, which
// lists the questions in the order they came. The defaults refuse a folder and an unsupported
// version but accept the download instructions.
class ScriptedPrompter final : public Prompter {
 public:
  std::optional<std::string> folder;  // none: refuse like DenyPrompter
  bool playAnyway = false;
  // No error means just that the instructions were shown. The run must still find the archive
  // itself, so tests use this hook to save a file or to cancel.
  std::function<Error()> onSKSE = [] { return Error(); };
  std::vector<std::string> asked;

  hm::Result<std::string> GameDir(const Context&, const std::vector<game::Install>&,
                                  const std::vector<std::string>&) override {
    asked.push_back("game");
    if (!folder) return game::ErrGameNotFound;
    return *folder;
  }
  Error SKSEManualDownload(const Context&, const std::string&, const std::string&) override {
    asked.push_back("skse");
    return onSKSE();
  }
  Error UnsupportedVersion(const Context&, const VersionError& v) override {
    asked.push_back("version");
    // Returning the version error ends the run with it; an empty Error lets the run go on with the
    // unsupported game.
    return playAnyway ? Error() : MakeError(v);
  }
  hm::Result<bool> SKSEConfirmArchive(const Context&, const std::string&, const std::string&,
                                      const skse::Candidate& found) override {
    // Accepts any archive but leaves a trace, so a test that expects asked to be just "skse" also
    // proves that no confirmation was needed.
    asked.push_back("confirm " + found.Name);
    return true;
  }
};

// Answers the update check from its fields and counts the installs, without network or files. By
// default it has neither an offer nor an error, so a run goes straight on.
class FakeUpdater final : public Updater {
 public:
  std::optional<selfupdate::Update> offer;
  Error checkErr, applyErr;
  int applied = 0;

  hm::Result<std::optional<selfupdate::Update>> Check(const manifest::Launcher&,
                                                      const std::string&) override {
    if (checkErr) return checkErr;
    return offer;
  }
  std::string OwnDigest() override { return "own build"; }
  Error Apply(const Context&, const selfupdate::Update&, progress::Reporter* r) override {
    // Counted before the result is known, so a failed install counts as well.
    applied++;
    progress::Phase(r, progress::Stage::SelfUpdate, "Updating the launcher");
    return applyErr;
  }
};

// Every event a run reports, in order.
class Recorder {
 public:
  // The sink holds a pointer to this Recorder, which must therefore outlive the reporter built on
  // it. The lock allows events to arrive from another thread while a test reads.
  std::shared_ptr<progress::Sink> Sink() {
    return std::make_shared<progress::Func>([this](const progress::Event& e) {
      std::lock_guard lk(mu_);
      events_.push_back(e);
    });
  }
  // The phases' wire names in the order they began (repeats folded).
  std::vector<std::string> Phases() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      std::string name(progress::WireName(e.Phase));
      // Only neighbours are folded: verify, verify, prune gives verify, prune, but a phase that
      // comes back later appears again and breaks the expected order.
      if (out.empty() || out.back() != name) out.push_back(name);
    }
    return out;
  }
  // Compares the whole detail text, not a part of it.
  bool SawDetail(const std::string& detail) {
    std::lock_guard lk(mu_);
    for (const auto& e : events_)
      if (e.Detail == detail) return true;
    return false;
  }
  // Gives the phase and message joined, such as "done: Done (no-launch)", or an empty string when
  // nothing was reported.
  std::string Last() {
    std::lock_guard lk(mu_);
    if (events_.empty()) return "";
    return std::string(progress::WireName(events_.back().Phase)) + ": " + events_.back().Message;
  }

 private:
  std::mutex mu_;
  std::vector<progress::Event> events_;
};

struct ClientFile {
  std::string path, content;
};

// Members are public so that a table test can build a fresh world per row.
class World : public ::testing::Test {
 public:
  // The order matters: the server must run before its URL is used, and the archive and its name
  // must be known before baseManifest puts its digest and address into the document. The table
  // tests call this by hand for the worlds they build themselves.
  void SetUp() override {
    // Cuts the waits between retries to a millisecond so that failing downloads end quickly. The
    // setting is global, so TearDown puts it back.
    fetch::SetTimings({.retryUnit = 1ms, .replaceUnit = 1ms});
    ASSERT_FALSE(srv.Start());
    ASSERT_FALSE(MkdirAll(game));
    ASSERT_FALSE(MkdirAll(downloads));
    fs::copy_file(BuildPath(HM_GAME_EXE), game / "SkyrimSE.exe");
    // A failed read becomes an empty string, which the next line turns into a failure.
    archive = ReadFile(BuildPath(HM_SKSE_ARCHIVE)).value_or("");
    ASSERT_FALSE(archive.empty());
    // The Downloads folder may be shared between tests. Hashing this test's temporary path and
    // taking eight digits gives a name that another test's archive is unlikely to have.
    archiveName =
        "skse64_2_02_06_" + platform::SHA256Hex(PathToUtf8(tmp.Root())).substr(0, 8) + ".7z";
    // The document is written out anew for each request, so an edit made after SetUp reaches the
    // next run. The lock guards it against the server's thread.
    srv.Handle("GET", "/manifest.json", [this](const Request&) {
      std::lock_guard lk(mu);
      return Response::JSON(200, doc.dump());
    });
    srv.Handle("GET", "/files/*", [this](const Request& r) {
      std::lock_guard lk(mu);
      // "/files/" is seven characters long, so the rest of the path is the digest under which the
      // content is hosted. Erasing an entry from hosted makes that file a 404.
      auto it = hosted.find(r.path.substr(7));
      return it == hosted.end() ? Response::Text(404, "no such file")
                                : Response::Text(200, it->second);
    });
    srv.Serve("/skse/" + archiveName, Response::Text(200, archive));
    service.AddRealm("frost", "Frostfall", "127.0.0.1", 7777, 64);
    service.AddAccount("ada@example.test", "correct horse", "Ada");
    doc = baseManifest();
    opts.ManifestURL = srv.URL() + "/manifest.json";
    opts.LauncherVersion = "1.5.0";
    opts.Reporter = reporter.get();
    opts.Prompter = &prompter;
    opts.Updater = &updater;
    // Replaces the process start: the call is recorded as "folder|loader" and succeeds unless
    // launchErr is set.
    opts.LaunchGame = [this](const std::string& dir, const std::string& loader) {
      launched.push_back(dir + "|" + loader);
      return launchErr;
    };
  }
  void TearDown() override {
    fetch::SetTimings({});
    // Most tests leave no archive there, so a failed removal is ignored.
    Remove(downloads / PathFromUtf8(archiveName)).ignore();
  }

  // Besides building the document this fills hosted, so the listed digests and the served contents
  // agree.
  json::Value baseManifest() {
    json::Value files = json::Value::array();
    for (const ClientFile& f : clientFiles) {
      std::string digest = platform::SHA256Hex(f.content);
      hosted[digest] = f.content;
      files.push_back({{"path", f.path}, {"size", f.content.size()}, {"sha256", digest}});
    }
    return {
        {"schema", 1},
        {"clientVersion", "0.4.2"},
        {"server",
         {{"name", "Hollowmarch"}, {"host", "localhost"}, {"ip", "127.0.0.1"}, {"port", 7777}}},
        {"game",
         {{"supportedVersions", json::Value::array({kGameVersion})},
          {"helpUrl", "https://example.test/help"}}},
        {"skse",
         {{kGameVersion,
           {{"version", "2.2.6"},
            {"dll", "skse64_1_6_1170.dll"},
            {"loader", "skse64_loader.exe"},
            {"archiveName", archiveName},
            {"downloadPage", "https://skse.example.test/"},
            {"directUrl", srv.URL() + "/skse/" + archiveName},
            {"sha256", platform::SHA256Hex(archive)}}}}},
        {"launcher", {{"version", "1.5.0"}, {"url", ""}, {"sha256", ""}}},
        {"baseUrl", srv.URL() + "/files/"},
        {"clientSettings", {{"logLevel", "debug"}}},
        {"files", files},
        {"accounts", {{"enabled", false}, {"mode", "none"}}},
    };
  }
  // The edit runs with mu held. It must not call anything that takes mu again, because a
  // std::mutex is not recursive.
  void EditManifest(const std::function<void(json::Value&)>& edit) {
    std::lock_guard lk(mu);
    edit(doc);
  }
  void EnableAccounts() {
    EditManifest([&](json::Value& d) {
      d["accounts"] = {
          {"enabled", true}, {"mode", "password"}, {"apiBase", srv.URL()}, {"serverKey", "frost"}};
    });
  }
  // Signs in to the fake service and hands the session and client to the run.
  void SignIn() {
    // Accounts are switched on before the document is parsed, since the client is built from the
    // parsed manifest.
    EnableAccounts();
    auto m = manifest::Parse(doc.dump());
    ASSERT_TRUE(m) << m.error().message();
    opts.Auth = auth::New(&*m);
    auto s =
        opts.Auth->Login(Background(), {.Email = "ada@example.test", .Password = "correct horse"});
    ASSERT_TRUE(s) << s.error().message();
    opts.Session = *s;
  }
  // Offers the SKSE archive only through the Downloads folder.
  void SKSEFromDownloadsOnly() {
    // The direct address goes from every version's entry, so the download cannot hide a failure to
    // look in the folder.
    EditManifest([](json::Value& d) {
      for (auto& [version, entry] : d["skse"].items()) entry.erase("directUrl");
    });
    fs::path saved = downloads / PathFromUtf8(archiveName);
    ASSERT_FALSE(WriteFile(saved, archive));
    // Saved a while ago: the installer leaves files alone that may still be written.
    fs::last_write_time(saved, fs::file_time_type::clock::now() - 1min);
  }

  // Uses the world's own cfg and opts, so a second call starts from the state the first one left.
  Outcome RunIt() { return launch::Run(ctx, cfg, opts); }
  Outcome PreflightIt() { return launch::Preflight(ctx, cfg, opts); }

  // config.json as saved in the data folder.
  json::Value Saved() {
    // A missing or unreadable file gives an empty object, so a test fails on the value it looks
    // for and not while reading.
    auto text = ReadFile(appData / "Hollowmarch" / "config.json");
    if (!text) return json::Value::object();
    return json::Parse(*text).value_or(json::Value::object());
  }
  // Entries of the installed table as saved.
  size_t SavedInstalled() {
    // Loads the configuration again from the folder LOCALAPPDATA names, so this counts what
    // reached the disk. The local cfg hides the member, which may hold more.
    auto cfg = config::Load();
    return cfg ? (*cfg)->InstalledPaths().size() : 0;
  }
  std::string Read(std::string_view rel) {
    // The marker tells a missing file from an empty one.
    return ReadFile(game / PathFromUtf8(rel)).value_or("<none>");
  }
  int Requests(std::string_view prefix) {
    int n = 0;
    for (const auto& r : srv.Requests()) n += HasPrefix(r.path, prefix) ? 1 : 0;
    return n;
  }
  bool Exists(std::string_view rel) { return Stat(game / PathFromUtf8(rel)).has_value(); }
  std::string GameDir() { return PathToUtf8(game); }

  // Later members are initialised from this one, so it stays first. The same holds for the
  // variables below: they have to be set before DownloadsDir() runs for downloads.
  TempDir tmp;
  fs::path game = tmp.Path("Skyrim Special Edition");
  fs::path appData = tmp.Path("appdata");
  ScopedEnv appDataEnv{"LOCALAPPDATA", PathToUtf8(appData)};
  ScopedEnv gameEnv{std::string(game::kEnvGameDir), PathToUtf8(game)};
  // Cleared so that the version is read from the copied executable.
  ScopedEnv versionEnv{std::string(game::kEnvGameVersion), std::nullopt};
  ScopedEnv downloadsEnv{"XDG_DOWNLOAD_DIR", PathToUtf8(tmp.Path("Downloads"))};
  // The SKSE installer keeps its direct download in the temporary folder.
  ScopedEnv tmpdirEnv{"TMPDIR", PathToUtf8(tmp.Root())};
  ScopedEnv tmpEnv{"TMP", PathToUtf8(tmp.Root())};
  // Windows keeps its own Downloads folder; the archive's name is unique per test.
  fs::path downloads = PathFromUtf8(game::DownloadsDir());

  HTTPServer srv;
  // Registers its routes on srv, so it is declared after it.
  FakeAccountService service{srv};
  std::mutex mu;
  json::Value doc;
  std::map<std::string, std::string> hosted;  // digest -> content
  // Two files, which is why tests expect a Changed count or an installed table of two.
  std::vector<ClientFile> clientFiles = {
      {"Data/Platform/Plugins/hollowmarch-client.js", "console.log('hollowmarch');\n"},
      {"Data/SKSE/Plugins/hollowmarch.ini", "[client]\nname=hollowmarch\n"},
  };
  std::string archive, archiveName;

  Context ctx = Background();
  config::Config cfg;
  Recorder events;
  // An interval of 0 ms holds no event back, so the tests can rely on seeing each one. Declared
  // after events, the reporter is destroyed before the recorder it writes to.
  std::unique_ptr<progress::Reporter> reporter = progress::NewThrottled(events.Sink(), 0ms);
  ScriptedPrompter prompter;
  FakeUpdater updater;
  std::vector<std::string> launched;
  Error launchErr;
  // Holds raw pointers to the reporter, prompter and updater above, which is why the world must
  // stay where it was built.
  Options opts;
};

TEST_F(World, LocalPlayInstallsEverythingAndStarts) {
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  const Result& r = out.Result;
  EXPECT_EQ(r.GameDir, GameDir());
  EXPECT_EQ(r.GameVersion, kGameVersion);
  EXPECT_TRUE(r.Supported);
  EXPECT_FALSE(r.Offline);
  EXPECT_EQ(r.Changed, 2);
  EXPECT_TRUE(r.Launched);
  EXPECT_EQ(WireName(r.Identity.Mode), "local");
  EXPECT_GE(r.Identity.ProfileID, 100000000);
  EXPECT_EQ(launched, std::vector<std::string>{GameDir() + "|skse64_loader.exe"});
  for (const auto& f : clientFiles) EXPECT_EQ(Read(f.path), f.content);
  EXPECT_TRUE(Exists("skse64_loader.exe"));
  EXPECT_TRUE(Exists("skse64_1_6_1170.dll"));
  std::string settings = Read(gamecfg::kClientSettingsRel);
  EXPECT_NE(settings.find(Sprintf("\"profileId\": %d", r.Identity.ProfileID)), std::string::npos)
      << settings;
  EXPECT_NE(settings.find("\"logLevel\": \"debug\""), std::string::npos) << settings;
  // Local play has no account session, so no auth file may appear.
  EXPECT_FALSE(Exists(gamecfg::kAuthDataRel));

  json::Value saved = Saved();
  // The number is saved at the first run; the second run below must read it back instead of
  // drawing a new one.
  EXPECT_EQ(saved["profileId"], r.Identity.ProfileID);
  EXPECT_EQ(saved["gamePath"], GameDir());
  EXPECT_EQ(saved["lastClientVersion"], "0.4.2");
  EXPECT_EQ(SavedInstalled(), 2u);
  // Compares the complete JSON text, so a field that is renamed, reordered or added breaks the
  // test. The folder goes through json::Encode because a Windows path has backslashes that need
  // escaping.
  EXPECT_EQ(json::Encode(r),
            Sprintf(R"({"manifestUrl":"%s","gameDir":%s,"gameVersion":"%s","supported":true,)"
                    R"("offline":false,"changed":2,"restarting":false,)"
                    R"("identity":{"mode":"local","profileId":%d},"launched":true})",
                    opts.ManifestURL, json::Encode(GameDir()), kGameVersion, r.Identity.ProfileID));

  // The next run downloads nothing, finds SKSE64 in place and keeps the number.
  Outcome again = RunIt();
  ASSERT_FALSE(again.Err) << again.Err.message();
  EXPECT_EQ(again.Result.Changed, 0);
  EXPECT_EQ(again.Result.Identity.ProfileID, r.Identity.ProfileID);
  // Counted over both runs: the one request comes from the first.
  EXPECT_EQ(Requests("/skse/"), 1);
}

// Each failure of the run's table, caused for real; the run ends with an error
// whose fault has the row's kind, the result as far as it got, and what was
// learned before the failure saved.
TEST_F(World, EveryFailureEndsTheRunWithItsFault) {
  // wroteClientFiles is compared with the existence of the client settings file, so it is true
  // only where the run got past writing the settings. The client files themselves may be there in
  // other rows.
  struct Row {
    const char* name;
    std::function<void(World&)> cause;
    std::string kind;
    std::string text;       // part of the error's text ("" = not checked)
    bool foundGame = true;  // the result and config.json name the game folder
    bool wroteClientFiles = false;
  };
  // Each cause changes one thing in a world that would otherwise succeed. The profile row uses
  // 3,000,000,000, which is above the int32 limit of 2,147,483,647. The last row fails after the
  // settings were written, so it alone sets wroteClientFiles.
  const Row rows[] = {
      {"no network, no cache",
       [](World& w) { w.opts.ManifestURL = "http://127.0.0.1:1/manifest.json"; }, "no-network",
       "cannot reach http://127.0.0.1:1/manifest.json and no client is installed yet", false},
      {"schema too new, no cache",
       [](World& w) { w.EditManifest([](json::Value& d) { d["schema"] = 2; }); },
       "launcher-outdated", "", false},
      {"cached copy does not parse",
       [](World& w) {
         // The address makes the fetch fail, so the run falls back on the cached document, which
         // breaks off in the middle.
         w.opts.ManifestURL = "http://127.0.0.1:1/manifest.json";
         w.cfg.Update([](config::Data& d) { d.LastManifest = "{\"schema\": "; });
       },
       "internal", "", false},
      {"game not found, prompter refuses",
       [](World& w) {
         // Overrides the value the world's gameEnv has set. The path does not exist, so the run
         // has to ask, and the prompter has no folder to give.
         platform::Setenv(std::string(game::kEnvGameDir), PathToUtf8(w.tmp.Path("empty"))).ignore();
       },
       "game-not-found", "", false},
      {"chosen folder lacks the game",
       [](World& w) {
         platform::Setenv(std::string(game::kEnvGameDir), PathToUtf8(w.tmp.Path("empty"))).ignore();
         // The folder exists but holds no game, so the answer is accepted as a path and then fails
         // the check for the executable.
         w.prompter.folder = PathToUtf8(w.downloads);
       },
       "internal", "SkyrimSE.exe is not in ", false},
      {"unsupported version",
       [](World& w) {
         w.EditManifest([](json::Value& d) {
           d["game"]["supportedVersions"] = json::Value::array({"1.5.97.0"});
         });
       },
       "unsupported-version", "your Skyrim is version 1.6.1170.0; Hollowmarch supports 1.5.97.0"},
      {"game folder not writable",
       [](World& w) { ASSERT_FALSE(WriteFile(w.game / "Data", "a file where a folder belongs")); },
       "not-writable", ""},
      {"not enough space",
       [](World& w) {
         // Ten bytes are fewer than either client file needs.
         w.opts.FreeBytes = [](const std::string&) { return hm::Result<uint64_t>(10); };
       },
       "no-space", ""},
      {"a client file is missing on the host",
       [](World& w) { w.hosted.erase(platform::SHA256Hex(w.clientFiles[0].content)); }, "internal",
       "Data/Platform/Plugins/hollowmarch-client.js: "},
      {"no SKSE entry",
       [](World& w) { w.EditManifest([](json::Value& d) { d["skse"] = json::Value::object(); }); },
       "internal", "manifest has no SKSE entry for game 1.6.1170.0"},
      {"SKSE archive of another build",
       [](World& w) {
         // The archive in Downloads is intact and has the right digest; only the dll it should
         // contain is named differently.
         w.SKSEFromDownloadsOnly();
         w.EditManifest(
             [](json::Value& d) { d["skse"][kGameVersion]["dll"] = "skse64_1_5_97.dll"; });
       },
       "skse-wrong-build", ""},
      {"SKSE cannot be fetched and nobody can be asked",
       [](World& w) {
         // With neither a direct address nor a prompter, there is no way left to get the archive.
         w.opts.Prompter = nullptr;
         w.EditManifest([](json::Value& d) { d["skse"][kGameVersion].erase("directUrl"); });
       },
       "internal", "SKSE is missing and cannot be downloaded without a front end"},
      {"account mode without a session",
       [](World& w) {
         // The full sign-in sets the auth client too; clearing the session afterwards leaves that
         // as the one thing missing.
         w.SignIn();
         w.opts.Session = {};
       },
       "login-required", ""},
      {"play session refused",
       [](World& w) {
         w.SignIn();
         // Banned after the login, so the session exists and the refusal comes when the play
         // session is requested.
         w.service.Ban("ada@example.test", "griefing");
       },
       "banned", ""},
      {"a blocking mod",
       [](World& w) {
         w.EditManifest([](json::Value& d) {
           d["blocked"] = json::Value::array(
               {{{"file", "Speedhack.dll"}, {"severity", "block"}, {"reason", "cheats"}}});
         });
         ASSERT_FALSE(MkdirAll(w.game / "Data" / "SKSE" / "Plugins"));
         ASSERT_FALSE(WriteFile(w.game / "Data" / "SKSE" / "Plugins" / "Speedhack.dll", "x"));
       },
       "blocked-mods", "this server does not allow: Data/SKSE/Plugins/Speedhack.dll"},
      {"a profile number the client refuses",
       [](World& w) { w.cfg.Update([](config::Data& d) { d.ProfileID = 3'000'000'000; }); },
       "internal", "does not fit in the int32"},
      {"the loader does not start", [](World& w) { w.launchErr = NewError("exec format error"); },
       "internal", "start skse64_loader.exe: exec format error", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh world per row: folder, configuration and environment.
    struct Fresh : World {
      // TestBody is pure virtual in googletest, so a world needs this empty one before a test can
      // create it as a plain object.
      void TestBody() override {}
    } w;
    // Googletest calls SetUp and TearDown only on the objects it creates, so this world needs both
    // by hand.
    w.SetUp();
    row.cause(w);
    // A failed ASSERT in SetUp or in the cause returns from that function alone; without this
    // check the row would run on in a half-built world.
    if (::testing::Test::HasFatalFailure()) return;
    Outcome out = w.RunIt();
    ASSERT_TRUE(out.Err) << w.events.Last();
    EXPECT_EQ(app::WireName(app::faultOf(out.Err).Kind), row.kind) << out.Err.message();
    if (!row.text.empty()) {
      EXPECT_NE(out.Err.message().find(row.text), std::string::npos) << out.Err.message();
    }
    EXPECT_EQ(out.Result.ManifestURL, w.opts.ManifestURL);
    EXPECT_FALSE(out.Result.Launched);
    json::Value saved = w.Saved();
    if (row.foundGame) {
      EXPECT_EQ(out.Result.GameDir, w.GameDir());
      EXPECT_EQ(out.Result.GameVersion, kGameVersion);
      EXPECT_EQ(saved["gamePath"], w.GameDir());
      // The manifest is saved as served, even though the run failed later, so an offline start can
      // use it.
      EXPECT_EQ(saved["lastManifest"], w.doc.dump());
    } else {
      EXPECT_EQ(out.Result.GameDir, "");
    }
    EXPECT_EQ(w.Exists(gamecfg::kClientSettingsRel), row.wroteClientFiles);
    if (row.kind == "no-space") {
      // The space check comes before the first download, so the host must not have been asked for
      // a file.
      EXPECT_EQ(w.Requests("/files/"), 0);
      EXPECT_FALSE(w.Exists(w.clientFiles[0].path));
    }
    w.TearDown();
  }
}

TEST_F(World, PhasesReachTheLogInOrder) {
  // An old file of an earlier client version, to be pruned.
  ASSERT_FALSE(MkdirAll(game / "Data" / "Platform" / "Plugins"));
  ASSERT_FALSE(WriteFile(game / "Data" / "Platform" / "Plugins" / "old.js", "old"));
  // The table entry marks the file as one the launcher installed, with a digest and size that
  // match the disk. The manifest does not list it, which makes it due for pruning.
  cfg.SetInstalled("Data/Platform/Plugins/old.js",
                   {.SHA256 = platform::SHA256Hex("old"), .Size = 3});
  fs::path logPath = tmp.Path("launcher.log");
  auto file =
      File::Open(logPath, {.access = Access::Write, .disposition = Disposition::CreateAlways});
  ASSERT_TRUE(file);
  auto log = std::make_shared<logfile::Log>(std::move(*file));
  // Sends every event to the recorder and the log, so both can be held against the same order.
  auto both = progress::NewThrottled(
      std::make_shared<progress::Multi>(std::vector{events.Sink(), log->Sink()}), 0ms);
  opts.Reporter = both.get();
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  // Closed before the file is read back below, so nothing is left unwritten.
  log->Close();
  const std::vector<std::string> order = {"manifest", "game",    "verify",   "prune",  "download",
                                          "skse",     "account", "settings", "launch", "done"};
  EXPECT_EQ(events.Phases(), order);
  std::vector<std::string> logged;
  for (const auto& line : Split(ReadFile(logPath).value_or(""), "\n")) {
    // The marker is three characters long. In "12:00  [game]" it starts at 5, the name at 8 and
    // the bracket at 12, so the length is 12 - 5 - 3 = 4. Unlike Phases, this folds no repeats, so
    // the log may name each phase once only.
    size_t open = line.find("  [");
    if (open != std::string::npos)
      logged.push_back(line.substr(open + 3, line.find(']') - open - 3));
  }
  EXPECT_EQ(logged, order);
  EXPECT_FALSE(Exists("Data/Platform/Plugins/old.js"));
}

TEST_F(World, OfflineWithACachePlaysTheInstalledClient) {
  // Comes before the cache is filled, so the cached document already lacks the direct address and
  // the archive has to come from Downloads.
  SKSEFromDownloadsOnly();
  cfg.Update([&](config::Data& d) { d.LastManifest = doc.dump(); });
  opts.ManifestURL = "http://127.0.0.1:1/manifest.json";
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_TRUE(out.Result.Offline);
  // Offline the manifest's files are neither compared nor fetched, so nothing changes even though
  // they are missing.
  EXPECT_EQ(out.Result.Changed, 0);
  EXPECT_TRUE(events.SawDetail("offline — using the client you already have (0.4.2)"));
  EXPECT_FALSE(Exists(clientFiles[0].path));   // no file check, no download
  EXPECT_TRUE(Exists("skse64_1_6_1170.dll"));  // from Downloads
  EXPECT_TRUE(Exists(gamecfg::kClientSettingsRel));
  EXPECT_TRUE(out.Result.Launched);
  EXPECT_EQ(prompter.asked, std::vector<std::string>{});  // the archive was already there

  // Preflight offline: an up-to-date plan without looking at the files.
  Outcome pre = PreflightIt();
  ASSERT_FALSE(pre.Err);
  ASSERT_TRUE(pre.Plan);
  EXPECT_TRUE(pre.Plan->UpToDate);
}

TEST_F(World, SKSEArrivingInDownloadsAfterTheInstructions) {
  // Without a direct address the run must ask, and the folder is still empty at that moment.
  EditManifest([](json::Value& d) { d["skse"][kGameVersion].erase("directUrl"); });
  prompter.onSKSE = [this] {
    // The player downloads the archive after reading the instructions.
    return WriteFile(downloads / PathFromUtf8(archiveName), archive);
  };
  // An upper limit for the wait after the instructions; the archive is saved before the prompter
  // returns.
  opts.SKSEWait = 10s;
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(prompter.asked, std::vector<std::string>{"skse"});
  EXPECT_TRUE(Exists("skse64_1_6_1170.dll"));
}

TEST_F(World, SelfUpdate) {
  // attemptsAfter follows the counter in the saved configuration. A successful install leaves it
  // at 1 for the restarted launcher to judge, a failed download puts it back to 0, and at 2 the
  // build is not tried again. A document too new to read can be survived only by restarting into a
  // newer build.
  struct Case {
    const char* name;
    int schema;
    int attemptsBefore;  // at the offered build
    Error applyErr;
    bool restarting;
    std::string detail;
    int attemptsAfter;
  };
  const Case cases[] = {
      {"newer build", 1, 0, {}, true, "", 1},
      {"document too new names a newer build", 2, 0, {}, true, "", 1},
      {"download fails", 1, 0, NewError("boom"), false,
       "launcher self-update failed: boom — continuing", 0},
      {"download fails, document too new", 2, 0, NewError("boom"), false,
       "launcher self-update failed: boom", 0},
      {"two attempts failed already",
       1,
       2,
       {},
       false,
       "this launcher build could not be installed on this PC — continuing on 1.5.0",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Fresh : World {
      void TestBody() override {}
    } w;
    w.SetUp();
    w.EditManifest([&](json::Value& d) {
      d["schema"] = c.schema;
      d["launcher"] = {{"version", "1.6.0"},
                       {"url", "https://example.test/hollowmarch.exe"},
                       {"sha256", kLauncherSHA}};
    });
    w.updater.offer =
        selfupdate::Update{"1.6.0", "https://example.test/hollowmarch.exe", kLauncherSHA};
    w.updater.applyErr = c.applyErr;
    // The counter is set for the offered digest, since attempts count only for the build they were
    // made with.
    w.cfg.Update([&](config::Data& d) {
      if (c.attemptsBefore > 0)
        d.SelfUpdate = {.Target = kLauncherSHA, .Attempts = c.attemptsBefore};
    });
    Outcome pre = w.PreflightIt();
    EXPECT_EQ(pre.Result.Restarting, c.restarting);
    if (c.restarting) {
      EXPECT_FALSE(pre.Err);
      // A restart ends the preflight before the game folder is looked for, so there is neither a
      // plan nor a folder.
      EXPECT_FALSE(pre.Plan);  // returned at once, without a plan
      EXPECT_EQ(pre.Result.GameDir, "");
      EXPECT_EQ(w.events.Last(), "done: Restarting the launcher…");
    } else if (c.schema == 2) {
      EXPECT_EQ(app::WireName(app::faultOf(pre.Err).Kind), "launcher-outdated");
    } else {
      EXPECT_FALSE(pre.Err) << pre.Err.message();
      EXPECT_TRUE(w.events.SawDetail(c.detail));
      // The run plays on.
      Outcome out = w.RunIt();
      EXPECT_FALSE(out.Err) << out.Err.message();
      EXPECT_TRUE(out.Result.Launched);
    }
    // Without a saved entry the default of 0 applies.
    EXPECT_EQ(w.Saved()["selfUpdate"].value("attempts", 0), c.attemptsAfter);
    w.TearDown();
  }
}

TEST_F(World, UpdateCheckFailureIsADetailOnly) {
  updater.checkErr = NewError("no digest");
  Outcome out = RunIt();
  EXPECT_FALSE(out.Err) << out.Err.message();
  EXPECT_TRUE(events.SawDetail("launcher self-update skipped: no digest"));
  // A failed check must not lead to an install attempt.
  EXPECT_EQ(updater.applied, 0);
}

TEST_F(World, SpaceNeedIsTheDownloadPlusAFifth) {
  EditManifest([](json::Value& d) {
    d["files"].push_back(
        {{"path", "Data/big.bsa"}, {"size", 100 << 20}, {"sha256", std::string(64, 'b')}});
    // The cast makes this an index; a bare 0 could also be taken for a null pointer. Index 0 is
    // the script file, which leaves the .ini file and the large one.
    d["files"].erase(static_cast<size_t>(
        0));  // the others are small; keep one so the sum is 100 MiB and a few bytes
  });
  int64_t rest = static_cast<int64_t>(clientFiles[1].content.size());
  // 110 MiB would hold the download of about 100 MiB, but not the fifth added to it, so the run
  // fails on the margin alone.
  opts.FreeBytes = [](const std::string&) { return hm::Result<uint64_t>(110u << 20); };
  Outcome out = RunIt();
  const SpaceError* s = As<SpaceError>(out.Err);
  ASSERT_NE(s, nullptr) << out.Err.message();
  // The .ini file has 26 bytes, so the need is (104857600 + 26) * 6 / 5 = 125829151 bytes after
  // integer division, which the message shows as 120 MB.
  EXPECT_EQ(s->Need, ((100 << 20) + rest) * 6 / 5);
  EXPECT_EQ(s->Free, 110 << 20);
  EXPECT_EQ(out.Err.message(),
            Sprintf("not enough free space in %s: need about 120 MB, 110 MB free", GameDir()));
  EXPECT_EQ(Requests("/files/"), 0);
}

TEST_F(World, AccountPlayWithAnotherCharacterGranted) {
  SignIn();
  // The character picked was deleted meanwhile; the service grants another one.
  srv.Handle("POST", "/api/v1/play/sessions", [](const Request&) {
    return Response::JSON(
        201, R"({"session":"c2Vzc2lvbi10b2tlbi1mb3ItYWRh","expiresAt":"2099-01-01T00:00:00Z",)"
             R"("profileId":4242,"displayName":"Ada","server":{"host":"127.0.0.1","port":7777}})");
  });
  // The configuration and the options both name 77. The service's answer must win over both and be
  // the number that is saved.
  cfg.Update([](config::Data& d) { d.ProfileID = 77; });
  opts.CharacterID = 77;
  opts.RealmKey = "frost";
  opts.RealmName = "Frostfall";
  opts.RealmHost = "127.0.0.1";
  opts.RealmPort = 7777;
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_TRUE(
      events.SawDetail("the character you picked is no longer available; playing as #4242"));
  EXPECT_EQ(WireName(out.Result.Identity.Mode), "account");
  EXPECT_EQ(out.Result.Identity.AccountID, 4242);
  EXPECT_EQ(out.Result.Identity.DisplayName, "Ada");
  json::Value saved = Saved();
  EXPECT_EQ(saved["profileId"], 4242);
  EXPECT_EQ(saved["account"]["displayName"], "Ada");
  // The game client learns the granted number and the session from this file, so both have to be
  // the ones from the reply above.
  std::string authData = Read(gamecfg::kAuthDataRel);
  EXPECT_NE(authData.find("\"masterApiId\":4242"), std::string::npos) << authData;
  EXPECT_NE(authData.find("c2Vzc2lvbi10b2tlbi1mb3ItYWRh"), std::string::npos) << authData;
  std::string settings = Read(gamecfg::kClientSettingsRel);
  EXPECT_NE(settings.find(srv.URL()), std::string::npos) << settings;
}

TEST_F(World, NoLaunchDoesEverythingButStart) {
  opts.NoLaunch = true;
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_FALSE(out.Result.Launched);
  // The flag in the result could be wrong by itself; the empty list proves that the start was
  // never called.
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(events.Last(), "done: Done (no-launch)");
  EXPECT_TRUE(Exists(gamecfg::kClientSettingsRel));
  EXPECT_TRUE(Exists("skse64_loader.exe"));
}

TEST_F(World, WarnedModsAreDetailsAndTheGameStarts) {
  // Severity "warn" is the difference from the blocking row of the failure table: the mod is
  // reported, but the run goes on.
  EditManifest([](json::Value& d) {
    d["blocked"] = json::Value::array(
        {{{"file", "Tweaks.esp"}, {"severity", "warn"}, {"reason", "breaks sync"}}});
  });
  ASSERT_FALSE(MkdirAll(game / "Data"));
  ASSERT_FALSE(WriteFile(game / "Data" / "Tweaks.esp", "x"));
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_TRUE(events.SawDetail("Data/Tweaks.esp is not allowed here (breaks sync)"));
  EXPECT_TRUE(out.Result.Launched);
  // The warned mod is still in the result, so a front end can show it.
  ASSERT_EQ(out.Result.Blocked.size(), 1u);
}

TEST_F(World, PreflightChangesNothingInTheGameFolder) {
  EditManifest([](json::Value& d) {
    d["blocked"] = json::Value::array({{{"file", "Speedhack.dll"}, {"severity", "block"}}});
  });
  // A run would stop at this file. The preflight reports it in the result and still returns a
  // plan.
  ASSERT_FALSE(WriteFile(game / "Speedhack.dll", "x"));
  opts.IgnoreVersion = true;
  Outcome out = PreflightIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  ASSERT_TRUE(out.Plan);
  EXPECT_EQ(out.Plan->Files, 2);
  EXPECT_FALSE(out.Plan->UpToDate);
  ASSERT_EQ(out.Result.Blocked.size(), 1u);
  EXPECT_EQ(out.Result.Blocked[0].Rel, "Speedhack.dll");
  EXPECT_FALSE(Exists(clientFiles[0].path));
  EXPECT_FALSE(Exists("skse64_loader.exe"));
  EXPECT_FALSE(Exists(gamecfg::kClientSettingsRel));
  // No file or archive was requested either: the plan comes from the manifest and the game folder
  // alone.
  EXPECT_EQ(Requests("/files/") + Requests("/skse/"), 0);
  EXPECT_TRUE(prompter.asked.empty());
  // The folder found is remembered in the configuration, which lies outside the game folder.
  EXPECT_EQ(Saved()["gamePath"], GameDir());
}

TEST_F(World, PromptsForFolderAndVersion) {
  platform::Setenv(std::string(game::kEnvGameDir), PathToUtf8(tmp.Path("empty"))).ignore();
  prompter.folder = GameDir();
  prompter.playAnyway = true;
  EditManifest(
      [](json::Value& d) { d["game"]["supportedVersions"] = json::Value::array({"1.5.97.0"}); });
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  // The folder question has to come first, because the version is read from the executable in that
  // folder.
  EXPECT_EQ(prompter.asked, (std::vector<std::string>{"game", "version"}));
  // Playing anyway does not turn the version into a supported one.
  EXPECT_FALSE(out.Result.Supported);
  EXPECT_EQ(Saved()["gamePath"], GameDir());

  // With the version ignored nobody is asked again.
  prompter.asked.clear();
  // The variable still names the empty folder, so the second run also has to use the folder
  // remembered from the first.
  opts.IgnoreVersion = true;
  ASSERT_FALSE(RunIt().Err);
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(World, CancelledRunStopsAtTheNextStep) {
  auto [cancelled, cancel] = WithCancel(Background());
  // Cancels and then reports success, so the run can stop only by checking its context after the
  // prompt.
  prompter.onSKSE = [&] {
    cancel();
    return Error();
  };
  EditManifest([](json::Value& d) { d["skse"][kGameVersion].erase("directUrl"); });
  // Called directly because RunIt passes the world's own context, which is never cancelled.
  Outcome out = launch::Run(cancelled, cfg, opts);
  EXPECT_EQ(app::WireName(app::faultOf(out.Err).Kind), "cancelled");
  EXPECT_FALSE(Exists(gamecfg::kClientSettingsRel));
  // The client files were installed and recorded before the SKSE step, so the next run need not
  // fetch them again.
  EXPECT_EQ(SavedInstalled(), 2u);  // what finished is kept
}

// What the stand-in loader recorded in dir, waiting for it a while.
std::string LoaderRecord(const fs::path& dir) {
  std::string record;
  // The loader runs on its own and the launcher does not wait for it. 200 tries of 50 ms give it
  // about ten seconds; after that the record stays empty and the caller fails.
  for (int i = 0; i < 200 && record.empty(); i++) {
    record = ReadFile(dir / "loader-ran.txt").value_or("");
    if (record.empty()) std::this_thread::sleep_for(50ms);
  }
  return record;
}

// The real process creation: the stand-in loader records how it was started,
// in the game folder, without arguments, off the launcher's console and in a
// process group of its own (Windows: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP).
TEST_F(World, StartsTheLoaderForReal) {
  // Without the recording callback the run starts the loader as a real process.
  opts.LaunchGame = nullptr;
  Outcome out = RunIt();
  ASSERT_FALSE(out.Err) << out.Err.message();
  std::string record = LoaderRecord(game);
  ASSERT_FALSE(record.empty()) << "the loader never ran";
  EXPECT_NE(record.find("cwd=" + GameDir() + "\n"), std::string::npos) << record;
  EXPECT_NE(record.find("args=0\n"), std::string::npos) << record;
  EXPECT_NE(record.find("console=0\ndetached=1\nnewGroup=1\n"), std::string::npos) << record;

  // The record tells a start without those flags apart.
  fs::path attached = tmp.Path("attached");
  ASSERT_FALSE(MkdirAll(attached));
  // A folder of its own keeps this record apart from the first one. --probe counts as one
  // argument, so the program's own name is not included in args.
  ASSERT_FALSE(platform::Spawn(
      PathToUtf8(game / "skse64_loader.exe"), {"--probe"},
      {.detach = platform::SpawnOptions::Detach::None, .workDir = PathToUtf8(attached)}));
  record = LoaderRecord(attached);
  EXPECT_NE(record.find("args=1\narg=--probe\n"), std::string::npos) << record;
  EXPECT_NE(record.find("detached=0\nnewGroup=0\n"), std::string::npos) << record;
}

}  // namespace
}  // namespace hm::launch
