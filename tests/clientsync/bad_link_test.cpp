// An install over a bad link: nginx in a network namespace of the test's own,
// the install in another, joined by a link with delay and jitter (see
// support/bad_link.h). A 5-second outage in the middle of the install, and a
// link that stalls. The low-speed limit is cut to one second so that the
// outage cuts the transfers under way (with the product's minute, TCP rides
// out five seconds unnoticed). Every assertion is on what the host served and
// what lies on disk, none on how long anything took.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/sha256.h"
#include "support/bad_link.h"
#include "support/file_bytes.h"
#include "support/nginx.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::clientsync {
namespace {

using namespace std::chrono_literals;
using testsupport::BadLink;
using testsupport::Nginx;
using testsupport::PatternBytes;
using testsupport::SizeOnDisk;

constexpr int kPort = 8080;  // inside the host's own namespace
constexpr int64_t kSmall = 16 << 10;
constexpr int64_t kLarge = 4 << 20;

// What lies in the game folder besides the client's files and the lock.
std::vector<std::string> leftovers(const fs::path& game) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(game)) {
    std::string name = PathToUtf8(e.path().filename());
    if (name.find(".part") != std::string::npos || name.find(".tmp") != std::string::npos)
      out.push_back(PathToUtf8(e.path()));
  }
  return out;
}

class BadLinkInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = BadLink::Unavailable(); !why.empty())
      GTEST_SKIP() << "no bad link here: " << why;
    if (std::string why = Nginx::Unavailable(); !why.empty())
      GTEST_SKIP() << why << " (scripts/packages.d/publish.txt lists it)";
    std::string bin = platform::Getenv("HM_BINARY_DIR");
    if (bin.empty()) GTEST_SKIP() << "run through ctest, which sets HM_BINARY_DIR";
    fs::path builds = PathFromUtf8(bin) / "tests" / "clientsync";
    ASSERT_FALSE(MkdirAll(builds));
    auto made = MkdirTemp(PathToUtf8(builds), "badlink-");
    ASSERT_TRUE(made) << made.error().message();
    root_ = PathFromUtf8(*made);
    ASSERT_FALSE(MkdirAll(root_ / "nginx"));
    ASSERT_FALSE(MkdirAll(root_ / "site" / "files"));
    auto link = BadLink::Make({.delayMs = 10, .jitterMs = 5});
    ASSERT_TRUE(link) << link.error().message();
    link_ = std::move(*link);
    man_.baseUrl = Sprintf("http://%s:%d/files/", BadLink::HostAddress(), kPort);
  }
  void TearDown() override {
    if (link_) {  // an install a failed assertion left running ends once the link is back
      link_->SetOutage(false).ignore();
      link_->SetStall(false).ignore();
    }
    waitForInstall();
    {
      if (link_) {
        auto inside = link_->Enter(BadLink::Side::Host);  // where its port is
        nginx_.Stop();
      }
    }
    link_.reset();
    fetch::SetTimings({});
    std::error_code ec;
    if (!root_.empty() && !HasFailure()) fs::remove_all(root_, ec);
  }

  // Lists a file in the manifest and puts it on the host.
  void host(const std::string& path, int64_t size) {
    std::string body = PatternBytes(size, static_cast<uint32_t>(man_.files.size() + 1));
    std::string digest = platform::SHA256Hex(body);
    ASSERT_FALSE(WriteFile(root_ / "site" / "files" / digest, body));
    man_.files.push_back({path, size, digest});
  }

  // nginx at a megabyte a second for `fast` and 8 KiB a second for the rest
  // (after the first second's worth, which nginx sends at once): every
  // transfer takes a second or more, however fast this machine is.
  void serve(const std::string& fast) {
    auto inside = link_->Enter(BadLink::Side::Host);
    std::string conf =
        Nginx::HTTPPreamble(root_ / "nginx") +
        Sprintf(
            "  map_hash_bucket_size 128;\n  map $uri $rate {\n    default 8k;\n    /files/%s 1m;\n "
            " }\n"
            "  server {\n    listen %d;\n    root %s;\n    limit_rate $rate;\n  }\n}\n",
            fast, kPort, Nginx::HostPath(root_ / "site"));
    Error err = nginx_.Start(root_ / "nginx", conf, {kPort});
    ASSERT_FALSE(err) << err.message();
  }

  // Apply on a thread of the player's namespace (the transfers' threads
  // inherit it).
  void startInstall() {
    done_ = false;
    install_ = std::thread([this] {
      auto inside = link_->Enter(BadLink::Side::Player);
      Plan plan;
      for (size_t i = 0; i < man_.files.size(); i++) {
        plan.Download.push_back(i);
        plan.Bytes += man_.files[i].size;
      }
      plan.Files = static_cast<int>(man_.files.size());
      applied_ = Apply(Background(), man_, PathToUtf8(game_.Root()), cfg_, plan, nullptr);
      done_ = true;
    });
  }
  void waitForInstall() {
    if (install_.joinable()) install_.join();
  }

  fs::path dest(const manifest::FileEntry& f) const { return game_.Path(f.path); }
  fs::path part(const manifest::FileEntry& f) const {
    fs::path p = dest(f);
    p += PathFromUtf8(fetch::kPartSuffix);
    return p;
  }
  // Waits until the part file of f holds at least n bytes.
  void waitForPart(const manifest::FileEntry& f, int64_t n) {
    while (!done_ && SizeOnDisk(part(f)) < n && SizeOnDisk(dest(f)) < 0)
      std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(done_) << "the install ended first: " << applied_.err.message();
    ASSERT_LT(SizeOnDisk(dest(f)), 0) << f.path << " arrived whole before the link was cut";
  }

  // The host's requests per file digest. nginx logs a request once it has
  // ended; a transfer the link cut is logged when nginx notices, maybe later.
  std::map<std::string, std::vector<Nginx::Logged>> served() const {
    std::map<std::string, std::vector<Nginx::Logged>> out;
    for (const auto& e : nginx_.AccessLog()) {
      auto at = e.request.find("/files/");
      if (at == std::string::npos) continue;
      std::string digest = e.request.substr(at + 7, 64);
      out[digest].push_back(e);
    }
    return out;
  }

  void expectInstalled() {
    ASSERT_FALSE(applied_.err) << applied_.err.message();
    EXPECT_EQ(applied_.Count, static_cast<int>(man_.files.size()));
    for (const auto& f : man_.files) {
      auto got = fetch::FileSHA256(dest(f));
      ASSERT_TRUE(got) << f.path;
      EXPECT_EQ(got->hex, f.sha256) << f.path;
    }
    EXPECT_EQ(leftovers(game_.Root()), std::vector<std::string>{});
  }

  fs::path root_;
  std::unique_ptr<BadLink> link_;
  Nginx nginx_;
  testsupport::TempDir game_, data_;
  testsupport::ScopedEnv local_{"LOCALAPPDATA", PathToUtf8(data_.Root())};
  config::Config cfg_;
  manifest::Manifest man_;
  std::thread install_;
  std::atomic<bool> done_ = false;
  Applied applied_;
};

