// A launcher serving its bridge on loopback, called over HTTP as the page
// calls it, over the data folder of one player's PC.
#pragma once

#include <future>
#include <regex>
#include <string>
#include <thread>

#include "app/app_peer.h"
#include "app/bridge.h"
#include "base/files.h"
#include "base/version.h"
#include "logfile/logfile.h"
#include "platform/http.h"
#include "shell/serve.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::app {

// The data folder and the sealing key of one player's PC.
struct PC {
  testsupport::TempDir dir;
  testsupport::ScopedEnv data{"LOCALAPPDATA", PathToUtf8(dir.Root())};
  testsupport::ScopedEnv key{"HM_DPAPI_KEY_FILE", PathToUtf8(dir.Path("dpapi.key"))};

  fs::path dataDir() const { return dir.Root() / "Hollowmarch"; }
  std::string read(const char* name) const { return ReadFile(dataDir() / name).value_or(""); }
};

// The served bridge as the page calls it: each operation a POST over loopback
// HTTP with the session's token.
struct BridgeClient {
  std::string base, token;

  virtual ~BridgeClient() = default;

  // Takes the address and token from the launcher's URL line.
  void connect(const std::string& urlLine) {
    std::smatch m;
    EXPECT_TRUE(
        std::regex_match(urlLine, m, std::regex(R"(HOLLOWMARCH_SERVE_URL=(.*)/#token=(\w+))")))
        << urlLine;
    base = m[1];
    token = m[2];
    call("GetState");  // answered once startup is done
    // The start-up refresh ends before a test goes on (it finds no manifest there).
    for (int i = 0; i < 600 && !call("GetState")["ready"].get<bool>(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The HTTP status and body of one bridge call.
  std::pair<int, std::string> rawCall(const std::string& op, const std::string& args) {
    platform::HTTPRequest req;
    req.method = "POST";
    req.url = base + "/bridge/" + op;
    req.headers.Set("X-Hollowmarch-Token", token);
    req.headers.Set("Content-Type", "application/json");
    req.body = args;
    auto resp = platform::Do(Background(), req);
    EXPECT_TRUE(resp) << op;
    if (!resp) return {0, ""};
    return {resp->status, resp->body};
  }

  json::Value call(const std::string& op, const std::string& args = "[]") {
    auto [status, body] = rawCall(op, args);
    EXPECT_EQ(status, 200) << op << ": " << body;
    return json::Parse(body).value_or(json::Value());
  }
};

// A launcher serving its bridge on an ephemeral loopback port, with a log in
// the data folder; stopped through Close.
struct Launcher : BridgeClient {
  std::shared_ptr<WindowShell> sh = std::make_shared<WindowShell>();
  std::shared_ptr<logfile::Log> log;
  std::unique_ptr<App> app;
  Bridge bridge;
  std::thread thread;

  // Nothing listens at the default manifest URL.
  explicit Launcher(const PC& pc,
                    const std::string& manifestURL = "http://127.0.0.1:1/manifest.json") {
    fs::path logPath = pc.dataDir() / "launcher.log";
    EXPECT_FALSE(MkdirAll(pc.dataDir(), 0700));
    auto f =
        File::Open(logPath, {.access = Access::Write, .disposition = Disposition::CreateAlways});
    log = f ? std::make_shared<logfile::Log>(std::move(*f)) : std::make_shared<logfile::Log>();
    app = std::make_unique<App>(sh, log.get(), kVersion, manifestURL);
    BindApp(bridge, *app);
    std::promise<std::string> line;
    thread = std::thread([&] {
      shell::ServeOptions o;
      o.announce = [&](const std::string& l) { line.set_value(l); };
      Error err = shell::runServe(*app, bridge, o);
      EXPECT_FALSE(err) << err.message();
    });
    connect(line.get_future().get());
  }
  ~Launcher() override {
    call("Close");
    thread.join();
  }

  // What the start-up refresh does with a freshly read manifest.
  void useManifest(const manifest::Manifest& m) {
    auto man = std::make_shared<const manifest::Manifest>(m);
    AppPeer{*app}.Update([&](Guarded& g) {
      g.man = man;
      g.acct = auth::New(man.get());
    });
    AppPeer{*app}.restoreSession(Background());
  }
};

// The launcher executable itself, `hollowmarch --serve`, over pc's data
// folder with its manifest on loopback (nothing listens on port 1); stopped
// through Close.
struct ServedExecutable : BridgeClient {
  std::unique_ptr<testsupport::ChildProcess> proc;

  explicit ServedExecutable(const PC& pc) {
    EXPECT_FALSE(MkdirAll(pc.dataDir(), 0700));
    EXPECT_FALSE(WriteFile(pc.dataDir() / "config.json",
                           R"({"settings": {"manifestUrl": "http://127.0.0.1:1/manifest.json"}})"));
    auto started = testsupport::ChildProcess::Start(
        {testsupport::BuiltProgram("src/cmd/gui/hollowmarch"), "--serve"});
    if (!started) {
      ADD_FAILURE() << started.error().message();
      return;
    }
    proc = std::move(*started);
    connect(proc->ReadLine().value_or("the launcher said nothing"));
  }
  ~ServedExecutable() override {
    if (!proc) return;
    call("Close");
    EXPECT_EQ(proc->Wait(std::chrono::seconds(60)), 0);
  }
};

}  // namespace hm::app
