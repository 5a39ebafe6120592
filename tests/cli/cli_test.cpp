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
#include "base/json.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "config/config.h"
#include "config/token_store.h"
#include "platform/archive.h"
#include "platform/sha256.h"
#include "support/fake_account_service.h"
#include "support/http_server.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/status_responder.h"
#include "support/tempdir.h"

#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace hm {
namespace {

using testsupport::FakeAccountService;
using testsupport::HTTPServer;
using testsupport::ProcessOutput;
using testsupport::Response;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using namespace std::chrono_literals;

// What "config show" prints when nothing has been set. The comparison is exact, so key order,
// indentation and the lack of a final newline all count.
constexpr std::string_view kEmptyConfig =
    "{\n  \"gamePath\": \"\",\n  \"profileId\": 0,\n  \"installed\": {},\n"
    "  \"lastClientVersion\": \"\",\n  \"lastManifest\": \"\",\n  \"selfUpdate\": {},\n"
    "  \"account\": {},\n  \"window\": {},\n  \"settings\": {}\n}";

// Each test gets its own data folder through LOCALAPPDATA. The variable is set in the test process
// and inherited by the tool, so in-process calls such as config::Load see the same configuration
// as the commands do.
class CliTest : public ::testing::Test {
 protected:
  // The order of these members matters: env and data are initialised from tmp, so tmp has to come
  // first.
  TempDir tmp;
  ScopedEnv env{"LOCALAPPDATA", PathToUtf8(tmp.Root())};
  fs::path data = tmp.Root() / "Hollowmarch";

  // Runs one command to its end and collects the exit code and both outputs. The input has to be
  // known beforehand; a test that must react to the tool's output starts a ChildProcess instead.
  ProcessOutput Cli(std::vector<std::string> args,
                    const std::optional<std::string>& input = std::nullopt) {
    return testsupport::RunCli(std::move(args), input);
  }
};

TEST_F(CliTest, VersionAndUsage) {
  auto v = Cli({"version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "1.5.0\n");

  // No command, an unknown command, a surplus argument and a missing or overlong subcommand are
  // all usage errors: exit code 2, with the usage on standard error.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"no-such-command"}, {"version", "extra"}, {"config"}, {"config", "show", "x"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: hollowmarch-cli"), std::string::npos) << r.err;
  }
}

// Every way of asking for help prints it on standard output and exits with 0,
// before the command does anything; every command's flags are told one a line.
TEST_F(CliTest, HelpEverywhere) {
  ScopedEnv columns{"COLUMNS", "80"};
  const struct {
    std::vector<std::string> args;
    std::string starts;
  } cases[] = {
      {{"--help"}, "usage: hollowmarch-cli COMMAND [ARGS]\n"},
      {{"-h"}, "usage: hollowmarch-cli COMMAND [ARGS]\n"},
      {{"help"}, "usage: hollowmarch-cli COMMAND [ARGS]\n"},
      {{"help", "sync"}, "usage: hollowmarch-cli sync [--game DIR]"},
      {{"sync", "--help"}, "usage: hollowmarch-cli sync [--game DIR]"},
      {{"sync", "--game", "/nowhere", "-h"}, "usage: hollowmarch-cli sync [--game DIR]"},
      {{"hash", "--help"}, "usage: hollowmarch-cli hash FILE..."},
      {{"config", "set", "channel", "--help"}, "usage: hollowmarch-cli config path"},
      {{"skse", "install", "-h"},
       "usage: hollowmarch-cli skse find DIR --archive NAME\n"
       "       hollowmarch-cli skse install ARCHIVE"},
      {{"call", "--help"}, "usage: hollowmarch-cli call [--events]"},
  };
  for (const auto& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.starts)) << ::testing::PrintToString(c.args) << r.out;
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(c.args);
  }
  EXPECT_FALSE(fs::exists(data));  // nothing ran

  auto sync = Cli({"help", "sync"});
  for (const char* line :
       {"\n  --game DIR         ", "\n  --url URL          ", "\n  --repair           ",
        "\n  --jobs N           ", "\n  --limit-rate KIB   ",
        "\n  -h, --help         print this help and exit\n"})
    EXPECT_NE(sync.out.find(line), std::string::npos) << line << " in\n" << sync.out;

  // Every command: its help names every flag its usage shows, each at the
  // start of a line, and no line is wider than the terminal.
  auto overview = Cli({"--help"}).out;
  size_t at = overview.find("\ncommands:\n");
  ASSERT_NE(at, std::string::npos);
  for (const std::string& line : Split(overview.substr(at + 11), "\n")) {
    if (line.empty()) break;
    if (line.rfind("    ", 0) == 0) continue;  // a wrapped summary
    std::string name = Split(std::string(TrimSpace(line)), " ")[0];
    auto help = Cli({"help", name});
    EXPECT_EQ(help.exitCode, 0) << name;
    for (const std::string& text : Split(help.out, "\n"))
      EXPECT_LE(text.size(), 80u) << name << ": " << text;
    size_t usageEnd = help.out.find("\n\n");
    std::string usage = help.out.substr(0, usageEnd);
    for (size_t f = usage.find("--"); f != std::string::npos; f = usage.find("--", f + 2)) {
      std::string flag = usage.substr(f, usage.find_first_of(" ]=\n", f) - f);
      EXPECT_NE(help.out.find("\n  " + flag), std::string::npos) << name << " " << flag;
    }
  }

  // Narrow terminals wrap; the text stays whole.
  ScopedEnv narrow{"COLUMNS", "50"};
  auto wrapped = Cli({"help", "play"});
  for (const std::string& text : Split(wrapped.out, "\n")) EXPECT_LE(text.size(), 50u) << text;
  EXPECT_NE(wrapped.out.find("\n  --skse-wait SECONDS   how long to wait for an\n"),
            std::string::npos)
      << wrapped.out;

