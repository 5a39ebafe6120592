#include "logfile/logfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::logfile {
namespace {

using hm::testsupport::ScopedEnv;
using hm::testsupport::TempDir;
using ::testing::ElementsAre;

// gtest's own regular expressions differ between platforms; std::regex does not.
MATCHER_P(Re, pattern, std::string("matches ") + pattern) {
  // regex_match has to cover the whole line, so stray text before or after the pattern fails the
  // match.
  return std::regex_match(arg, std::regex(pattern));
}

class LogTest : public ::testing::Test {
 protected:
  // env's initialiser calls tmp.Root(), and members are built in declaration order, so tmp has to
  // stay above env.
  TempDir tmp;
  ScopedEnv env{"LOCALAPPDATA", PathToUtf8(tmp.Root())};

  // Reads the log back, split at line feeds. The loop drops text after the last line feed, so the
  // check on text.back() is what reports an unfinished last line. A file that can't be read gives
  // no lines.
  std::vector<std::string> Lines() {
    auto path = Path();
    EXPECT_TRUE(path);
    std::string text = ReadFile(PathFromUtf8(path.value_or(""))).value_or("");
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
};

TEST(Header, QuotesTheArgumentsLikeGo) {
  SystemTime t = std::chrono::system_clock::now();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The wanted texts are raw strings: the real line feed in the third case comes out as a
  // backslash and an n, which keeps the header on one line.
  const Case cases[] = {
      {{}, "args=[]"},
      {{"--updated"}, R"(args=["--updated"])"},
      {{"a b", "say \"hi\"\n", "C:\\x"}, R"(args=["a b" "say \"hi\"\n" "C:\\x"])"},
  };
  for (const auto& c : cases) {
    std::string h = Header("1.5.0", t, c.args);
    EXPECT_EQ(h, "Hollowmarch Launcher 1.5.0  " + RFC3339Local(t) + "  " + c.want);
  }
  // The loop takes RFC3339Local's own result for the time, so its shape is pinned here once, with
  // either Z or a numeric offset for the zone.
  EXPECT_THAT(RFC3339Local(t), Re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[-+]\d\d:\d\d))"));
}

TEST_F(LogTest, EachRunRewritesTheLog) {
  {
    auto [log, close] = Open("1.5.0", {});
    log->Printf("first run %d", 1);
    close();
  }
  auto [log, close] = Open("1.5.0", {"--updated"});
  log->Printf("second run");
  log->Printf("100%% sure");  // the format is always interpreted
  close();
  auto lines = Lines();
  // Header plus two lines; "first run 1" would make a fourth if Open appended.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], Re(R"(Hollowmarch Launcher 1\.5\.0  \S+  args=\["--updated"\])"));
  EXPECT_THAT(lines[1], Re(R"(\d\d:\d\d:\d\d  second run)"));
  EXPECT_THAT(lines[2], Re(R"(\d\d:\d\d:\d\d  100% sure)"));
}

TEST_F(LogTest, WritesAfterCloseAreDiscarded) {
  auto [log, close] = Open("1.5.0", {});
  close();
  log->Printf("late");
  log->Close();  // a second close does nothing
  // Write still reports all 3 bytes as taken after the close, so a late writer sees no error,
  // while the file keeps just its header.
  EXPECT_EQ(log->Write("raw").value_or(0), 3u);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LogTest, SinkLogsStageChangesAndErrorsOnly) {
  auto [log, close] = Open("1.5.0", {});
  auto sink = log->Sink();
  using progress::Event;
  using enum progress::Stage;
  sink->Progress(Event{.Phase = Download, .Message = "Downloading"});
  // Only BytesDone differs from the event before, so no line is due. The next event repeats the
  // stage but carries Err, which is logged in place of the message. Header, two stages and one
  // error make 4 lines.
  sink->Progress(Event{.Phase = Download, .Message = "Downloading", .BytesDone = 5});
  sink->Progress(Event{.Phase = Download, .Message = "Downloading", .Err = "disk full"});
  sink->Progress(Event{.Phase = Skse, .Message = "Installing SKSE"});
  close();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[1], Re(R"(\S+  \[download\] Downloading)"));
  EXPECT_THAT(lines[2], Re(R"(\S+  \[download\] ERROR disk full)"));
  EXPECT_THAT(lines[3], Re(R"(\S+  \[skse\] Installing SKSE)"));
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  auto [log, close] = Open("1.5.0", {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log->Printf("task %d line %d", t, i);
    });
  for (auto& t : threads) t.join();
  close();
  auto lines = Lines();
  // 4 threads times 200 lines, plus the header. The order between threads is left open; the
  // pattern below only asks that each line is whole.
  ASSERT_EQ(lines.size(), 801u);
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_THAT(lines[i], Re(R"(\d\d:\d\d:\d\d  task \d line \d+)"));
}

