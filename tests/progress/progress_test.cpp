/*
 * Drives a progress reporter with a clock that the tests move by hand and compares the events
 * reaching its sink with exact numbers. Calls such as Phase, SetTotals and AddBytes change running
 * counts; an event is a snapshot of them with rate and time left worked out. Byte counts may be
 * held back by the send interval, so a test moves the clock before adding bytes when it needs an
 * event, or reads Current instead. The stage names and the JSON form of an event are pinned as
 * well.
 */
#include "progress/progress.h"

#include <gtest/gtest.h>

#include <thread>

namespace hm::progress {
namespace {

using namespace std::chrono_literals;

// A reporter on a hand-driven clock that records every event it emits.
struct Fixture {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point(1h);
  std::vector<Event> events;
  // The sink and the steady clock capture this, so a Fixture must stay where it was built: a
  // copy's reporter would still read the old clock and fill the old list.
  Reporter reporter{std::make_shared<Func>([this](const Event& e) { events.push_back(e); }), 250ms,
                    Clocks{.now = [this] { return now; },
                           .wall = [] { return std::chrono::system_clock::time_point(1234ms); }}};
};

TEST(Event, Fraction) {
  struct Case {
    const char* name;
    Event e;
    double want;
  };
  // Indeterminate wins over any counts, then bytes win over files: 10 of 100 bytes with 3 of 4
  // files gives 0.1, not 0.75. -1 means there is nothing to measure.
  const Case cases[] = {
      {"files only", {.FilesDone = 1, .FilesTotal = 4}, 0.25},
      {"indeterminate wins", {.FilesDone = 1, .FilesTotal = 4, .Indeterminate = true}, -1},
      {"bytes over total clamp to 1", {.BytesDone = 150, .BytesTotal = 100}, 1},
      {"negative bytes clamp to 0", {.BytesDone = -5, .BytesTotal = 100}, 0},
      {"bytes before files",
       {.FilesDone = 3, .FilesTotal = 4, .BytesDone = 10, .BytesTotal = 100},
       0.1},
      {"nothing counted", {}, -1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.e.Fraction(), c.want) << c.name;
}

TEST(Reporter, RateAndTimeLeftAreAveragesOverTheStage) {
  Fixture f;
  f.reporter.Phase(Stage::Download, "Downloading");
  f.reporter.SetTotals(3, 30'000'000);
  f.now += 4s;
  f.reporter.AddBytes(10'000'000);
  ASSERT_EQ(f.events.size(), 3u);
  const Event& e = f.events.back();
  // 10 MB in 4 s is 2.5 MB/s; the 20 MB still to come take 8 s at that speed.
  EXPECT_DOUBLE_EQ(e.BytesPerSec, 2'500'000);
  EXPECT_EQ(e.ETASeconds, 8);
  EXPECT_EQ(e.At, 1234);
  EXPECT_FALSE(e.Indeterminate);
}

// Bytes an earlier run left count towards the bar, but the rate is what
// arrives now: 10 MB continued plus 8 MB in 4 s is 2 MB/s, 12 MB to go in 6 s.
TEST(Reporter, ResumedBytesAreDoneButNotInTheRate) {
  Fixture f;
  f.reporter.Phase(Stage::Download, "Downloading");
  f.reporter.SetTotals(1, 30'000'000);
  f.reporter.AddResumed(10'000'000);
  f.now += 4s;
  f.reporter.AddBytes(8'000'000);
  EXPECT_EQ(f.events.back().BytesDone, 18'000'000);
  EXPECT_DOUBLE_EQ(f.events.back().BytesPerSec, 2'000'000);
  EXPECT_EQ(f.events.back().ETASeconds, 6);
  // Taken back when the attempt fails: the next one counts them again.
  f.reporter.SubResumed(10'000'000);
  f.reporter.SubBytes(8'000'000);
  f.now += 1s;
  // SubBytes emits no event, so Flush is needed for the last one to show the zero.
  f.reporter.Flush();
  EXPECT_EQ(f.events.back().BytesDone, 0);
  f.reporter.AddResumed(18'000'000);
  f.now += 1s;
  f.reporter.AddBytes(3'000'000);
  // The stage has been running since Phase, 4 + 1 + 1 s, and the 8 MB taken back no longer count
  // as arrived: 3 MB in 6 s.
  EXPECT_DOUBLE_EQ(f.events.back().BytesPerSec, 500'000);
}

TEST(Reporter, NoRateDuringTheFirstHalfSecond) {
  Fixture f;
  f.reporter.Phase(Stage::Download, "Downloading");
  f.reporter.SetTotals(1, 100);
  // Past the 250 ms send interval but short of the half second, so the event is sent, with rate 0
  // and -1 for an unknown time left.
  f.now += 400ms;
  f.reporter.AddBytes(50);
  EXPECT_EQ(f.events.back().BytesPerSec, 0);
  EXPECT_EQ(f.events.back().ETASeconds, -1);
}

TEST(Reporter, OnlyByteCountsAreThrottled) {
  Fixture f;
  f.reporter.AddBytes(1);  // nothing emitted before: always sent
  f.now += 100ms;
  f.reporter.AddBytes(1);  // 100 ms later: dropped
  f.now += 200ms;
  f.reporter.AddBytes(1);  // 300 ms after the first: sent
  ASSERT_EQ(f.events.size(), 2u);
  // A dropped event loses no bytes: the next one sent carries the total of all three calls.
  EXPECT_EQ(f.events[1].BytesDone, 3);

  f.reporter.FileDone("a.dll");  // not throttled, and resets the clock
  f.now += 100ms;
  f.reporter.AddBytes(1);
  ASSERT_EQ(f.events.size(), 3u);
  EXPECT_EQ(f.events.back().Detail, "a.dll");
  EXPECT_EQ(f.events.back().FilesDone, 1);
  f.reporter.AddBytes(0);  // zero changes nothing and emits nothing
  EXPECT_EQ(f.events.size(), 3u);
}

TEST(Reporter, SubBytesNeverGoesBelowZeroAndNeverEmits) {
  Fixture f;
  f.reporter.AddBytes(10);
  f.reporter.SubBytes(25);
  EXPECT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.reporter.Current().BytesDone, 0);
}

TEST(Reporter, TotalsDecideIndeterminate) {
  Fixture f;
  f.reporter.Phase(Stage::Verify, "Checking");
  EXPECT_TRUE(f.events.back().Indeterminate);
  // Zero totals give nothing to measure against; a byte total alone, without files, is enough.
  f.reporter.SetTotals(0, 0);
  EXPECT_TRUE(f.events.back().Indeterminate);
  f.reporter.SetTotals(0, 10);
  EXPECT_FALSE(f.events.back().Indeterminate);
}

TEST(Reporter, PhaseStartsAFreshStageAndDoneEndsIt) {
  Fixture f;
  f.reporter.Phase(Stage::Download, "Downloading");
  f.reporter.SetTotals(2, 10);
  f.reporter.Detail("file %d of %d", 1, 2);
  // Gives Phase an error text to clear, besides the totals and the detail set above.
  f.reporter.Fail(NewError("boom"));
  f.reporter.Phase(Stage::Prune, "Removing %d old file(s)", 3);
  const Event& p = f.events.back();
  EXPECT_EQ(p.Phase, Stage::Prune);
  EXPECT_EQ(p.Message, "Removing 3 old file(s)");
  EXPECT_EQ(p.FilesTotal, 0);
  EXPECT_EQ(p.Detail, "");
  EXPECT_EQ(p.Err, "");
  EXPECT_EQ(p.ETASeconds, -1);
  EXPECT_TRUE(p.Indeterminate);
  EXPECT_FALSE(p.Terminal);

  f.reporter.Done("100% done");  // no arguments: the percent sign is text
  const Event& d = f.events.back();
  EXPECT_EQ(d.Phase, Stage::Done);
  EXPECT_EQ(d.Message, "100% done");
  EXPECT_TRUE(d.Terminal);
  EXPECT_FALSE(d.Indeterminate);
}

TEST(Reporter, AbsentReporterAndSinkAreHarmless) {
  // The free functions take a pointer and accept null, so callers need no check of their own.
  Reporter* none = nullptr;
  Phase(none, Stage::Download, "y");
  AddBytes(none, 5);
  Done(none, "z");
  auto r = NewThrottled(nullptr, -5ms);
  r->Phase(Stage::Download, "y");
  r->AddBytes(1);
  r->AddBytes(1);  // negative interval counts as zero: both emitted, no crash
  EXPECT_EQ(r->Current().BytesDone, 2);
}

TEST(Reporter, SharedBetweenTasksCountsEveryByte) {
  // Interval 0 holds no event back, so the sink can be called from all the threads. A lost update
  // would leave the total below 4000.
  auto r = NewThrottled(std::make_shared<Func>([](const Event&) {}), 0ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) r->AddBytes(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(r->Current().BytesDone, 4000);
}

// The page, the log and the terminal read these names: they never change.
TEST(Stage, WireNamesAndBack) {
  const std::pair<Stage, std::string_view> names[] = {
      {Stage::None, ""},
      {Stage::Idle, "idle"},
      {Stage::Error, "error"},
      {Stage::Done, "done"},
      {Stage::Manifest, "manifest"},
      {Stage::SelfUpdate, "selfupdate"},
      {Stage::Game, "game"},
      {Stage::Verify, "verify"},
      {Stage::Prune, "prune"},
      {Stage::Download, "download"},
      {Stage::Skse, "skse"},
      {Stage::Account, "account"},
      {Stage::Settings, "settings"},
      {Stage::Launch, "launch"},
      {Stage::Hash, "hash"},
      {Stage::Store, "store"},
      {Stage::Check, "check"},
  };
  for (const auto& [stage, wire] : names) {
    EXPECT_EQ(WireName(stage), wire);
    Result<Stage> back = StageFromWire(wire);
    ASSERT_TRUE(back) << wire;
    EXPECT_EQ(*back, stage) << wire;
  }
  // Names must match exactly: letter case is not folded, spaces are not trimmed and a longer word
  // is no match.
  for (std::string_view unknown : {"Idle", "idle ", "downloads", "selfUpdate", "x"}) {
    Result<Stage> got = StageFromWire(unknown);
    ASSERT_FALSE(got) << unknown;
    EXPECT_NE(got.error().message().find("unknown progress stage"), std::string::npos);
  }
}

TEST(Event, JSONKeysInOrderWithOmissions) {
  // Detail and error are left out while empty, but zeros and false values are written.
  Event e{.Phase = Stage::Idle, .ETASeconds = -1, .At = 5};
  EXPECT_EQ(json::Encode(e),
            R"({"phase":"idle","message":"","filesDone":0,"filesTotal":0,"bytesDone":0,)"
            R"("bytesTotal":0,"bytesPerSec":0,"etaSeconds":-1,"indeterminate":false,)"
            R"("terminal":false,"at":5})");
  e.Detail = "d";
  e.Err = "bad";
  e.BytesPerSec = 2.5;
  std::string s = json::Encode(e);
  // Once set, detail follows message and error comes right before terminal.
  EXPECT_NE(s.find(R"("message":"","detail":"d","filesDone")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("bytesPerSec":2.5,)"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("error":"bad","terminal")"), std::string::npos) << s;
}

}  // namespace
}  // namespace hm::progress