  // A file named like a flag comes after "--"; help for an unknown command
  // is a usage error.
  ASSERT_FALSE(WriteFile(tmp.Path("--help"), "abc"));
  auto hashed = Cli({"hash", "--", PathToUtf8(tmp.Path("--help"))});
  EXPECT_EQ(hashed.exitCode, 0) << hashed.err;
  EXPECT_TRUE(
      hashed.out.starts_with("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  "))
      << hashed.out;
  auto unknown = Cli({"help", "no-such-command"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(unknown.err.starts_with("unknown command no-such-command\n")) << unknown.err;
}

// Both executables tell their version; the window's executable prints its
// usage for --help and -h and exits without starting (no log, no data folder).
TEST_F(CliTest, VersionAndTheWindowsHelp) {
  auto v = Cli({"--version"});
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "1.5.0\n");
  std::string gui = testsupport::BuiltProgram("src/cmd/gui/hollowmarch");
  ScopedEnv columns{"COLUMNS", "80"};
  const struct {
    std::string arg, starts;
  } cases[] = {
      {"--version", "1.5.0\n"},
      {"--help", "usage: hollowmarch [--serve[=PORT]]\n"},
      {"-h", "usage: hollowmarch [--serve[=PORT]]\n"},
  };
  for (const auto& c : cases) {
    auto r = testsupport::RunProcess({gui, c.arg});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exitCode, 0) << c.arg << r->err;
    EXPECT_TRUE(r->out.starts_with(c.starts)) << c.arg << r->out;
    if (c.arg == "--version") continue;
    for (const char* flag : {"\n  --serve[=PORT]   ", "\n  --updated        ",
                             "\n  --hollowmarch-finish-update TARGET PID [ARG...]\n"})
      EXPECT_NE(r->out.find(flag), std::string::npos) << flag << " in\n" << r->out;
  }
  EXPECT_FALSE(fs::exists(data));
  auto bad = testsupport::RunProcess({gui, "--serve=http"});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->exitCode, 2);
  EXPECT_NE(bad->err.find("usage: hollowmarch [--serve[=PORT]]"), std::string::npos) << bad->err;
}

// A bad flag names itself and the command's own usage, whatever its kind.
TEST_F(CliTest, BadFlagsAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string why, usage;
  } cases[] = {
      {{"sync", "--no-such-flag"}, "unknown flag --no-such-flag", "usage: hollowmarch-cli sync "},
      {{"download", "--size", "big", "u", "d"},
       "flag --size takes a whole number, not \"big\"",
       "usage: hollowmarch-cli download "},
      {{"detect", "--json=maybe"},
       "flag --json takes true or false",
       "usage: hollowmarch-cli detect"},
      {{"ping", "--timeout-ms"}, "flag --timeout-ms needs a value", "usage: hollowmarch-cli ping "},
  };
  for (const auto& c : cases) {
    auto r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args);
    // The reason must be the first line and the usage must follow directly, so this checks the
    // start of the output and leaves the rest of the usage text open.
    EXPECT_TRUE(HasPrefix(r.err, c.why + "\n" + c.usage)) << r.err;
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

