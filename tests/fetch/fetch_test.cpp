// Get and Download against the real loopback server (HTTP and HTTPS).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "fetch/fetch.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "progress/progress.h"
#include "support/error_matchers.h"
#include "support/http_server.h"
#include "support/tempdir.h"

#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

using hm::testsupport::ErrorIs;

namespace hm::fetch {
namespace {

using namespace std::chrono_literals;
using testsupport::HTTPServer;
using testsupport::Request;
using testsupport::Response;

// Runs Get and Download against an in-process server and checks the returned error, the bytes on
// disk, the number of requests and the progress total. A route has to be registered before the
// call that asks for it, as the server answers 404 for a path it does not know. The fixture sets
// millisecond retry waits before a test and restores the defaults after it, because SetTimings
// changes state that outlives the test. Failed downloads are judged mainly by what they leave
// behind: a .part file, a changed destination or bytes still counted.
const std::string kBody = "hello, hollowmarch\n";

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(srv.Start());
    // Short waits let four attempts finish in milliseconds, while the 30 minute attempt limit
    // stays far too long to be what ends a test.
    SetTimings({.retryUnit = 5ms, .replaceUnit = 1ms, .attemptTimeout = 30min});
  }
  void TearDown() override { SetTimings({}); }

  int64_t bytesDone() { return rep.Current().BytesDone; }

  HTTPServer srv;
  testsupport::TempDir dir;
  // The callback ignores its events. The tests read the running total through Current() instead.
  progress::Reporter rep{std::make_shared<progress::Func>([](const progress::Event&) {}), 0ms};
};

TEST_F(FetchTest, GetReturnsBodyWithHeaders) {
  srv.Serve("/doc", Response::Text(200, kBody));
  // The agent string is set for the process, not for one request, so it is put back before the
  // first ASSERT, which could return early and leave it to later tests.
  SetUserAgent("Hollowmarch-Launcher/9.9 (test)");
  auto body = Get(Background(), srv.URL() + "/doc", 0, 5s);
  SetUserAgent("Hollowmarch-Launcher/dev");
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(*body, kBody);
  auto reqs = srv.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(reqs[0].headers.Get("User-Agent"), "Hollowmarch-Launcher/9.9 (test)");
}

TEST_F(FetchTest, GetCutsAtTheMaximumSilently) {
  srv.Serve("/long", Response::Text(200, std::string(5000, 'a')));
  // Of 5000 bytes the first 1234 come back, and the result is a success: a caller who must know
  // about the cut has to compare the length itself. The 0s timeout means no time limit, not an
  // immediate one.
  auto body = Get(Background(), srv.URL() + "/long", 1234, 0s);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_EQ(body->size(), 1234u);
}

TEST_F(FetchTest, GetNon200IsHTTPError) {
  auto body = Get(Background(), srv.URL() + "/missing", 0, 0s);
  ASSERT_FALSE(body);
  // As finds the typed error inside the general one and gives null when there is none, so the
  // pointer is checked before its fields are read.
  const HTTPError* h = As<HTTPError>(body.error());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Status, 404);
  EXPECT_FALSE(h->Temporary());
  EXPECT_EQ(body.error().message(), "HTTP 404 for " + srv.URL() + "/missing");
}

TEST_F(FetchTest, GetTimeoutEndsAStalledBody) {
  Response r = Response::Text(200, kBody);
  // The status and three bytes arrive before the stall, so the 300 ms limit has to cover reading
  // the body as well as waiting for the answer.
  r.stallAfter = 3;
  srv.Serve("/stall", r);
  auto body = Get(Background(), srv.URL() + "/stall", 0, 300ms);
  ASSERT_FALSE(body);
  EXPECT_THAT(body, ErrorIs(DeadlineExceeded));
}

