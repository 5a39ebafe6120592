/*
 * Publishes the sample client into a temporary folder, serves that folder from a local HTTP server
 * and runs Check against the manifest's URL. A file served wrongly ends up in the report's list of
 * bad files, while an unreadable manifest makes Check itself fail. Tests change the host's
 * behaviour through `fault` and `faultyDigest`, or by adding routes, after SetUp has published.
 */
#include "publish/check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "publish/publish.h"
#include "publish/sample.h"
#include "support/http_server.h"
#include "support/tempdir.h"

namespace hm::publish {
namespace {

using testing::SampleClient;
using testing::SampleRelease;
using testing::WriteClient;
using testsupport::HTTPServer;
using testsupport::Request;
using testsupport::Response;
using testsupport::TempDir;

// A host serving a published folder under /client/, as a static web server
// would; `fault` may change the response for one stored file.
class CheckTest : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path out = tmp.Path("out");
  HTTPServer host;
  manifest::Manifest m;
  std::function<void(Response&)> fault;
  std::string faultyDigest;

  void SetUp() override {
    // The host starts first because the release's base URL contains its address.
    ASSERT_FALSE(host.Start());
    WriteClient(tmp.Path("client"), SampleClient());
    auto release = ReadRelease(SampleRelease(host.URL() + "/client/files/").dump());
    ASSERT_TRUE(release) << release.error().message();
    auto sum = Publish(Background(), tmp.Path("client"), out, *release, nullptr);
    ASSERT_TRUE(sum) << sum.error().message();
    m = manifest::Parse(ReadFile(out / "manifest.json").value_or("")).value();
    // The handler looks at `fault` and `faultyDigest` on each request, so a test can switch faults
    // between two runs of Check without a new route.
    host.Handle("GET", "/client/*", [this](const Request& req) {
      fs::path file = out / PathFromUtf8(req.path.substr(std::string("/client/").size()));
      if (!fs::is_regular_file(file)) return Response::Text(404, "not found");
      Response r;
      r.file = file;
      // The manifest's own path can't match here, so Check reads a correct manifest whatever the
      // fault.
      if (fault && req.path == "/client/files/" + faultyDigest) fault(r);
      return r;
    });
  }

  std::string url() const { return host.URL() + "/client/manifest.json"; }
  // The stored file of the sample's largest client file.
  const manifest::FileEntry& big() const {
    for (const auto& f : m.files)
      if (f.path == "Data/Platform/Plugins/hollowmarch-client.js") return f;
    throw std::logic_error("no big file");
  }
};

TEST_F(CheckTest, PassesAFaithfulHost) {
  auto report = Check(Background(), url(), 3, nullptr);
  ASSERT_TRUE(report) << report.error().message();
  // Files are counted by path in the manifest, so two paths with equal content count twice.
  EXPECT_EQ(report->files, 6);
  EXPECT_EQ(report->bytes, m.TotalBytes());
  EXPECT_EQ(report->clientVersion, "0.1.0");
  // The message is built only on failure, so bad[0] is not touched when the list is empty.
  EXPECT_TRUE(report->bad.empty()) << report->bad[0].err.message();
}

TEST_F(CheckTest, NamesTheOneFileTheHostServesWrong) {
  const auto& f = big();
  auto damaged = [](Response& r) {
    r.body = ReadFile(r.file).value();
    // One flipped bit keeps the size the same, so nothing but the digest can reveal it.
    r.body[1000] ^= 1;
    r.file.clear();
  };
  struct Case {
    const char* name;
    std::function<void(Response&)> fault;
    std::string says;  // what the message says after the path
  };
  // This local hides the fixture's url(), which is why the call below is written this->url().
  std::string url = host.URL() + "/client/files/" + f.sha256;
  const Case cases[] = {
      {"damaged", damaged, "served content with SHA-256 "},
      {"cut off", [](Response& r) { r.truncateAfter = 300 * 1024; }, url},
      {"short", [](Response& r) { r.file.clear(), r.body = "too short"; },
       Sprintf("served 9 bytes, the manifest says %d", f.size)},
      {"longer",
       [](Response& r) {
         r.body = ReadFile(r.file).value() + "x";
         r.file.clear();
       },
       Sprintf("served more than the %d bytes of the manifest", f.size)},
      {"missing", [](Response& r) { r = Response::Text(404, "gone"); }, "HTTP 404 for " + url},
  };
  faultyDigest = f.sha256;
  for (const auto& c : cases) {
    fault = c.fault;
    auto report = Check(Background(), this->url(), 4, nullptr);
    // A bad file is a finding, not a failure: Check still returns a report.
    ASSERT_TRUE(report) << c.name << ": " << report.error().message();
    ASSERT_EQ(report->bad.size(), 1u) << c.name;
    EXPECT_EQ(report->bad[0].path, f.path) << c.name;
    std::string msg = report->bad[0].err.message();
    EXPECT_TRUE(HasPrefix(msg, f.path + ": ")) << c.name << ": " << msg;
    EXPECT_NE(msg.find(c.says), std::string::npos) << c.name << ": " << msg;
  }
}

TEST_F(CheckTest, FollowsRedirectsAndBoundsParallelRequests) {
  std::atomic<int> inFlight{0}, most{0};
  host.Handle("GET", "/cdn/*", [&](const Request& req) {
    int now = ++inFlight;
    // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`, so a
    // higher value stored by another thread ends the loop.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Holding each request open for 100 ms makes parallel ones overlap, so that a broken limit
    // would show in `most`.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    --inFlight;
    Response r;
    r.file = out / "files" / PathFromUtf8(req.path.substr(std::string("/cdn/").size()));
    return r;
  });
  host.Handle("GET", "/client/files/*", [&](const Request& req) {
    Response r = Response::Text(302, "");
    r.headers.Set("Location", "/cdn/" + req.path.substr(std::string("/client/files/").size()) +
                                  "?expires=1&signature=abc");
    return r;
  });
  auto report = Check(Background(), url(), 2, nullptr);
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_TRUE(report->bad.empty()) << report->bad[0].err.message();
  // The count goes by path without the query, and one request shows that the redirect was followed
  // once.
  EXPECT_EQ(host.Count("/cdn/" + big().sha256), 1);
  EXPECT_LE(most.load(), 2);
}

TEST_F(CheckTest, AManifestThatCannotBeReadIsTheError) {
  auto missing = Check(Background(), host.URL() + "/client/manifest-nope.json", 2, nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "manifest: HTTP 404 for " + host.URL() + "/client/manifest-nope.json");
}

}  // namespace
}  // namespace hm::publish