// An unreadable configuration does not stop the command: it answers with the defaults and exit
// code 0, and the damaged text is kept unchanged beside it as config.json.corrupt.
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
      // The manifest is read only over https, or plain http on this computer.
      {{"manifest-url", "not-a-url"},
       1,
       "\"manifestUrl\": \"https://example.test/m.json\"",
       "manifest: \"not-a-url\" is not an https address (plain http only on this computer)\n"},
      {{"manifest-url", "http://example.test/m.json"},
       1,
       "\"manifestUrl\": \"https://example.test/m.json\"",
       ""},
      {{"manifest-url", "https://"}, 1, "\"manifestUrl\": \"https://example.test/m.json\"", ""},
      {{"manifest-url", "http://127.0.0.1:8080/m.json"},
       0,
       "\"manifestUrl\": \"http://127.0.0.1:8080/m.json\"",
       ""},
      {{"channel", "Été"}, 1, "", ""},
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
      {{"download-limit", "2048"}, 0, "\"downloadLimit\": 2048", ""},
      {{"download-limit", "3M"}, 0, "\"downloadLimit\": 3072", ""},
      {{"download-limit", "-5"},
       1,
       "\"downloadLimit\": 3072",
       "a download limit is KiB a second (0: none), like 2048 or 2M, up to 10240M, not "
       "\"-5\"\n"},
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
  // Each thread owns one setting and writes rising numbers to it. If a process saved a copy loaded
  // before another's save, that other setting would drop back to an older number or vanish.
  const std::string keys[] = {"game-path", "manifest-url", "channel"};
  const std::string prefixes[] = {"/games/", "https://example.test/m", "c"};
  // Counted by three threads at once, hence atomic.
  std::atomic<int> failed{0};
  std::vector<std::thread> loops;
  // The thread takes k by value because the loop goes on changing it while the thread runs.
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
  // Each setting must end on its own last round, for example "/games/25", "m25" and "c25" with 25
  // rounds.
  EXPECT_NE(file.find("\"gamePath\": \"/games/" + last + "\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"manifestUrl\": \"https://example.test/m" + last + "\""), std::string::npos)
      << file;
  EXPECT_NE(file.find("\"channel\": \"c" + last + "\""), std::string::npos) << file;
  // An interrupted or clashing save would show as a leftover temporary file in the data folder.
  for (const auto& name : ReadDirNames(data).value_or(std::vector<std::string>{}))
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(CliTest, ResetRemovesTheConfiguration) {
  // A reset with no configuration succeeds too, so scripts can call it without looking first.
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
  // The exit code reflects the fault in the record, yet the record is still printed in full: the
  // state is "ready" although the network is not there.
  EXPECT_EQ(state.exitCode, 1) << state.err;
  EXPECT_NE(state.out.find("\n  \"kind\": \"no-network\",\n"), std::string::npos) << state.out;
  EXPECT_NE(state.out.find("\n  \"ready\": true,\n"), std::string::npos) << state.out;

  // A refused operation also answers with a record on standard output, here of kind "internal", as
  // well as exit code 1.
  auto refused = Cli({"call", "OpenExternal", "file:///etc/passwd"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.out.find("\"kind\": \"internal\""), std::string::npos) << refused.out;

  // With --events the launcher's events are printed by name with their JSON. The exit code is
  // still 1, because the manifest is out of reach here as well.
  auto events = Cli({"call", "--events", "Status"});
  EXPECT_EQ(events.exitCode, 1) << events.err;
  EXPECT_NE(events.out.find("launcher:state {"), std::string::npos) << events.out;

  // Leaving out the operation or naming an unknown one is a usage error (2). A known operation
  // with an argument it cannot read, below, fails with 1 and names the operation on standard
  // error.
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
  // The byte FF cannot occur in UTF-8 and has no code point to print, so it is shown by its value.
  // The readable characters between the escapes stay as they are.
  EXPECT_NE(failed.err.find("bad\\xff\\x1b]0;title\\x07"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find('\x1b'), std::string::npos) << failed.err;
#endif
  // Neither stream may hold a raw ESC or BEL, wherever in the output the text from outside ended
  // up.
  for (const std::string& text : {shown.out, shown.err})
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text;
}

// The account commands against the fake account service, named by a manifest
// on the same loopback server; the launcher's saved sign-in is sealed with a
// key of the test's own.
class CliAccounts : public CliTest {
 protected:
  static constexpr const char* kEmail = "lydia@example.com";
  static constexpr const char* kPassword = "sworn to carry";

  // The order matters: the server is started before its URL goes into the manifest and the
  // configuration. The manifest lists no files and its baseUrl points at port 1, so these tests
  // depend on the account service alone.
  void SetUp() override {
    ASSERT_FALSE(server.Start());
    fake = std::make_unique<FakeAccountService>(server);
    fake->AddRealm("main", "Hollowmarch", "127.0.0.1", 7777, 100);
    fake->AddRealm("east", "Hollowmarch East", "127.0.0.1", 7778, 100);
    fake->AddAccount(kEmail, kPassword, "Lydia");
    json::Value doc = json::Value::parse(R"({
      "schema": 1, "channel": "", "clientVersion": "1.0.0",
      "server": {"name": "Hollowmarch", "host": "127.0.0.1", "port": 7777},
      "game": {"supportedVersions": ["1.6.1170.0"]},
      "launcher": {"version": "1.5.0", "url": "", "sha256": ""},
      "baseUrl": "http://127.0.0.1:1/files/", "files": [],
      "accounts": {"enabled": true, "mode": "password", "serverKey": "main"}})");
    // Filled in after parsing, because the address is known only once the server runs.
    doc["accounts"]["apiBase"] = server.URL();
    server.Serve("/client/manifest.json", Response::JSON(200, doc.dump()));
    // Saved through the tool itself, so that every later command finds this manifest without a
    // --url flag.
    ASSERT_EQ(
        Cli({"config", "set", "manifest-url", server.URL() + "/client/manifest.json"}).exitCode, 0);
  }

  // Every token the service handed out stays out of text.
  void expectNoTokenIn(const std::string& text) {
    // Asks the service for its list at the time of the call, so tokens issued by later sign-ins
    // are covered as well.
    for (const auto& token : fake->IssuedTokens())
      EXPECT_EQ(text.find(token), std::string::npos) << token << " in " << text;
  }
  std::string read(const char* name) { return ReadFile(data / name).value_or(""); }

  // Built from tmp, which belongs to the base class and therefore exists before this member is
  // initialised.
  ScopedEnv key{"HM_DPAPI_KEY_FILE", PathToUtf8(tmp.Path("dpapi.key"))};
  // The fake service is built on this server, so it is declared after it and destroyed before it.
  HTTPServer server;
  std::unique_ptr<FakeAccountService> fake;
};

TEST_F(CliAccounts, LoginAnswersThePictureAndKeepsTheSignInSealed) {
  // Runs before the picture is switched on below, so the plain password failure is seen by itself:
  // a sentence for the player, then the detail and the kind.
  auto wrong = Cli({"login", "--password-stdin", kEmail}, "wrong\n");
  EXPECT_EQ(wrong.exitCode, 1);
  EXPECT_NE(wrong.err.find("That email and password don't match.\ndetail: "), std::string::npos)
      << wrong.err;
  EXPECT_NE(wrong.err.find("\nkind: bad-credentials\n"), std::string::npos) << wrong.err;

  // The service wants a picture read: the tool saves it, prints where, and
  // reads the characters typed.
  fake->options().visual = true;
  fake->options().captchaOnEveryLogin = true;
  // Cli() cannot be used here, as the answer to the picture exists only after the tool has asked
  // for it. The test talks to the running process line by line.
  auto child = testsupport::ChildProcess::Start(
      {testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli"), "login", kEmail}, true);
  ASSERT_TRUE(child) << child.error().message();
  auto& login = **child;
  login.Write(std::string(kPassword) + "\n");
  std::string asked = login.ReadLine().value_or("");
  const std::string prefix = "Type the characters in the picture ";
  // An ASSERT, because the path is cut out of the line by the length of this prefix, which makes
  // sense only if the prefix is there.
  ASSERT_EQ(asked.substr(0, prefix.size()), prefix) << asked;
  fs::path picture = PathFromUtf8(asked.substr(prefix.size()));
  // The first four bytes of the PNG signature. The picture is read now, while the tool waits for
  // an answer, because it must be gone once the tool has ended.
  EXPECT_EQ(ReadFile(picture).value_or("").substr(0, 4), "\x89PNG");
  login.Write(fake->NewestVisualAnswer() + "\n");
  std::string done = login.ReadLine().value_or("");
  EXPECT_EQ(done, "Signed in as Lydia (lydia@example.com).");
  EXPECT_EQ(login.Wait(std::chrono::seconds(60)), 0);
  EXPECT_FALSE(fs::exists(picture));

  // A new process signs in again from the saved sign-in.
  auto who = Cli({"whoami"});
  EXPECT_EQ(who.exitCode, 0) << who.err;
  EXPECT_EQ(who.out, "Signed in as Lydia (lydia@example.com).\n");
  auto whoJSON = Cli({"whoami", "--json"});
  EXPECT_NE(whoJSON.out.find(R"("loggedIn":true)"), std::string::npos) << whoJSON.out;
  auto envelope = json::Parse(read("account.json"));
  ASSERT_TRUE(envelope);
  // The saved sign-in is a JSON envelope that names how its content is sealed.
  EXPECT_EQ((*envelope)["enc"], "dpapi");
  // Covers what the tool printed in each step and both files it wrote, since a token could leak
  // through any of them.
  for (const auto& text :
       {asked, done, who.out, who.err, whoJSON.out, read("account.json"), read("config.json")})
    expectNoTokenIn(text);
  EXPECT_FALSE(fs::exists(data / "launcher.log"));

  auto out = Cli({"logout"});
  EXPECT_EQ(out.exitCode, 0) << out.err;
  EXPECT_EQ(out.out, "Signed out.\n");
  EXPECT_FALSE(fs::exists(data / "account.json"));
  // Not being signed in is an answer, so the text goes to standard output, but the exit code 1
  // lets a script tell it from success.
  auto nobody = Cli({"whoami"});
  EXPECT_EQ(nobody.exitCode, 1);
  EXPECT_EQ(nobody.out, "Not signed in.\n");
}

// What the account service and the game server send is printed with its
// control characters escaped, as the manifest's text is.
TEST_F(CliAccounts, ServiceTextIsPrintedEscaped) {
  const char* email = "evil@example.com";
  fake->AddAccount(email, kPassword, "Ev\x1b[2Jil\x07");
  fake->AddRealm("x\x1b[31m", "East\x1b]0;pwned\x07", "127.0.0.1", 7779, 100);
  fake->AddCharacter(email, "main", "Aela\x1b[5m");
  testsupport::StatusResponder status;
  ASSERT_FALSE(status.Start());
  status.SetStatus({.players = 3,
                    .maxPlayers = 9,
                    .name = "Hollow\x1b[2Jmarch\u009b"
                            "31m"});

  std::vector<ProcessOutput> runs;
  runs.push_back(Cli({"login", "--password-stdin", email}, std::string(kPassword) + "\n"));
  runs.push_back(Cli({"whoami"}));
  runs.push_back(Cli({"realms"}));
  runs.push_back(Cli({"characters"}));
  runs.push_back(Cli({"ping", "127.0.0.1", std::to_string(status.Port())}));
  for (const auto& r : runs) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& text : {r.out, r.err})
      EXPECT_EQ(text.find_first_of("\x1b\x07\x9b"), std::string::npos) << text;
  }
  EXPECT_NE(runs[0].out.find("Signed in as Ev\\x1b[2Jil\\x07 (evil@example.com)."),
            std::string::npos)
      << runs[0].out;
  EXPECT_EQ(runs[1].out, runs[0].out);
  EXPECT_NE(runs[2].out.find("East\\x1b]0;pwned\\x07"), std::string::npos) << runs[2].out;
  EXPECT_NE(runs[3].out.find("Aela\\x1b[5m"), std::string::npos) << runs[3].out;
  EXPECT_NE(runs[4].out.find("online: Hollow\\x1b[2Jmarch\\u009b31m, 3/9 players"),
            std::string::npos)
      << runs[4].out;
}

#ifndef _WIN32
// A key file of ten bytes once made every sign-in silently unsaved: login said
// "Signed in" and whoami then "Not signed in". Such a key is made again.
TEST_F(CliAccounts, ADamagedKeyFileIsMadeAgain) {
  ASSERT_FALSE(WriteFile(tmp.Path("dpapi.key"), "0123456789", 0600));
  auto login = Cli({"login", "--password-stdin", kEmail}, std::string(kPassword) + "\n");
  EXPECT_EQ(login.exitCode, 0) << login.err;
  EXPECT_EQ(login.out, "Signed in as Lydia (lydia@example.com).\n");
  EXPECT_EQ(Cli({"whoami"}).out, "Signed in as Lydia (lydia@example.com).\n");
  EXPECT_EQ(ReadFile(tmp.Path("dpapi.key.damaged")).value_or(""), "0123456789");
}
#endif

// A sign-in that cannot be saved (a folder stands at account.json's name)
// says that it lasts this session only, and exits 1.
TEST_F(CliAccounts, ASignInThatCannotBeSavedSaysSo) {
  ASSERT_FALSE(MkdirAll(data / "account.json"));
  auto unsaved = Cli({"login", "--password-stdin", kEmail}, std::string(kPassword) + "\n");
  EXPECT_EQ(unsaved.exitCode, 1);
  EXPECT_EQ(unsaved.out,
            "Signed in as Lydia (lydia@example.com) for this session only: the sign-in could not "
            "be saved.\n");
  auto json = Cli({"login", "--json", "--password-stdin", kEmail}, std::string(kPassword) + "\n");
  EXPECT_EQ(json.exitCode, 1);
  EXPECT_NE(json.out.find(R"("sessionOnly":true)"), std::string::npos) << json.out;
  EXPECT_EQ(Cli({"whoami"}).out, "Not signed in.\n");
}

TEST_F(CliAccounts, RealmsAndCharacters) {
  ASSERT_EQ(Cli({"login", "--password-stdin", kEmail}, std::string(kPassword) + "\n").exitCode, 0);
  struct Step {
    std::vector<std::string> args;
    int exitCode;
    std::string out;  // the whole output, or (with a leading "~") a part of it
  };
  const std::vector<Step> steps = {
      {{"realms"},
       0,
       "* main         Hollowmarch  127.0.0.1:7777\n"
       "  east         Hollowmarch East  127.0.0.1:7778\n"},
      {{"realms", "select", "east"}, 0, "~* east "},
      {{"realms", "select", "main"}, 0, "~* main "},
      {{"characters"}, 0, "No characters yet.\n0 of 3 slots used\n"},
      {{"characters", "create", "Aela"}, 0, "~Aela  (slot 0)\n1 of 3 slots used\n"},
      {{"characters", "create", "Brynjolf"}, 0, "~Brynjolf  (slot 1)\n2 of 3 slots used\n"},
      // The character list's name rule: refused before anything is sent.
      {{"characters", "create", "Abcdefghijklmnopqrstuvwxy"}, 1, ""},  // 25: never cut to 24
      {{"characters", "create", "Ab"}, 1, ""},
      {{"characters", "create", "Aela Two"}, 1, ""},
      {{"characters", "create", "J'zargo"}, 1, ""},
      {{"characters", "create", "Élise"}, 1, ""},
      {{"characters", "select", "123"}, 1, ""},
      {{"characters", "select", "twelve"}, 2, ""},
      {{"characters", "rename", "1"}, 2, ""},
  };
  for (const auto& step : steps) {
    auto r = Cli(step.args);
    SCOPED_TRACE(::testing::PrintToString(step.args) + "\n" + r.out + r.err);
    EXPECT_EQ(r.exitCode, step.exitCode);
    if (step.args.size() == 3 && step.args[1] == "create" && step.exitCode == 1)
      EXPECT_EQ(r.err, "3 to 24 letters or numbers. No spaces, punctuation or symbols.\n");
    if (step.out.starts_with("~")) {
      EXPECT_NE(r.out.find(step.out.substr(1)), std::string::npos);
    } else if (step.exitCode == 0) {
      EXPECT_EQ(r.out, step.out);
    }
  }

  // Choosing by ID, and deleting the chosen one moves to the lowest slot.
  auto list = json::Parse(Cli({"characters", "--json"}).out);
  ASSERT_TRUE(list && (*list)["characters"].size() == 2) << list->dump();
  std::string first = std::to_string((*list)["characters"][0]["profileId"].get<int64_t>());
  std::string second = std::to_string((*list)["characters"][1]["profileId"].get<int64_t>());
  EXPECT_NE(Cli({"characters", "select", second}).out.find("* " + second + "  Brynjolf"),
            std::string::npos);
  auto deleted = Cli({"characters", "delete", second});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "* " + first + "  Aela  (slot 0)\n1 of 3 slots used\n");
}

