// The command-line tool as a player or script runs it: a real process with a
// data folder of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm {
namespace {

using testsupport::ProcessOutput;
using testsupport::ScopedEnv;
using testsupport::TempDir;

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

}  // namespace
}  // namespace hm
