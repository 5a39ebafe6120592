// First install of a client, two ways a player meets a host:
//  - nginx on loopback (keep-alive, sendfile), 10,000 files of 1 to 7 KiB:
//    `hollowmarch-cli sync` against `curl --parallel` at the same
//    parallelism (6 and 16; goal: at least 1.2x its speed), against
//    `aria2c -j 6`, and against the local floor: a copy of the same files and
//    a SHA-256 of each, six at a time (goal: within 2x of it);
//  - a host 20 ms away (a loopback host that waits 20 ms before each
//    response), 2,000 files of 16 KiB and 20 of 8 MiB: sync against
//    `aria2c -j 6` (goal: at least 1.0x its speed) and against `sync --jobs 1`
//    (goal: at least 4x its speed).
// Each comparison runs alternately in one run, so that load from elsewhere
// hits both sides; the medians are compared. The peak resident memory of sync
// is printed too (goal: under 64 MiB). HM_BENCH_SMALL=1 runs a tiny client
// instead, only to see that it works; HM_BENCH_ROUNDS sets the rounds.
#include <chrono>
#include <thread>

#include "hosted_client.h"
#include "support/http_server.h"

using namespace hm;
using namespace std::chrono_literals;

namespace {

int rounds(int fallback) {
  const char* r = std::getenv("HM_BENCH_ROUNDS");
  return r && std::atoi(r) > 0 ? std::atoi(r) : fallback;
}

double speedRatio(double ours, double theirs) {
  return theirs / ours;
}

int fromNginx(const fs::path& root, bool small) {
  fs::path site = root / "site";
  fs::path store = site / "files";
  fs::create_directories(store);
  std::vector<bench::ClientFile> files = bench::HostSmallFiles(store, small ? 200 : 10000);
  bench::NginxHost host;
  if (Error err = host.Start(root / "nginx", site))
    return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
  std::string base = host.URL() + "/files/";
  if (WriteFile(site / "manifest.json", bench::ManifestJSON(host.URL(), files))) return 1;
  std::string manifest = host.URL() + "/manifest.json";
  std::string curlList = bench::CurlList(root, base, files);
  std::string ariaList = bench::AriaList(root, base, files);
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  if (std::getenv("HM_BENCH_HOLD")) {  // for a profiler: the host stays up until <root>/hold goes
    std::printf("manifest %s\nroot %s\n", manifest.c_str(), PathToUtf8(root).c_str());
    std::fflush(stdout);
    for (WriteFile(root / "hold", "").ignore(); fs::exists(root / "hold");)
      std::this_thread::sleep_for(200ms);
  }

  long peakKiB = 0;
  auto sync = [&](int jobs) {
    return [&, jobs] {
      bench::SyncRun run = bench::Sync(root, manifest, jobs);
      peakKiB = std::max(peakKiB, run.peakKiB);
      return run.seconds;
    };
  };
  const int n = rounds(small ? 1 : 7);
  std::vector<double> s6, c6, s16, c16, floor;
  for (int i = 0; i < n; i++) {
    s6.push_back(sync(6)());
    c6.push_back(bench::Curl(root, curlList, 6));
    s16.push_back(sync(16)());
    c16.push_back(bench::Curl(root, curlList, 16));
    floor.push_back(bench::Floor(root, store));
  }
  if (!bench::SameFiles(root / "game", store, files)) return 1;
  auto [ours, aria] =
      bench::Compare(small ? 1 : 2, sync(6), [&] { return bench::Aria(root, ariaList, 6); });

  double o6 = bench::Median(s6), o16 = bench::Median(s16), fl = bench::Median(floor);
  std::printf("First install from nginx on loopback, %zu files of 1-7 KiB (%.1f MiB), %d rounds:\n",
              files.size(), static_cast<double>(total) / (1 << 20), n);
  std::printf(
      "  sync (6 at once) %.3f s; curl --parallel-max 6 %.3f s: speed ratio %.2fx "
      "(goal >= 1.2x)\n",
      o6, bench::Median(c6), speedRatio(o6, bench::Median(c6)));
  std::printf(
      "  sync --jobs 16 %.3f s; curl --parallel-max 16 %.3f s: speed ratio %.2fx "
      "(goal >= 1.2x)\n",
      o16, bench::Median(c16), speedRatio(o16, bench::Median(c16)));
  std::printf("  sync (6 at once) %.3f s; aria2c -j 6 %.3f s: speed ratio %.2fx\n", ours, aria,
              speedRatio(ours, aria));
  std::printf(
      "  local floor (cp -r + sha256sum, 6 at a time) %.3f s: sync takes %.2fx it "
      "(goal <= 2x)\n",
      fl, o6 / fl);
  std::printf("  peak resident memory of sync: %.1f MiB (goal < 64 MiB)\n", peakKiB / 1024.0);
  return 0;
}

int fromDistantHost(const fs::path& root, bool small) {
  fs::path store = root / "host";
  fs::create_directories(store);
  std::vector<bench::ClientFile> files = small ? bench::MakeClient(store, 40, 2, 1 << 20)
                                               : bench::MakeClient(store, 2000, 20, 8 << 20);
  int64_t total = 0;
  for (const auto& f : files) total += f.size;

  testsupport::HTTPServer srv;
  srv.Handle("GET", "/files/*", [&](const testsupport::Request& r) {
    std::this_thread::sleep_for(20ms);
    std::string digest = r.path.substr(7);
    if (digest.find_first_of("/.") != std::string::npos || !fs::exists(store / digest))
      return testsupport::Response::Text(404, "missing");
    testsupport::Response resp;
    resp.file = store / digest;
    return resp;
  });
  if (Error err = srv.Start()) return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
  std::string base = srv.URL() + "/files/";
  srv.Serve("/manifest.json",
            testsupport::Response::JSON(200, bench::ManifestJSON(srv.URL(), files)));
  std::string manifest = srv.URL() + "/manifest.json";
  std::string ariaList = bench::AriaList(root, base, files);

  long peakKiB = 0;
  auto [ours, theirs] = bench::Compare(
      small ? 1 : 2,
      [&] {
        bench::SyncRun run = bench::Sync(root, manifest, 6);
        peakKiB = std::max(peakKiB, run.peakKiB);
        return run.seconds;
      },
      [&] { return bench::Aria(root, ariaList, 6); });
  if (!bench::SameFiles(root / "game", store, files)) return 1;
  double one = bench::Sync(root, manifest, 1).seconds;

  std::printf("First install from a host 20 ms away, %zu files (%.0f MiB):\n", files.size(),
              static_cast<double>(total) / (1 << 20));
  std::printf("  sync (6 at once) %.2f s; aria2c -j 6 %.2f s: speed ratio %.2fx (goal >= 1.0x)\n",
              ours, theirs, speedRatio(ours, theirs));
  std::printf("  sync --jobs 1 %.2f s: speed ratio %.2fx (goal >= 4x)\n", one,
              speedRatio(ours, one));
  std::printf("  peak resident memory of sync: %.1f MiB (goal < 64 MiB)\n", peakKiB / 1024.0);
  return 0;
}

}  // namespace

int main() {
  const bool small = std::getenv("HM_BENCH_SMALL") != nullptr;
  fs::path root = PathFromUtf8(bench::TempDir()) / "hm-bench-first-install";
  fs::remove_all(root);
  int rc = fromNginx(root / "nginx-case", small);
  if (rc == 0) rc = fromDistantHost(root / "latency-case", small);
  fs::remove_all(root);
  return rc;
}