// A manifest that cannot be read (and none kept from before) is a failure,
// never "no accounts"; a server that publishes no accounts is told as such.
TEST_F(CliTest, AccountCommandsWithoutAccounts) {
  HTTPServer srv;
  ASSERT_FALSE(srv.Start());
  srv.Serve("/manifest.json", Response::JSON(200, R"({
    "schema": 1, "clientVersion": "1.0.0",
    "server": {"name": "Hollowmarch", "host": "127.0.0.1", "port": 7777},
    "baseUrl": "http://127.0.0.1:1/files/", "files": []})"));
  const struct {
    std::string manifest;
    std::vector<std::string> args;
    int exit;
    std::string out, err;  // expected in the output
  } cases[] = {
      {"http://127.0.0.1:1/manifest.json",
       {"whoami"},
       1,
       "",
       "Can't read the server's manifest, so the launcher can't tell whether this server has "
       "accounts."},
      {"http://127.0.0.1:1/manifest.json",
       {"login", "--password-stdin", "a@b.c"},
       1,
       "",
       "\nkind: no-network\n"},
      // The network's hint on its own line, under the fault's sentence.
      {"http://127.0.0.1:1/manifest.json",
       {"realms"},
       1,
       "",
       " then try again.\n127.0.0.1 refused the connection: the server may be down; try again "
       "later.\ndetail: "},
      {"http://127.0.0.1:1/manifest.json", {"characters"}, 1, "", "\nkind: no-network\n"},
      {srv.URL() + "/manifest.json", {"whoami"}, 0, "This server has no accounts: you play as", ""},
      {srv.URL() + "/manifest.json",
       {"login", "--password-stdin", "a@b.c"},
       1,
       "",
       "\nkind: accounts-disabled\n"},
      // Offline, the manifest kept from the last read still tells.
      {"http://127.0.0.1:1/manifest.json", {"whoami"}, 0, "This server has no accounts", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " with " + c.manifest);
    ASSERT_EQ(Cli({"config", "set", "manifest-url", c.manifest}).exitCode, 0);
    auto r = Cli(c.args, "secret\n");
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("no accounts") != std::string::npos, c.exit == 0) << r.out;
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"login"}, {"login", "a@b.c", "extra"}, {"logout", "x"}, {"realms", "select"}}) {
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.err;
  }
}