TEST_F(LogTest, ASecondLauncherLeavesTheRunningOnesLogAlone) {
  auto [first, closeFirst] = Open("1.5.0", {});
  first->Printf("first launcher");
  {
    // Opened while the first log is still open: neither its header nor its line may reach the
    // file, and its close must not end the first one's writing.
    auto [second, closeSecond] = Open("1.5.0", {"--second"});
    second->Printf("second launcher");
    closeSecond();
  }
  first->Printf("still the first");
  closeFirst();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], Re(R"(Hollowmarch Launcher 1\.5\.0  \S+  args=\[\])"));
  EXPECT_THAT(lines[1], Re(R"(\d\d:\d\d:\d\d  first launcher)"));
  EXPECT_THAT(lines[2], Re(R"(\d\d:\d\d:\d\d  still the first)"));

  auto [next, closeNext] = Open("1.5.0", {"--next"});  // once it has gone, the log is free
  closeNext();
  EXPECT_THAT(Lines(), ElementsAre(Re(R"(Hollowmarch Launcher .*args=\["--next"\])")));
}

TEST_F(LogTest, ReadTailKeepsTheLastLines) {
  std::string many;
  for (int i = 1; i <= 300; ++i) many += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::vector<std::string> wantFirstLast;
    size_t wantCount;
    bool wantCut;
  };
  // A carriage return before the line feed is dropped, and an unfinished last line counts. Of 300
  // lines the last 200 start at 300 - 200 + 1 = 101. A line of 100000 characters is shortened to
  // 4096, yet Cut stays false, as Cut tells of lines left out.
  const Case cases[] = {
      {"no log yet", std::nullopt, {}, 0, false},
      {"empty", "", {}, 0, false},
      {"a few, the last unfinished", "a\r\nb\nc", {"a", "c"}, 3, false},
      {"more than kept", many, {"line 101", "line 300"}, 200, true},
      {"an overlong line",
       std::string(100000, 'x') + "\nend\n",
       {std::string(4096, 'x'), "end"},
       2,
       false},
  };
  fs::path path = tmp.Path("tail.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, and the case without content needs the file to be absent.
    fs::remove(path);
    if (c.content) ASSERT_FALSE(WriteFile(path, *c.content));
    auto tail = ReadTail(path, 200);
    ASSERT_TRUE(tail) << tail.error().message();
    EXPECT_EQ(tail->Lines.size(), c.wantCount);
    EXPECT_EQ(tail->Cut, c.wantCut);
    if (!c.wantFirstLast.empty() && !tail->Lines.empty()) {
      EXPECT_EQ(tail->Lines.front(), c.wantFirstLast[0]);
      EXPECT_EQ(tail->Lines.back(), c.wantFirstLast[1]);
    }
  }
}

TEST(LogWithoutFolder, DiscardsEverything) {
  TempDir tmp;
  // A file where the data folder should be: it cannot be created.
  ASSERT_FALSE(WriteFile(tmp.Root() / "Hollowmarch", "x"));
  ScopedEnv env("LOCALAPPDATA", PathToUtf8(tmp.Root()));
  // Open still hands back a log and a close function that can be called; the writes below go
  // nowhere, and Write reports its 3 bytes as usual.
  auto [log, close] = Open("1.5.0", {});
  log->Printf("nowhere");
  log->Sink()->Progress(progress::Event{.Phase = progress::Stage::Download});
  EXPECT_EQ(log->Write("abc").value_or(0), 3u);
  close();
}

}  // namespace
}  // namespace hm::logfile