TEST(HTTPErrorTest, TemporaryStatuses) {
  // Temporary decides whether Download tries again. 408, 429 and the 5xx range up to 599 count;
  // their neighbours 407 and 410 do not.
  for (int s : {408, 429, 500, 502, 503, 599}) EXPECT_TRUE((HTTPError{s, "u"}.Temporary())) << s;
  for (int s : {200, 301, 400, 401, 403, 404, 407, 410})
    EXPECT_FALSE((HTTPError{s, "u"}.Temporary())) << s;
}

TEST_F(FetchTest, DownloadChecksAnUpperCaseDigestAndCountsBytes) {
  srv.Serve("/f", Response::Text(200, kBody));
  // Neither sub nor sub/dir exists yet, so Download has to create the parent folders.
  fs::path dest = dir.Path("sub/dir/file.bin");
  std::string upper = platform::SHA256Hex(kBody);
  // toupper is undefined for negative values, hence the cast to unsigned char first. The digest
  // must match whatever its letter case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Error err = Download(Background(), srv.URL() + "/f", dest, upper, kUnknownSize, &rep);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(*ReadFile(dest), kBody);
  EXPECT_EQ(bytesDone(), static_cast<int64_t>(kBody.size()));
  EXPECT_FALSE(Stat(dir.Path("sub/dir/file.bin.part")));
}

TEST_F(FetchTest, DownloadOverHTTPSReplacesTheOldFile) {
  if (Error err = srv.EnableTLS()) GTEST_SKIP() << err.message();
  std::string big(3 << 20, '\0');
  // The pattern steps by 7 and shifts by one every 1000 bytes, so it does not simply repeat every
  // 256: bytes 0 and 256 are both 0, but byte 1024 is 1. A block lost or written at the wrong
  // offset therefore shows.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 1000);
  srv.Serve("/big", Response::Text(200, big));
  fs::path dest = dir.Path("big.bin");
  ASSERT_FALSE(WriteFile(dest, "old"));
  Error err = Download(Background(), srv.TLSURL() + "/big", dest, platform::SHA256Hex(big),
                       static_cast<int64_t>(big.size()), &rep);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(*ReadFile(dest), big);
}

struct FailCase {
  const char* name;
  int status;
  // Requests the server must have seen by the end: 1 for a final status, 4 for a temporary one,
  // which is the first try and three more.
  int attempts;
};

TEST_F(FetchTest, DownloadRetriesOnlyTemporaryStatuses) {
  for (FailCase c : {FailCase{"404", 404, 1}, FailCase{"403", 403, 1}, FailCase{"503", 503, 4},
                     FailCase{"429", 429, 4}, FailCase{"408", 408, 4}}) {
    // A path of its own for each status keeps srv.Count from adding up requests of earlier cases.
    std::string path = std::string("/s") + c.name;
    srv.Serve(path, Response::Text(c.status, "no"));
    fs::path dest = dir.Path(std::string("s") + c.name);
    Error err = Download(Background(), srv.URL() + path, dest, "", kUnknownSize, &rep);
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.message(), Sprintf("HTTP %d for %s", c.status, srv.URL() + path));
    EXPECT_EQ(srv.Count(path), c.attempts) << c.name;
    EXPECT_FALSE(Stat(dest)) << c.name;
  }
}

TEST_F(FetchTest, DownloadMismatchTakesBytesBackAndLeavesNothing) {
  srv.Serve("/f", Response::Text(200, kBody));
  fs::path dest = dir.Path("client.dll");
  ASSERT_FALSE(WriteFile(dest, "previous"));
  // Starting from 100 tells taking back this download's bytes apart from resetting the total: two
  // failed attempts of 19 bytes must end at 100, not at 0 or 138.
  rep.AddBytes(100);
  // The digest has the right length and the size is the true one, so the checksum is the only
  // check that can fail.
  Error err = Download(Background(), srv.URL() + "/f", dest, std::string(64, 'a'),
                       static_cast<int64_t>(kBody.size()), &rep);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "checksum mismatch for client.dll.part");
  EXPECT_EQ(srv.Count("/f"), 2) << "a mismatch is tried once more, then given up";
  EXPECT_EQ(bytesDone(), 100);
  EXPECT_EQ(*ReadFile(dest), "previous");
  EXPECT_FALSE(Stat(dir.Path("client.dll.part")));
}