#ifndef _WIN32
// On a terminal the password is asked for and never shown, and the terminal
// shows what is typed again afterwards.
TEST_F(CliAccounts, LoginOnATerminalHidesThePassword) {
  std::string cli = testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli");
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(cli.c_str(), cli.c_str(), "login", kEmail, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string seen;
  bool typed = false;
  int status = 0;
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[512];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<size_t>(n));
    }
    if (!typed && seen.find("Password: ") != std::string::npos) {
      typed = true;
      std::string line = std::string(kPassword) + "\n";
      ASSERT_EQ(::write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  char buf[512];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<size_t>(n));
  termios after{};
  EXPECT_EQ(tcgetattr(master, &after), 0);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status)) << seen;
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_EQ(seen.find(kPassword), std::string::npos) << seen;
  EXPECT_NE(seen.find("Signed in as Lydia (lydia@example.com)."), std::string::npos) << seen;
  EXPECT_NE(after.c_lflag & ECHO, 0u);
}
#endif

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
      resp.pieceSize = 16 * 1024;
      resp.pieceDelay = pieceDelay_;
      return resp;
    });
  }
  std::string ManifestURL() const { return srv_.URL() + "/manifest.json"; }
  const std::string& Manifest() const { return manifest_; }
  const std::vector<std::string>& Paths() const { return paths_; }
  // Files from index `from` on stall.
  void StallFrom(int from) { stallFrom_ = from; }
  void StopStalling() { stallFrom_ = std::numeric_limits<int>::max(); }
  // Each 16 KiB of a file waits this long.
  void Slow(std::chrono::milliseconds d) { pieceDelay_ = d; }
  int Requests(int i) { return srv_.Count("/files/" + digests_[i]); }
  const std::string& Body(int i) { return bodies_.at(digests_[i]).second; }

 private:
  testsupport::HTTPServer srv_;
  std::vector<std::string> paths_, digests_;
  std::map<std::string, std::pair<int, std::string>> bodies_;  // digest -> index, body
  std::atomic<int> stallFrom_ = std::numeric_limits<int>::max();
  std::chrono::milliseconds pieceDelay_{0};
  std::string manifest_;
};

// The process is killed while its last transfers hang, with files on disk that
// the table may not have saved yet (it is saved at most twice a second). The
// next run finds those files by hashing and records them without fetching
// them again.
TEST_F(CliTest, SyncKilledMidInstallResumesWithoutRefetching) {
  TempDir game;
  // Twelve files with four transfers at a time: 0 to 7 arrive, then 8 to 11 stall and hold all
  // four places.
  ClientHost host(12);
  host.StallFrom(8);
  ASSERT_EQ(Cli({"config", "set", "download-jobs", "4"}).exitCode, 0);
  auto sync = testsupport::ChildProcess::Start(
      {testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli"), "sync", "--game",
       PathToUtf8(game.Root()), "--url", host.ManifestURL()});
  ASSERT_TRUE(sync) << sync.error().message();
  // True once all four stalled files have been asked for. They fill every transfer place, so the
  // eight files before them must have finished by then.
  auto ready = [&] {
    for (int i = 8; i < 12; i++)
      if (host.Requests(i) == 0) return false;
    return true;
  };
  // Polls every 10 ms for at most 6000 rounds, about a minute, and then lets the ASSERT report the
  // failure.
  for (int i = 0; i < 6000 && !ready(); i++) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready()) << "the four stalled transfers never started";
  sync->reset();  // killed
  host.StopStalling();

  for (int i = 0; i < 8; i++)
    EXPECT_EQ(ReadFile(game.Path(host.Paths()[i])).value_or(""), host.Body(i)) << i;
  // However many entries the killed run had saved, a crash between two saves
  // of the table loses some: drop the first four as such a crash would.
  ASSERT_FALSE(config::Modify([&](config::Data& d) {
    // Only the entries go; the files stay on disk with the right content, so the next run has to
    // recognise them by their digests.
    for (int i = 0; i < 4; i++) d.Installed.erase(host.Paths()[i]);
    return Error();
  }));

  auto rerun =
      Cli({"sync", "--game", PathToUtf8(game.Root()), "--url", host.ManifestURL(), "--jobs", "3"});
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  // Just files 8 to 11 count as downloaded. Files 0 to 3 have no entry but are found intact on
  // disk.
  EXPECT_NE(rerun.out.find("client 0.9.0: 4 file(s) downloaded, 0 removed"), std::string::npos)
      << rerun.out;
  for (int i = 0; i < 12; i++) {
    // Files 0 to 7 were asked for once over both runs; 8 to 11 twice, once in the killed run and
    // once now.
    EXPECT_EQ(host.Requests(i), i < 8 ? 1 : 2) << i;
    EXPECT_EQ(ReadFile(game.Path(host.Paths()[i])).value_or(""), host.Body(i)) << i;
  }
  auto cfg = config::Load();
  ASSERT_TRUE(cfg);
  std::vector<std::string> want = host.Paths();
  // The table lists its paths in sorted order, where "f10.js" comes before "f2.js", unlike the
  // order of the manifest.
  std::sort(want.begin(), want.end());
  EXPECT_EQ((*cfg)->InstalledPaths(), want);
  // The killed run could not tidy up after itself, so the second one must leave no partial file
  // behind.
  for (const auto& e : fs::recursive_directory_iterator(game.Root()))
    EXPECT_NE(e.path().extension(), ".part") << e.path();
}

