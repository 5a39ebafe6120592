// The command-line tool as a player or script runs it: a real process with a
// data folder of the test's own.
#include <gtest/gtest.h>

#include "base/files.h"
#include "support/http_server.h"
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

// What the manifest and the disk name is printed with its control characters
// escaped: a server name carrying ESC[2J once cleared the player's terminal.
TEST_F(CliTest, OutsideTextIsPrintedEscaped) {
  testsupport::HTTPServer srv;
  ASSERT_FALSE(srv.Start());
  srv.Serve("/manifest.json", testsupport::Response::JSON(200, R"({
    "schema": 1, "clientVersion": "1.0\u009b31m",
    "server": {"name": "Evil\u001b[2J\u202eemaN", "host": "127.0.0.1", "port": 7777},
    "baseUrl": "http://127.0.0.1/files/", "files": []})"));
  auto shown = Cli({"manifest", "--url", srv.URL() + "/manifest.json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_NE(shown.out.find("client version 1.0\\u009b31m,"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("server Evil\\x1b[2J\\u202eemaN (127.0.0.1:7777)"), std::string::npos)
      << shown.out;
#ifndef _WIN32
  // A file name that is not UTF-8, in an error.
  auto failed = Cli({"hash", PathToUtf8(tmp.Path("bad")) + "\xff\x1b]0;title\x07"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.err.find("bad\\xff\\x1b]0;title\\x07"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
#endif
  for (const std::string& text : {shown.out, shown.err})
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text;
}

}  // namespace
}  // namespace hm
