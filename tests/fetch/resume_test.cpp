// Downloads that resume, against real nginx on loopback (it serves Range,
// If-Range and ETag): a 64 MiB file cut at about half by a cancellation, by
// the host going away and by kill -9 of the command-line sync continues with
// a request for the rest only; a host that ignores Range and a file changed on
// the host start over. Every case ends with the right bytes, and the requests
// nginx logged show what was sent twice. Natively (libcurl) and under Wine
// (WinHTTP).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "fetch/fetch.h"
#include "platform/env.h"
#include "platform/sha256.h"
#include "platform/socket.h"
#include "progress/progress.h"
#include "support/error_matchers.h"
#include "support/file_bytes.h"
#include "support/nginx.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

using hm::testsupport::ErrorIs;

namespace hm::fetch {
namespace {

using namespace std::chrono_literals;
using testsupport::Nginx;
using testsupport::PatternBytes;
using testsupport::SizeOnDisk;

constexpr int64_t kSize = 64 << 20;

fs::path withSuffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += PathFromUtf8(suffix);
  return out;
}

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = Nginx::Unavailable(); !why.empty())
      GTEST_SKIP() << why << " (scripts/packages.d/publish.txt lists it)";
    std::string bin = platform::Getenv("HM_BINARY_DIR");
    if (bin.empty()) GTEST_SKIP() << "run through ctest, which sets HM_BINARY_DIR";
#ifdef _WIN32
    bin = "Z:" + bin;  // nginx, a Linux program, must reach every folder it uses
#endif
    fs::path builds = PathFromUtf8(bin) / "tests" / "fetch";
    ASSERT_FALSE(MkdirAll(builds));
    auto made = MkdirTemp(PathToUtf8(builds), "resume-");
    ASSERT_TRUE(made) << made.error().message();
    root = PathFromUtf8(*made);
    ASSERT_FALSE(MkdirAll(root / "nginx"));
    ASSERT_FALSE(MkdirAll(root / "site" / "files"));
    body = PatternBytes(kSize, 1);
    digest = platform::SHA256Hex(body);
    ASSERT_FALSE(WriteFile(hosted(), body));
    SetTimings({.retryUnit = 5ms, .replaceUnit = 1ms});
  }
  void TearDown() override {
    nginx.Stop();
    SetTimings({});
    std::error_code ec;
    if (!root.empty() && !HasFailure()) fs::remove_all(root, ec);
  }

  fs::path hosted() const {
    return root / "site" / "files" / "big.bin";
  }
  std::string url() const {
    return Sprintf("http://127.0.0.1:%d/files/big.bin", port);
  }
  fs::path dest() const {
    return game.Path("Data/big.bin");
  }
  fs::path part() const {
    return withSuffix(dest(), ".part");
  }

  // Starts nginx on a free port, or restarts it on the same one, with `extra`
  // inside its server block.
  void serve(const std::string& extra) {
    auto conf = [&](int p) {
      return Nginx::HTTPPreamble(root / "nginx") +
             Sprintf("  server {\n    listen 127.0.0.1:%d;\n    root %s;\n%s  }\n}\n", p,
                     Nginx::HostPath(root / "site"), extra);
    };
    if (port != 0) {
      Error err = nginx.Start(root / "nginx", conf(port), {port});
      ASSERT_FALSE(err) << err.message();
      return;
    }
    auto ports = nginx.StartOnFreePorts(root / "nginx", 1,
                                        [&](const std::vector<int>& p) { return conf(p[0]); });
    ASSERT_TRUE(ports) << ports.error().message();
    port = (*ports)[0];
  }
  // Slow enough that a cut at half lands in the middle.
  // The second half crawls, so a cut at half lands before the end however
  // slowly the test itself is scheduled (a 2-core machine under load).
  void serveSlowly() {
    serve("    limit_rate_after 32m;\n    limit_rate 1m;\n");
  }

  Error download(progress::Reporter& rep, const Context& ctx = Background()) {
    return Download(ctx, url(), dest(), digest, kSize, &rep);
  }

  void expectComplete(progress::Reporter& rep) {
    EXPECT_EQ(SizeOnDisk(dest()), kSize);
    auto got = FileSHA256(dest());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->hex, digest);
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(withSuffix(dest(), ".part.resume")));
    EXPECT_EQ(rep.Current().BytesDone, kSize);  // resumed bytes counted once
  }

  // The last request: the rest only, answered 206.
  void expectRestOnly(int64_t kept) {
    ASSERT_GT(kept, kSize / 3);
    ASSERT_LT(kept, kSize);
    auto log = nginx.AccessLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().range, Sprintf("bytes=%d-", kept));
    EXPECT_EQ(log.back().status, 206);
    EXPECT_EQ(log.back().bodyBytes, kSize - kept);
  }
  // The last request: the whole file again.
  void expectWhole(bool askedForRange) {
    auto log = nginx.AccessLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().status, 200);
    EXPECT_EQ(log.back().bodyBytes, kSize);
    EXPECT_EQ(log.back().range != "-", askedForRange) << log.back().range;
  }

  fs::path root;
  int port = 0;
  std::string body, digest;
  Nginx nginx;
  testsupport::TempDir game;
};