// A second run on a game folder that another holds waits and changes nothing
// until the first lets go.
TEST_F(CliTest, SyncWaitsWhileAnotherRunHoldsTheGameFolder) {
  TempDir game;
  ClientHost host(3);
  auto held = clientsync::LockGameFolder(Background(), PathToUtf8(game.Root()), nullptr);
  ASSERT_TRUE(held) << held.error().message();
  auto sync = testsupport::ChildProcess::Start(
      {testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli"), "sync", "--game",
       PathToUtf8(game.Root()), "--url", host.ManifestURL()});
  ASSERT_TRUE(sync) << sync.error().message();
  EXPECT_FALSE((*sync)->Wait(1500ms));
  EXPECT_EQ(host.Requests(0), 0);
  held->Release();
  EXPECT_EQ((*sync)->Wait(60s), 0);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(ReadFile(game.Path(host.Paths()[i])).value_or(""), host.Body(i)) << i;
}

// Three runs on one game folder at once, 20 times over: each one that says it
// succeeded left every file as the manifest has it, and no part file stays.
TEST_F(CliTest, RunsOnOneGameFolderNeverSucceedOverAWrongFile) {
  ClientHost host(12);
  host.Slow(1ms);
  for (int round = 0; round < 20; round++) {
    TempDir game;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> runs;
    for (const char* extra : {"--jobs=1", "--jobs=6", "--repair"}) {
      auto run = testsupport::ChildProcess::Start(
          {testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli"), "sync", "--game",
           PathToUtf8(game.Root()), "--url", host.ManifestURL(), extra});
      ASSERT_TRUE(run) << run.error().message();
      runs.push_back(std::move(*run));
    }
    for (auto& run : runs) {
      while (run->ReadLine()) {
      }
      EXPECT_EQ(run->Wait(60s), 0) << "round " << round;
    }
    for (int i = 0; i < 12; i++)
      ASSERT_EQ(ReadFile(game.Path(host.Paths()[i])).value_or(""), host.Body(i))
          << "round " << round << ", file " << i;
    for (const auto& e : fs::recursive_directory_iterator(game.Root()))
      EXPECT_EQ(PathToUtf8(e.path()).find(".part"), std::string::npos) << e.path();
  }
}

// sync once counted as removed every obsolete file, also those it kept: a
// player's own file under a recorded name, one outside the game folder.
TEST_F(CliTest, SyncCountsWhatItRemovedAndNamesWhatStays) {
  TempDir game;
  ClientHost host(1);
  auto sync = [&] {
    return Cli({"sync", "--game", PathToUtf8(game.Root()), "--url", host.ManifestURL()});
  };
  ASSERT_EQ(sync().exitCode, 0);
  ASSERT_FALSE(MkdirAll(game.Path("Data/Platform")));
  ASSERT_FALSE(WriteFile(game.Path("Data/Platform/old.js"), "ours"));
  ASSERT_FALSE(WriteFile(game.Path("Data/Platform/mine.js"), "the player's"));
  ASSERT_FALSE(config::Modify([&](config::Data& d) {
    d.Installed["Data/Platform/old.js"] = {.SHA256 = platform::SHA256Hex("ours"), .Size = 4};
    d.Installed["Data/Platform/mine.js"] = {.SHA256 = platform::SHA256Hex("ours"), .Size = 4};
    d.Installed["../outside.js"] = {.SHA256 = platform::SHA256Hex("ours"), .Size = 4};
    return Error();
  }));
  auto pruned = sync();
  ASSERT_EQ(pruned.exitCode, 0) << pruned.err;
  EXPECT_EQ(pruned.out,
            "client 0.9.0: 0 file(s) downloaded, 1 removed\n"
            "kept ../outside.js: it lies outside the game folder\n"
            "kept Data/Platform/mine.js: it is not the file the launcher installed\n");
  EXPECT_FALSE(fs::exists(game.Path("Data/Platform/old.js")));
  EXPECT_EQ(ReadFile(game.Path("Data/Platform/mine.js")).value_or(""), "the player's");
}

// The support bundle, opened as the support people would open it. Everything
// that would identify the player is planted wherever the launcher keeps it:
// the configuration, the sealed sign-in, the log, the game folder's sign-in
// file and every path (the data and game folders lie in the user's home).
class CliSupportBundle : public CliTest {
 protected:
  static constexpr const char* kUser = "Hrothgarsson";
  static constexpr const char* kEmail = "mjoll@example.com";
  static constexpr const char* kDisplayName = "Mjoll the Lioness";
  static constexpr const char* kToken = "rt-8d1f0c55e2a94b7f";
  static constexpr const char* kManifestURL = "http://127.0.0.1:1/manifest.json";

  fs::path home = tmp.Path(std::string("home/") + kUser);
  fs::path game = tmp.Path(std::string("Users/") + kUser + "/Skyrim Special Edition");
  ScopedEnv appData{"LOCALAPPDATA", PathToUtf8(home / "AppData" / "Local")};
  ScopedEnv user{"USER", kUser};
  ScopedEnv userName{"USERNAME", kUser};
  ScopedEnv key{"HM_DPAPI_KEY_FILE", PathToUtf8(tmp.Path("dpapi.key"))};
  fs::path dataDir = home / "AppData" / "Local" / "Hollowmarch";