// A server that streams far more than the manifest's size is cut off at once,
// whether it announces the length or not; a short body fails too. Either is
// tried once more and then given up.
TEST_F(FetchTest, DownloadHoldsTheServerToTheExpectedSize) {
  struct Case {
    const char* name;
    int64_t served;
    // With no value the server announces its length in the usual way.
    std::optional<int64_t> announced;  // -1: no Content-Length, the body ends at close
    int64_t expected;
    std::string message;
  };
  // 300 MiB is produced piece by piece in fill, so the test never holds the body in memory.
  const int64_t huge = int64_t{300} << 20;
  const std::vector<Case> cases = {
      {"announced", huge, std::nullopt, 4,
       "size mismatch for announced.part: the server sends more than 4 bytes"},
      {"unannounced", huge, -1, 4,
       "size mismatch for unannounced.part: the server sends more than 4 bytes"},
      {"short", 19, std::nullopt, 100, "size mismatch for short.part: 19 bytes instead of 100"},
  };
  for (const Case& c : cases) {
    // The counter is shared with the handler because the route stays registered after this round
    // of the loop, and atomic because the server fills buffers while this thread waits in
    // Download.
    auto produced = std::make_shared<std::atomic<int64_t>>(0);
    Response r;
    r.generatedSize = c.served;
    r.contentLength = c.announced;
    r.fill = [produced](int64_t offset, char* buf, size_t n) {
      std::fill_n(buf, n, 'x');
      // Keeps the furthest offset reached, not a sum, so a second attempt starting again at 0 does
      // not add to it.
      produced->store(std::max<int64_t>(*produced, offset + static_cast<int64_t>(n)));
    };
    std::string path = std::string("/") + c.name;
    srv.Serve(path, r);
    fs::path dest = dir.Path(c.name);
    ASSERT_FALSE(WriteFile(dest, "previous"));
    Error err = Download(Background(), srv.URL() + path, dest, "", c.expected, &rep);
    EXPECT_EQ(err.message(), c.message) << c.name;
    EXPECT_EQ(srv.Count(path), 2) << c.name;
    // The server may run ahead by what the socket buffers take, so the bound is a generous 32 MiB,
    // still far below the 300 MiB of a body read to its end.
    EXPECT_LT(produced->load(), int64_t{32} << 20) << c.name << ": the body was read on";
    // One reporter serves all the cases, so bytes left over here would also upset the next one.
    EXPECT_EQ(bytesDone(), 0) << c.name;
    EXPECT_EQ(*ReadFile(dest), "previous") << c.name;
    EXPECT_FALSE(Stat(dir.Path(std::string(c.name) + ".part"))) << c.name;
  }
}

// A server dripping a byte every 100 ms would hold each attempt for its whole
// 30 minutes; the low-speed limit ends it after its window.
TEST_F(FetchTest, DownloadGivesUpOnADrippingServer) {
  // One byte per 100 ms is about 10 bytes in the one second window, far below 1024. The full 4096
  // bytes would need almost seven minutes.
  SetTimings({.retryUnit = 5ms,
              .replaceUnit = 1ms,
              .attemptTimeout = 30min,
              .lowSpeedBytes = 1024,
              .lowSpeedTime = 1s});
  Response r = Response::Text(200, std::string(4096, 'd'));
  r.pieceSize = 1;
  r.pieceDelay = 100ms;
  srv.Serve("/drip", r);
  // A backstop only: if the 60 s deadline ended the download, the error would not be ErrTooSlow.
  auto [ctx, cancel] = WithTimeout(Background(), 60s);
  auto start = Clock::now();
  Error err = Download(ctx, srv.URL() + "/drip", dir.Path("drip.bin"), "", 4096, &rep);
  cancel();
  EXPECT_THAT(err, ErrorIs(platform::ErrTooSlow));
  // Too slow counts as temporary, so all four attempts are used. At about a second each they stay
  // well below the 30 s allowed.
  EXPECT_EQ(srv.Count("/drip"), 4);
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_FALSE(Stat(dir.Path("drip.bin.part")));
  EXPECT_EQ(bytesDone(), 0);
}

