// The command-line tool as a player or script runs it: a real process with a
// data folder of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "config/config.h"
#include "platform/sha256.h"
#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm {
namespace {

using testsupport::ProcessOutput;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

constexpr std::string_view kEmptyConfig =
    "{\n  \"gamePath\": \"\",\n  \"profileId\": 0,\n  \"installed\": {},\n"
    "  \"lastClientVersion\": \"\",\n  \"lastManifest\": \"\",\n  \"selfUpdate\": {},\n"
    "  \"account\": {},\n  \"window\": {},\n  \"settings\": {}\n}";

class CliTest : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv env{"LOCALAPPDATA", PathToUtf8(tmp.Root())};
  fs::path data = tmp.Root() / "Hollowmarch";

  ProcessOutput Cli(std::vector<std::string> args) { return testsupport::RunCli(std::move(args)); }
};

TEST_F(CliTest, VersionAndUsage) {
  auto v = Cli({"version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "1.5.0\n");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"no-such-command"}, {"version", "extra"}, {"config"}, {"config", "show", "x"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: hollowmarch-cli"), std::string::npos) << r.err;
  }
}

TEST_F(CliTest, ConfigPathAndShow) {
  auto p = Cli({"config", "path"});
  EXPECT_EQ(p.exitCode, 0);
  EXPECT_EQ(p.out, PathToUtf8(data) + "\n");

  auto s = Cli({"config", "show"});
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.out, kEmptyConfig);
  EXPECT_FALSE(fs::exists(data / "launcher.log"));  // the CLI never writes the log
}

TEST_F(CliTest, ShowRecoversADamagedFile) {
  ASSERT_FALSE(MkdirAll(data));
  ASSERT_FALSE(WriteFile(data / "config.json", "{\"gamePath\": "));
  auto s = Cli({"config", "show"});
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.out, kEmptyConfig);
  EXPECT_EQ(ReadFile(data / "config.json.corrupt").value_or(""), "{\"gamePath\": ");
}

TEST_F(CliTest, SetNormalisesAndValidates) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string inFile;  // expected in config.json afterwards ("" = not checked)
    std::string err;     // expected on standard error
  };
  const Case cases[] = {
      {{"channel", " Beta "}, 0, "\"channel\": \"beta\"", ""},
      {{"channel", "a_b"},
       1,
       "\"channel\": \"beta\"",
       "bad channel name \"a_b\" (use letters, digits, '-')\n"},
      {{"manifest-url", "  https://example.test/m.json \t"},
       0,
       "\"manifestUrl\": \"https://example.test/m.json\"",
       ""},
      {{"ignore-version", "true"}, 0, "\"ignoreVersion\": true", ""},
      {{"ignore-version", "yes"}, 1, "\"ignoreVersion\": true", ""},
      {{"remember-email", "true"}, 0, "\"rememberEmail\": true", ""},
      {{"game-path", "D:\\Steam\\Skyrim Special Edition"},
       0,
       R"("gamePath": "D:\\Steam\\Skyrim Special Edition")",
       ""},
      {{"download-jobs", "12"}, 0, "\"downloadJobs\": 12", ""},
      {{"download-jobs", "65"},
       1,
       "\"downloadJobs\": 12",
       "download-jobs takes 1 to 64 (0: the default, 6), not \"65\"\n"},
      {{"download-jobs", "six"}, 1, "\"downloadJobs\": 12", ""},
      {{"nonsense", "1"}, 2, "", ""},
      {{"channel"}, 2, "", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"config", "set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Cli(args);
    std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, c.exit) << where << " " << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err) << where;
    }
    if (!c.inFile.empty()) {
      std::string file = ReadFile(data / "config.json").value_or("");
      EXPECT_NE(file.find(c.inFile), std::string::npos) << where << "\n" << file;
    }
  }
  // "stable" is the default channel, stored as no channel at all.
  EXPECT_EQ(Cli({"config", "set", "channel", "STABLE"}).exitCode, 0);
  EXPECT_EQ(ReadFile(data / "config.json").value_or("").find("channel"), std::string::npos);
}