  void SetUp() override {
    for (const char* dir : {"Data/SKSE/Plugins", "Data/Platform/PluginsNoLoad"})
      ASSERT_FALSE(MkdirAll(game / PathFromUtf8(dir)));
    ASSERT_FALSE(MkdirAll(dataDir));
    for (const char* name :
         {"Data/Hollowmarch.esm", "Data/Immersive Armors.esp", "Data/SKSE/Plugins/hollowmarch.dll",
          "skse64_loader.exe", "skse64_1_6_1170.dll"})
      ASSERT_FALSE(WriteFileAtomic(game / PathFromUtf8(name), "planted"));
    std::string gameText = PathToUtf8(game);
    ASSERT_FALSE(
        WriteFileAtomic(game / "Data/Platform/PluginsNoLoad/auth-data-no-load.js",
                        Sprintf("{\"session\":\"%s\",\"name\":\"%s\"}", kToken, kDisplayName)));
    config::Data d;
    d.GamePath = gameText;
    d.Account = {.Email = kEmail, .AccountID = 4242, .DisplayName = kDisplayName};
    d.Settings.RememberEmail = true;
    // On loopback, where nothing listens: the bundle's network check asks there.
    d.Settings.ManifestURL = kManifestURL;
    ASSERT_FALSE(WriteFileAtomic(dataDir / "config.json", config::Encode(d)));
    ASSERT_FALSE(config::newAccountStoreIn(PathToUtf8(dataDir))
                     ->Save({.Refresh = kToken, .AccountID = 4242}));
    ASSERT_FALSE(WriteFileAtomic(
        dataDir / "launcher.log",
        Sprintf("08:00:01 signed in as %s (%s), token %s\n"
                "08:00:02 game folder %s\n08:00:03 log C:\\Users\\%s\\AppData\\Local\n"
                "08:00:04 {\"home\":\"\\/home\\/%s\\/.steam\"}\n",
                kDisplayName, kEmail, kToken, gameText, ToLower(kUser), kUser)));
  }

  // The bundle's files by name and its listing. Natively they are read as
  // the support people would: the listing by bsdtar, the files by Python's
  // zipfile (which checks every entry's CRC). Under Wine a program of the
  // machine cannot be waited for, so libarchive's zip reader reads both.
  std::map<std::string, std::string> openZip(const fs::path& zip, std::string* listing) {
    std::map<std::string, std::string> files;
#ifdef _WIN32
    auto reader = platform::ArchiveReader::Open(PathToUtf8(zip), platform::ArchiveFormat::Zip);
    if (!reader) {
      ADD_FAILURE() << reader.error().message();
      return files;
    }
    for (;;) {
      auto entry = (*reader)->Next();
      if (!entry || !*entry) {
        if (!entry) ADD_FAILURE() << entry.error().message();
        return files;
      }
      *listing += (*entry)->name + "\n";
      std::string& text = files[(*entry)->name];
      char buf[4096];
      for (;;) {
        auto n = (*reader)->Read(buf, sizeof buf);
        if (!n) ADD_FAILURE() << n.error().message();
        if (!n || *n == 0) break;
        text.append(buf, *n);
      }
    }
#else
    auto listed = testsupport::RunProcess({"/usr/bin/bsdtar", "-tf", PathToUtf8(zip)});
    if (!listed || listed->exitCode != 0) {
      ADD_FAILURE() << "bsdtar: " << (listed ? listed->err : listed.error().message());
      return files;
    }
    *listing = listed->out;
    auto read = testsupport::RunProcess(
        {"/usr/bin/python3", "-c",
         "import json, sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "assert z.testzip() is None\n"
         "print(json.dumps({n: z.read(n).decode() for n in z.namelist()}))\n",
         PathToUtf8(zip)});
    if (!read || read->exitCode != 0) {
      ADD_FAILURE() << "python3: " << (read ? read->err : read.error().message());
      return files;
    }
    auto doc = json::Parse(read->out);
    if (!doc) {
      ADD_FAILURE() << read->out;
      return files;
    }
    for (const auto& [name, text] : doc->items()) files[name] = text.get<std::string>();
    return files;
#endif
  }

  void expectNothingIdentifying(const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) {
      for (const char* secret : {kEmail, kDisplayName, kToken})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << name << ":\n"
                                                        << text;
      EXPECT_EQ(ToLower(text).find(ToLower(kUser)), std::string::npos)
          << "the user's name in " << name << ":\n"
          << text;
    }
  }
};