TEST_F(FetchTest, DownloadRecoversFromACutConnection) {
  // Atomic because the handler runs on the server's side while the test thread is inside Download.
  std::atomic<int> calls = 0;
  srv.Handle("GET", "/flaky", [&](const Request&) {
    Response r = Response::Text(200, kBody);
    if (calls++ == 0) {
      r.contentLength = 1000;  // promises more than it sends
    }
    return r;
  });
  fs::path dest = dir.Path("flaky.bin");
  Error err = Download(Background(), srv.URL() + "/flaky", dest, platform::SHA256Hex(kBody),
                       static_cast<int64_t>(kBody.size()), &rep);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(*ReadFile(dest), kBody);
  // Bytes of the broken first attempt must be taken back, or the total would exceed the file's 19.
  EXPECT_EQ(bytesDone(), static_cast<int64_t>(kBody.size()));
}

TEST_F(FetchTest, CancelDuringTheWaitEndsAtOnce) {
  // A 10 s unit makes the wait between attempts much longer than the 2 s allowed below, so the
  // test passes only if cancelling interrupts the wait.
  SetTimings({.retryUnit = 10s, .replaceUnit = 1ms, .attemptTimeout = 30min});
  srv.Serve("/busy", Response::Text(503, "busy"));
  auto [ctx, cancel] = WithCancel(Background());
  // The init capture gives the thread its own copy of cancel, a structured binding that not every
  // compiler lets a lambda capture by name.
  std::thread canceller([&, cancel = cancel] {
    while (srv.Count("/busy") == 0) std::this_thread::sleep_for(5ms);
    // The request has been counted but its answer may still be on the way; the pause lets Download
    // read the 503 and begin to wait.
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto start = Clock::now();
  Error err = Download(ctx, srv.URL() + "/busy", dir.Path("x.bin"), "", kUnknownSize, &rep);
  canceller.join();
  EXPECT_THAT(err, ErrorIs(Canceled));
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(Stat(dir.Path("x.bin.part")));
}

TEST_F(FetchTest, CancelDuringTheBodyLeavesNoPartFile) {
  Response r = Response::Text(200, std::string(1 << 20, 'z'));
  // The body stops at 300 KiB of 1 MiB, so the cancellation at 300 ms finds the transfer open and
  // partly received.
  r.stallAfter = 300 * 1024;
  srv.Serve("/stall", r);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  Error err = Download(ctx, srv.URL() + "/stall", dir.Path("s.bin"), "", kUnknownSize, &rep);
  canceller.join();
  EXPECT_THAT(err, ErrorIs(Canceled));
  EXPECT_FALSE(Stat(dir.Path("s.bin.part")));
  EXPECT_EQ(bytesDone(), 0);
}

// A file that fits in one chunk reaches its part file in one write at the
// end, so it is never resumed: a cut leaves neither a part file nor a record
// of the host's validator, and the next attempt fetches it whole. A leftover
// of an earlier, larger file at its name goes, record and all.
TEST_F(FetchTest, ASmallFileIsNeverResumed) {
  const std::string body(100 * 1024, 's');
  const std::string digest = platform::SHA256Hex(body);
  const auto size = static_cast<int64_t>(body.size());
  Response r = Response::Text(200, body);
  r.headers.Add("ETag", "\"v1\"");
  // The stalled answer is a copy, so r stays whole for the second half of the test.
  Response stalled = r;
  stalled.stallAfter = 50 * 1024;
  srv.Serve("/small", stalled);
  fs::path dest = dir.Path("small.bin");
  fs::path part = dir.Path("small.bin.part"), record = dir.Path("small.bin.part.resume");
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(300ms);
    cancel();
  });
  Error err = Download(ctx, srv.URL() + "/small", dest, digest, size, &rep);
  canceller.join();
  EXPECT_THAT(err, ErrorIs(Canceled));
  EXPECT_FALSE(Stat(part));
  EXPECT_FALSE(Stat(record));

  ASSERT_FALSE(WriteFile(part, "the first half of an older, larger file"));
  // The record's digest, its size 9999999 and its tag "v0" all differ from the new file's digest,
  // 102400 and "v1", so nothing in it fits this download.
  ASSERT_FALSE(
      WriteFile(record, "hollowmarch-resume 1\n" + std::string(64, 'a') + "\n9999999\n\"v0\"\n"));
  // Serving the same path again replaces the stalled answer.
  srv.Serve("/small", r);
  err = Download(Background(), srv.URL() + "/small", dest, digest, size, &rep);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(ReadFile(dest).value_or(""), body);
  EXPECT_FALSE(Stat(part));
  EXPECT_FALSE(Stat(record));
}