// A reporter that calls `cut` once half the file has arrived.
progress::Reporter cutAtHalf(std::function<void()> cut) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  return progress::Reporter(std::make_shared<progress::Func>([=](const progress::Event& e) {
                              if (e.BytesDone >= kSize / 2 && !once->exchange(true)) cut();
                            }),
                            0ms);
}

progress::Reporter plainReporter() {
  return progress::Reporter(std::make_shared<progress::Func>([](const progress::Event&) {}), 0ms);
}

enum class Cut { Cancel, HostGone };
enum class Then { Continue, HostIgnoresRange, FileTouched, FileReplaced };
struct Case {
  const char* name;
  Cut cut;
  Then then;
};

class ResumeCases : public ResumeTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ResumeCases, CutAtHalfThenNextAttempt) {
  const Case& c = GetParam();
  serveSlowly();
  if (c.cut == Cut::Cancel) {
    auto [ctx, cancel] = WithCancel(Background());
    auto rep = cutAtHalf(cancel);
    EXPECT_THAT(download(rep, ctx), ErrorIs(Canceled));
    EXPECT_EQ(rep.Current().BytesDone, 0);  // taken back: the bar never runs ahead
  } else {
    std::atomic<bool> half = false;
    auto rep = cutAtHalf([&] { half = true; });
    std::thread gone([&] {
      while (!half) std::this_thread::sleep_for(1ms);
      nginx.Stop();
    });
    Error err = download(rep);
    gone.join();
    EXPECT_TRUE(err) << "the download outlived its host";
  }
  ASSERT_FALSE(fs::exists(dest()));
  int64_t kept = SizeOnDisk(part());
  ASSERT_GE(kept, kSize / 3) << "the part file was not kept";