TEST_F(CliSupportBundle, HoldsWhatSupportNeedsAndNothingThatIdentifiesThePlayer) {
  fs::path out = tmp.Path("bundle.zip");
  auto r = Cli({"support-bundle", "--out", PathToUtf8(out)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, PathToUtf8(out) + "\n");

  std::string listing;
  auto files = openZip(out, &listing);
  EXPECT_EQ(listing,
            "launcher.log\nconfig.json\ngame.json\nsystem.json\nclient-check.json\nnetwork.json\n");
  ASSERT_EQ(files.size(), 6u);

  expectNothingIdentifying(files);
  const std::string& log = files["launcher.log"];
  EXPECT_NE(log.find("signed in as <redacted> (<redacted>), token <redacted>\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("C:\\Users\\<user>\\AppData"), std::string::npos) << log;
  EXPECT_NE(log.find("\\/home\\/<user>\\/.steam"), std::string::npos) << log;

  auto cfg = json::Parse(files["config.json"]);
  ASSERT_TRUE(cfg) << files["config.json"];
  EXPECT_EQ((*cfg)["account"], json::Value::parse(R"({"accountId": 4242})"));
  EXPECT_TRUE((*cfg)["settings"]["rememberEmail"].get<bool>());

  auto facts = json::Parse(files["game.json"]);
  ASSERT_TRUE(facts) << files["game.json"];
  EXPECT_NE((*facts)["gamePath"].get<std::string>().find("<user>"), std::string::npos);
  EXPECT_EQ((*facts)["plugins"],
            json::Value::parse(R"(["Hollowmarch.esm", "Immersive Armors.esp"])"));
  EXPECT_EQ((*facts)["sksePlugins"], json::Value::parse(R"(["hollowmarch.dll"])"));
  EXPECT_EQ((*facts)["skseFiles"],
            json::Value::parse(R"(["skse64_1_6_1170.dll", "skse64_loader.exe"])"));
  EXPECT_EQ(files["game.json"].find("planted"), std::string::npos);  // names, no contents

  auto system = json::Parse(files["system.json"]);
  ASSERT_TRUE(system) << files["system.json"];
  EXPECT_EQ((*system)["launcherVersion"], "1.5.0");
  EXPECT_GE((*system)["processors"].get<int64_t>(), 1);
  EXPECT_GT((*system)["freeBytesGameFolder"].get<int64_t>(), 0);
  EXPECT_FALSE((*system)["os"].get<std::string>().empty());
#ifdef _WIN32
  EXPECT_FALSE((*system)["wine"].get<std::string>().empty());  // the suites run under Wine
#endif
}

// Without --out the bundle goes into the data folder under a dated name; a
// folder that cannot take it is an error that names it.
TEST_F(CliSupportBundle, DefaultPlaceAndAFailedWrite) {
  auto r = Cli({"support-bundle"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  fs::path written = PathFromUtf8(std::string(TrimSpace(r.out)));
  EXPECT_EQ(written.parent_path(), dataDir);
  EXPECT_TRUE(PathToUtf8(written.filename()).starts_with("hollowmarch-support-"));
  EXPECT_TRUE(fs::is_regular_file(written));

  auto bad = Cli({"support-bundle", "--out", PathToUtf8(tmp.Path("no/such/dir/b.zip"))});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("support bundle: "), std::string::npos) << bad.err;
}

// The client check against the release last read: a file gone is missing;
// a file changed behind the launcher's back while keeping its size and time
// is found only by --full, which hashes every file.
TEST_F(CliSupportBundle, TheClientCheckNamesWhatIsMissingOrChanged) {
  ClientHost host(3);
  auto sync = Cli({"sync", "--game", PathToUtf8(game), "--url", host.ManifestURL()});
  ASSERT_EQ(sync.exitCode, 0) << sync.err;
  ASSERT_FALSE(Remove(game / "Data/Platform/f0.js"));
  // Changed in place, and the installed list still matches its size and time.
  fs::path changed = game / "Data/Platform/f1.js";
  std::string body = ReadFile(changed).value_or("");
  body[0] = 'z';
  ASSERT_FALSE(WriteFile(changed, body));
  auto st = Stat(changed);
  ASSERT_TRUE(st);
  ASSERT_FALSE(config::Modify([&](config::Data& d) {
    d.Installed["Data/Platform/f1.js"].MTime = st->mtimeNanos;
    d.LastManifest = host.Manifest();  // as the window's start-up keeps it
    return Error();
  }));

  auto check = [&](bool full) {
    fs::path out = tmp.Path(full ? "full.zip" : "quick.zip");
    std::vector<std::string> args{"support-bundle", "--out", PathToUtf8(out)};
    if (full) args.push_back("--full");
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string listing;
    auto files = openZip(out, &listing);
    expectNothingIdentifying(files);
    return json::Parse(files["client-check.json"]).value_or(json::Value());
  };
  EXPECT_EQ(check(false), json::Value::parse(R"({"full": false, "clientVersion": "0.9.0",
      "upToDate": false, "missing": ["Data/Platform/f0.js"], "changed": [], "obsolete": []})"));
  EXPECT_EQ(check(true), json::Value::parse(R"({"full": true, "clientVersion": "0.9.0",
      "upToDate": false, "missing": ["Data/Platform/f0.js"], "changed": ["Data/Platform/f1.js"],
      "obsolete": [], "foreign": ["hollowmarch.dll"]})"));
}

// The network check: the configured manifest's host and the account service
// of the last release read, each asked once and probed, with the diagnosis
// of the one out of reach.
TEST_F(CliSupportBundle, TheNetworkCheckSaysWhichServiceIsOutOfReachAndWhy) {
  testsupport::HTTPServer accounts;
  ASSERT_FALSE(accounts.Start());
  ClientHost host(1);
  std::string release = host.Manifest();
  std::string off = R"("accounts":{"enabled":false,"mode":"none"})";
  ASSERT_NE(release.find(off), std::string::npos);
  release.replace(release.find(off), off.size(),
                  Sprintf(R"("accounts":{"enabled":true,"mode":"password","apiBase":"%s",)"
                          R"("serverKey":"hollowmarch"})",
                          accounts.URL()));
  ASSERT_FALSE(config::Modify([&](config::Data& d) {
    d.LastManifest = release;
    return Error();
  }));
  fs::path out = tmp.Path("bundle.zip");
  auto r = Cli({"support-bundle", "--out", PathToUtf8(out)});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string listing;
  auto files = openZip(out, &listing);
  expectNothingIdentifying(files);
  auto doc = json::Parse(files["network.json"]);
  ASSERT_TRUE(doc) << files["network.json"];
  const json::Value& checks = (*doc)["checks"];
  ASSERT_EQ(checks.size(), 2u) << *doc;

  const json::Value& man = checks[0];
  EXPECT_EQ(man["service"], "manifest");
  EXPECT_EQ(man["url"], kManifestURL);
  EXPECT_EQ(man["cause"], "refused") << man;
  EXPECT_EQ(man["hint"],
            "127.0.0.1 refused the connection: the server may be down; try again later.");
  EXPECT_EQ(man["ipv4"], json::Value::parse(R"({"address": "127.0.0.1", "connect": "refused"})"));
  EXPECT_FALSE(man.contains("status"));

  const json::Value& acct = checks[1];
  EXPECT_EQ(acct["service"], "accounts");
  EXPECT_EQ(acct["url"], accounts.URL() + "/");
  EXPECT_EQ(acct["status"], 404) << acct;  // it answers: nothing is served at its root
  EXPECT_FALSE(acct.contains("cause"));
  EXPECT_EQ(acct["ipv4"]["connect"], "connected");
}

// Settings' "Save a support bundle": the launcher's own operation adds the
// state its start-up preflight left (the account's names cut out of it) and
// writes into the data folder.
TEST_F(CliSupportBundle, TheSettingsActionAddsTheLastPreflight) {
  auto r = Cli({"call", "SaveSupportBundle"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto result = json::Parse(r.out);
  ASSERT_TRUE(result) << r.out;
  fs::path written = PathFromUtf8((*result)["path"].get<std::string>());
  EXPECT_EQ(written.parent_path(), dataDir);

  std::string listing;
  auto files = openZip(written, &listing);
  EXPECT_EQ(listing,
            "launcher.log\nconfig.json\ngame.json\nsystem.json\npreflight.json\nclient-check."
            "json\nnetwork.json\n");
  expectNothingIdentifying(files);
  auto preflight = json::Parse(files["preflight.json"]);
  ASSERT_TRUE(preflight) << files["preflight.json"];
  const json::Value& state = (*preflight)["state"];
  EXPECT_EQ(state["launcher"]["manifestUrl"], kManifestURL);
  EXPECT_EQ(state["kind"], "no-network") << state;  // nothing listens there
  EXPECT_EQ(state["hint"],
            "127.0.0.1 refused the connection: the server may be down; try again later.");
  EXPECT_TRUE(HasSuffix(state["settings"]["gamePath"].get<std::string>(),
                        "Users/<user>/Skyrim Special Edition"))
      << state["settings"];
}

}  // namespace
}  // namespace hm