// A redirect loop is asked for once round, not once per attempt (it cost 44
// requests: ten redirects a try, four tries).
TEST_F(FetchTest, RedirectLoopIsNotTriedAgain) {
  Response toB = Response::Text(302, ""), toA = Response::Text(302, "");
  toB.headers.Add("Location", srv.URL() + "/b");
  toA.headers.Add("Location", srv.URL() + "/a");
  srv.Serve("/a", toB);
  srv.Serve("/b", toA);
  Error err =
      Download(Background(), srv.URL() + "/a", dir.Path("file.bin"), "", kUnknownSize, &rep);
  EXPECT_THAT(err, ErrorIs(platform::ErrRedirectLoop));
  // Counts requests to every path: /a and /b once each. The step back to /a is recognised before
  // it is sent.
  EXPECT_EQ(srv.Requests().size(), 2u);
  EXPECT_FALSE(Stat(dir.Path("file.bin.part")));
}

#ifndef _WIN32
TEST_F(FetchTest, FullDiskFailsAtOnceAsErrNoSpace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::path mnt = dir.Path("small");
  ASSERT_FALSE(MkdirAll(mnt));
  // A 256 KiB file system cannot hold the 2 MiB body, so a write fails partway without touching
  // the real disk.
  if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount tmpfs here";
  srv.Serve("/huge", Response::Text(200, std::string(2 << 20, 'h')));
  Error err = Download(Background(), srv.URL() + "/huge", mnt / "huge.bin", "", kUnknownSize, &rep);
  EXPECT_THAT(err, ErrorIs(ErrNoSpace));
  EXPECT_EQ(err.message(), "huge.bin.part: not enough free space on the disk");
  // Trying again cannot free space, so a full disk ends the download after one request.
  EXPECT_EQ(srv.Count("/huge"), 1);
  EXPECT_EQ(bytesDone(), 0);
  EXPECT_FALSE(Stat(mnt / "huge.bin.part"));
  // Comes after the last look at the mounted folder and before dir is destroyed, which has to
  // remove the mount point. MNT_DETACH takes the mount out of the tree even if something still
  // uses it.
  umount2(mnt.c_str(), MNT_DETACH);
}
#endif

TEST_F(FetchTest, FileSHA256HashesTheWholeFile) {
  fs::path f = dir.Path("abc.txt");
  ASSERT_FALSE(WriteFile(f, "abc"));
  auto d = FileSHA256(f);
  ASSERT_TRUE(d) << d.error().message();
  // The published SHA-256 test value for "abc", so the hash is compared with the standard and not
  // with the project's own code.
  EXPECT_EQ(d->hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(d->size, 3);
  auto missing = FileSHA256(dir.Path("nope"));
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, ErrorIs(ErrNotExist));
}

}  // namespace
}  // namespace hm::fetch