TEST_F(BadLinkInstall, SurvivesAFiveSecondOutageInTheMiddle) {
  fetch::SetTimings(
      {.retryUnit = 1s, .replaceUnit = 1ms, .lowSpeedBytes = 1024, .lowSpeedTime = 1s});
  host("Data/Platform/big.bin", kLarge);
  for (int i = 0; i < 20; i++) host(Sprintf("Data/Platform/f%d.js", i), kSmall);
  const manifest::FileEntry big = man_.files[0];
  ASSERT_NO_FATAL_FAILURE(serve(big.sha256));
  startInstall();

  // The cut comes once the first round of small files is in place (after a
  // second at their rate), while the large file (three seconds at least) and
  // later rounds are still on their way.
  auto inPlace = [&] {
    std::set<std::string> out;
    for (const auto& f : man_.files)
      if (SizeOnDisk(dest(f)) == f.size) out.insert(f.path);
    return out;
  };
  while (!done_ && inPlace().size() < 5) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(link_->SetOutage(true));
  const std::set<std::string> verified = inPlace();  // checked whole before the outage
  const int64_t had = SizeOnDisk(part(big));         // it can only grow until the cut holds
  ASSERT_FALSE(done_) << applied_.err.message();
  ASSERT_FALSE(verified.count(big.path)) << "the large file arrived before the outage";
  ASSERT_LT(verified.size(), man_.files.size() - 1) << "nothing but the large file was left";
  std::this_thread::sleep_for(5s);  // the outage itself, not a wait for the machine
  ASSERT_FALSE(link_->SetOutage(false));
  waitForInstall();
  expectInstalled();

  auto log = served();
  for (const auto& f : man_.files) {
    const auto& requests = log[f.sha256];
    if (verified.count(f.path)) {
      EXPECT_EQ(requests.size(), 1u) << f.path << " fetched again";
    }
    for (const auto& r : requests) {
      // A file cut by the outage went on from where it stopped: a request for
      // the rest only, which got exactly that.
      if (r.status != 206) continue;
      int64_t from = Atoi(r.range.substr(6, r.range.size() - 7)).value_or(-1);
      EXPECT_EQ(r.range, Sprintf("bytes=%d-", from)) << f.path;
      EXPECT_GT(from, 0) << f.path;
      EXPECT_EQ(r.bodyBytes, f.size - from) << f.path;
      if (f.path == big.path) {
        EXPECT_GE(from, had);
      }
    }
  }
  // The large file was on its way when the link went down.
  const auto& bigRequests = log[big.sha256];
  EXPECT_TRUE(std::any_of(bigRequests.begin(), bigRequests.end(), [](const Nginx::Logged& r) {
    return r.status == 206;
  })) << "the large file started over";
}

// A link that stalls (connections open and requests go out, but no data
// comes back) and one that goes dead: each attempt is given up at the
// low-speed limit (the attempt's own limit is half an hour) with the
// diagnosis the player reads, the part file stays, and once the link is back
// the next install asks for the rest.
enum class Quiet { Stalls, GoesDead };
struct QuietCase {
  const char* name;
  Quiet how;
};

class QuietLink : public BadLinkInstall, public ::testing::WithParamInterface<QuietCase> {
 protected:
  Error quiet(bool on) {
    return GetParam().how == Quiet::Stalls ? link_->SetStall(on) : link_->SetOutage(on);
  }
};

TEST_P(QuietLink, IsGivenUpOnThenResumed) {
  fetch::SetTimings(
      {.retryUnit = 10ms, .replaceUnit = 1ms, .lowSpeedBytes = 1024, .lowSpeedTime = 1s});
  host("Data/Platform/big.bin", kLarge / 2);
  const manifest::FileEntry big = man_.files[0];
  ASSERT_NO_FATAL_FAILURE(serve(big.sha256));
  startInstall();
  ASSERT_NO_FATAL_FAILURE(waitForPart(big, kLarge / 8));
  ASSERT_FALSE(quiet(true));
  const int64_t had = SizeOnDisk(part(big));
  waitForInstall();

  ASSERT_TRUE(applied_.err);
  EXPECT_TRUE(Is(applied_.err, platform::ErrTooSlow)) << applied_.err.message();
  EXPECT_NE(applied_.err.message().find("the connection stalled"), std::string::npos)
      << applied_.err.message();
  EXPECT_NE(applied_.err.message().find(big.path), std::string::npos);
  EXPECT_GE(SizeOnDisk(part(big)), had) << "the part file was not kept";
  EXPECT_LT(SizeOnDisk(dest(big)), 0);

  ASSERT_FALSE(quiet(false));
  const int64_t kept = SizeOnDisk(part(big));
  startInstall();
  waitForInstall();
  expectInstalled();
  const auto requests = served()[big.sha256];
  ASSERT_FALSE(requests.empty());
  const Nginx::Logged& last = requests.back();
  EXPECT_EQ(last.range, Sprintf("bytes=%d-", kept));
  EXPECT_EQ(last.status, 206);
  EXPECT_EQ(last.bodyBytes, big.size - kept);
}

INSTANTIATE_TEST_SUITE_P(Links, QuietLink,
                         ::testing::Values(QuietCase{"stalls", Quiet::Stalls},
                                           QuietCase{"goes_dead", Quiet::GoesDead}),
                         [](const ::testing::TestParamInfo<QuietCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hm::clientsync