TEST_F(CliTest, ConcurrentSetsLoseNothing) {
  // Three scripts change three settings at once, each process loading,
  // changing and saving the whole file.
#ifdef _WIN32
  const int rounds = 6;  // a process start under Wine takes a while
#else
  const int rounds = 25;
#endif
  const std::string keys[] = {"game-path", "manifest-url", "channel"};
  const std::string prefixes[] = {"/games/", "https://example.test/m", "c"};
  std::atomic<int> failed{0};
  std::vector<std::thread> loops;
  for (int k = 0; k < 3; ++k)
    loops.emplace_back([&, k] {
      for (int i = 1; i <= rounds; ++i) {
        auto r = Cli({"config", "set", keys[k], prefixes[k] + std::to_string(i)});
        if (r.exitCode != 0) {
          ++failed;
          ADD_FAILURE() << r.err;
        }
      }
    });
  for (auto& t : loops) t.join();
  EXPECT_EQ(failed, 0);
  std::string file = ReadFile(data / "config.json").value_or("");
  const std::string last = std::to_string(rounds);
  EXPECT_NE(file.find("\"gamePath\": \"/games/" + last + "\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"manifestUrl\": \"https://example.test/m" + last + "\""), std::string::npos)
      << file;
  EXPECT_NE(file.find("\"channel\": \"c" + last + "\""), std::string::npos) << file;
  for (const auto& name : ReadDirNames(data).value_or(std::vector<std::string>{}))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(CliTest, ResetRemovesTheConfiguration) {
  EXPECT_EQ(Cli({"config", "reset"}).exitCode, 0);  // nothing to remove
  ASSERT_EQ(Cli({"config", "set", "channel", "beta"}).exitCode, 0);
  ASSERT_TRUE(fs::exists(data / "config.json"));
  EXPECT_EQ(Cli({"config", "reset"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(data / "config.json"));
}

// `call` runs one of the launcher's own operations with its start-up, here
// with the manifest out of reach (nothing listens on port 1).
TEST_F(CliTest, CallRunsOneOperation) {
  ASSERT_EQ(Cli({"config", "set", "manifest-url", "http://127.0.0.1:1/manifest.json"}).exitCode, 0);
  // A record that carries a fault exits with 1: here the state's own "no-network".
  auto state = Cli({"call", "GetState"});
  EXPECT_EQ(state.exitCode, 1) << state.err;
  EXPECT_NE(state.out.find("\n  \"kind\": \"no-network\",\n"), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("\n  \"ready\": true,\n"), std::string::npos) << state.out;

  auto refused = Cli({"call", "OpenExternal", "file:///etc/passwd"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("\"kind\": \"internal\""), std::string::npos) << refused.out;

  auto events = Cli({"call", "--events", "Status"});
  EXPECT_EQ(events.exitCode, 1) << events.err;
  EXPECT_NE(events.out.find("launcher:state {"), std::string::npos) << events.out;

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"call"}, {"call", "NoSuchOperation"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.err;
  }
  auto malformed = Cli({"call", "SelectCharacter", "not-a-number"});
  EXPECT_EQ(malformed.exitCode, 1) << malformed.out;
  EXPECT_NE(malformed.err.find("SelectCharacter"), std::string::npos) << malformed.err;
}

// A client file host on loopback: a manifest of `count` files of 64 KiB, each
// stored under its digest. Stalled files send their first bytes and then
// nothing.
class ClientHost {
 public:
  explicit ClientHost(int count) {
    std::string files;
    for (int i = 0; i < count; i++) {
      std::string body(64 * 1024, static_cast<char>('a' + i % 26));
      body += std::to_string(i);
      std::string digest = platform::SHA256Hex(body);
      paths_.push_back("Data/Platform/f" + std::to_string(i) + ".js");
      digests_.push_back(digest);
      bodies_[digest] = {i, body};
      files += Sprintf(R"(%s{"path":"%s","size":%d,"sha256":"%s"})", i ? "," : "", paths_.back(),
                       body.size(), digest);
    }
    EXPECT_FALSE(srv_.Start());
    manifest_ = Sprintf(
        R"({"schema":1,"clientVersion":"0.9.0",)"
        R"("server":{"name":"Hollowmarch","host":"localhost","ip":"127.0.0.1","port":7777},)"
        R"("game":{"supportedVersions":["1.6.1170.0"],"helpUrl":"https://example.test/help"},)"
        R"("skse":{},"launcher":{"version":"1.5.0","url":"","sha256":""},)"
        R"("baseUrl":"%s/files/","clientSettings":{},"files":[%s],)"
        R"("accounts":{"enabled":false,"mode":"none"}})",
        srv_.URL(), files);
    srv_.Serve("/manifest.json", testsupport::Response::JSON(200, manifest_));
    srv_.Handle("GET", "/files/*", [this](const testsupport::Request& r) {
      auto it = bodies_.find(r.path.substr(7));
      if (it == bodies_.end()) return testsupport::Response::Text(404, "missing");
      auto resp = testsupport::Response::Text(200, it->second.second);
      if (it->second.first >= stallFrom_) resp.stallAfter = 1000;
      return resp;
    });
  }
  std::string ManifestURL() const { return srv_.URL() + "/manifest.json"; }
  const std::vector<std::string>& Paths() const { return paths_; }
  // Files from index `from` on stall.
  void StallFrom(int from) { stallFrom_ = from; }
  void StopStalling() { stallFrom_ = std::numeric_limits<int>::max(); }
  int Requests(int i) { return srv_.Count("/files/" + digests_[i]); }
  const std::string& Body(int i) { return bodies_.at(digests_[i]).second; }

 private:
  testsupport::HTTPServer srv_;
  std::vector<std::string> paths_, digests_;
  std::map<std::string, std::pair<int, std::string>> bodies_;  // digest -> index, body
  std::atomic<int> stallFrom_ = std::numeric_limits<int>::max();
  std::string manifest_;
};

// The process is killed while its last transfers hang, with files on disk that
// the table may not have saved yet (it is saved at most twice a second). The
// next run finds those files by hashing and records them without fetching
// them again.
TEST_F(CliTest, SyncKilledMidInstallResumesWithoutRefetching) {
  TempDir game;
  ClientHost host(12);
  host.StallFrom(8);
  ASSERT_EQ(Cli({"config", "set", "download-jobs", "4"}).exitCode, 0);
  auto sync = testsupport::ChildProcess::Start(
      {testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli"), "sync", "--game",
       PathToUtf8(game.Root()), "--url", host.ManifestURL()});
  ASSERT_TRUE(sync) << sync.error().message();
  auto ready = [&] {
    for (int i = 8; i < 12; i++)
      if (host.Requests(i) == 0) return false;
    return true;
  };
  for (int i = 0; i < 6000 && !ready(); i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready()) << "the four stalled transfers never started";
  sync->reset();  // killed
  host.StopStalling();

  for (int i = 0; i < 8; i++)
    EXPECT_EQ(ReadFile(game.Path(host.Paths()[i])).value_or(""), host.Body(i)) << i;
  auto killed = config::Load();
  ASSERT_TRUE(killed) << killed.error().message();
  std::printf("the killed run saved %zu of 8 entries\n", (*killed)->InstalledPaths().size());

  auto rerun =
      Cli({"sync", "--game", PathToUtf8(game.Root()), "--url", host.ManifestURL(), "--jobs", "3"});
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_NE(rerun.out.find("client 0.9.0: 4 file(s) downloaded, 0 removed"), std::string::npos)
      << rerun.out;
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(host.Requests(i), i < 8 ? 1 : 2) << i;
    EXPECT_EQ(ReadFile(game.Path(host.Paths()[i])).value_or(""), host.Body(i)) << i;
  }
  auto cfg = config::Load();
  ASSERT_TRUE(cfg);
  std::vector<std::string> want = host.Paths();
  std::sort(want.begin(), want.end());
  EXPECT_EQ((*cfg)->InstalledPaths(), want);
  for (const auto& e : fs::recursive_directory_iterator(game.Root()))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

}  // namespace
}  // namespace hm