  switch (c.then) {
    case Then::Continue:
      serve("");
      break;
    case Then::HostIgnoresRange:
      serve("    max_ranges 0;\n");
      break;
    case Then::FileTouched:  // the same bytes uploaded again: a new ETag
      fs::last_write_time(hosted(), fs::last_write_time(hosted()) + 1h);
      serve("");
      break;
    case Then::FileReplaced:  // a new client version: a new digest
      body = PatternBytes(kSize, 2);
      digest = platform::SHA256Hex(body);
      ASSERT_FALSE(WriteFile(hosted(), body));
      serve("");
      break;
  }
  auto rep = plainReporter();
  ASSERT_FALSE(download(rep)) << "the next attempt failed";
  expectComplete(rep);
  if (c.then == Then::Continue) expectRestOnly(kept);
  if (c.then == Then::HostIgnoresRange || c.then == Then::FileTouched) expectWhole(true);
  if (c.then == Then::FileReplaced) expectWhole(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ResumeCases,
    ::testing::Values(Case{"cancel_then_rest", Cut::Cancel, Then::Continue},
                      Case{"host_gone_then_rest", Cut::HostGone, Then::Continue},
                      Case{"cancel_then_host_ignores_range", Cut::Cancel, Then::HostIgnoresRange},
                      Case{"host_gone_then_file_touched", Cut::HostGone, Then::FileTouched},
                      Case{"cancel_then_file_replaced", Cut::Cancel, Then::FileReplaced}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A part file that already holds the whole file is checked and put in place
// without a request.
TEST_F(ResumeTest, WholePartNeedsNoRequest) {
  serveSlowly();
  {
    auto [ctx, cancel] = WithCancel(Background());
    auto rep = cutAtHalf(cancel);
    ASSERT_THAT(download(rep, ctx), ErrorIs(Canceled));
  }
  ASSERT_FALSE(WriteFile(part(), body));  // as if the rest had arrived before a crash
  // nginx logs the cut request once it notices the closed connection, which
  // on a loaded machine can be after the next download has begun.
  for (int i = 0; i < 6000 && nginx.AccessLog().empty(); ++i) std::this_thread::sleep_for(10ms);
  size_t before = nginx.AccessLog().size();
  ASSERT_EQ(before, 1u);
  auto rep = plainReporter();
  ASSERT_FALSE(download(rep));
  expectComplete(rep);
  EXPECT_EQ(nginx.AccessLog().size(), before);
}

// kill -9 of `hollowmarch-cli sync` halfway through the file: the next sync
// asks only for the rest.
TEST_F(ResumeTest, SyncKilledAtHalfResumesOnTheNextRun) {
  const std::string stored = "files/" + digest;
  ASSERT_FALSE(WriteFile(root / "site" / PathFromUtf8(stored), body));
  serveSlowly();
  std::string manifest = Sprintf(
      R"({"schema":1,"clientVersion":"0.9.0",)"
      R"("server":{"name":"Hollowmarch","host":"localhost","ip":"127.0.0.1","port":7777},)"
      R"("game":{"supportedVersions":["1.6.1170.0"],"helpUrl":"https://example.test/help"},)"
      R"("skse":{},"launcher":{"version":"1.5.0","url":"","sha256":""},)"
      R"("baseUrl":"http://127.0.0.1:%d/files/","clientSettings":{},)"
      R"("files":[{"path":"Data/big.bin","size":%d,"sha256":"%s"}],)"
      R"("accounts":{"enabled":false,"mode":"none"}})",
      port, kSize, digest);
  ASSERT_FALSE(WriteFile(root / "site" / "manifest.json", manifest));
  testsupport::TempDir data;
  testsupport::ScopedEnv local("LOCALAPPDATA", PathToUtf8(data.Root()));
  const std::string manifestURL = Sprintf("http://127.0.0.1:%d/manifest.json", port);
  const std::vector<std::string> sync = {"sync", "--game", PathToUtf8(game.Root()), "--url",
                                         manifestURL};
  std::vector<std::string> argv = sync;
  argv.insert(argv.begin(), testsupport::BuiltProgram("src/cmd/cli/hollowmarch-cli"));
  auto child = testsupport::ChildProcess::Start(argv);
  ASSERT_TRUE(child) << child.error().message();
  std::thread drain([&] {
    while ((*child)->ReadLine()) {
    }
  });
  for (int i = 0; i < 120000 && SizeOnDisk(part()) < kSize / 2; i++)
    std::this_thread::sleep_for(1ms);
  (*child)->Kill();
  drain.join();
  int64_t kept = SizeOnDisk(part());
  ASSERT_GE(kept, kSize / 2) << "the killed sync never got half way";
  ASSERT_LT(kept, kSize) << "the killed sync finished first";

  serve("");
  auto rerun = testsupport::RunCli(sync);
  ASSERT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_NE(rerun.out.find("1 file(s) downloaded"), std::string::npos) << rerun.out;
  auto rep = plainReporter();
  rep.AddBytes(kSize);  // the command's own bar is on its terminal
  expectComplete(rep);
  expectRestOnly(kept);
}

// The nginx helper itself: the nginx a test talks to is the one it started,
// also when another program holds a port first.
using NginxHost = ResumeTest;

std::string plainHost(const fs::path& root, int port) {
  return Nginx::HTTPPreamble(root / "nginx") +
         Sprintf("  server {\n    listen 127.0.0.1:%d;\n    root %s;\n  }\n}\n", port,
                 Nginx::HostPath(root / "site"));
}

TEST_F(NginxHost, APortHeldByAnotherProgramIsNotTakenForNginx) {
  auto other = platform::TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(other) << other.error().message();
  int held = (*other)->Port();
  Error err = nginx.Start(root / "nginx", plainHost(root, held), {held});
  EXPECT_THAT(err.message(), ::testing::HasSubstr("Address already in use"));
}

TEST_F(NginxHost, AFreePortTakenBeforeNginxBindsIsReplaced) {
  auto other = platform::TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(other) << other.error().message();
  int held = (*other)->Port();
  ASSERT_FALSE(WriteFile(root / "site" / "hello.txt", "hello"));
  int configs = 0;
  // The first configuration names the held port, as when another program
  // takes the free port in the moment before nginx binds it.
  auto ports = nginx.StartOnFreePorts(root / "nginx", 1, [&](const std::vector<int>& p) {
    return plainHost(root, configs++ == 0 ? held : p[0]);
  });
  ASSERT_TRUE(ports) << ports.error().message();
  EXPECT_EQ(configs, 2);
  auto got = Get(Background(), Sprintf("http://127.0.0.1:%d/hello.txt", (*ports)[0]), 0, 10s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "hello");
}

}  // namespace
}  // namespace hm::fetch
