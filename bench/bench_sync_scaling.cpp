// How a first install and the checks grow with the client: `hollowmarch-cli
// sync` of 1,000, 10,000 and 100,000 files of 1 to 7 KiB from nginx on
// loopback (goal: the time per file at 100,000 within 20 % of that at 1,000,
// and a peak resident memory under 64 MiB at 100,000), then, over the
// 100,000 files installed, the normal start's check (`check`: the installed
// table trusted) and the repair's full check (`check --repair`: every file
// hashed), each beside a reference run on the same files: a stat of each
// (find -printf) and a SHA-256 of each (sha256sum, one per core). The sizes
// run alternately, round after round, so that load from elsewhere falls on
// all of them. HM_BENCH_SMALL=1 runs tiny sizes instead, only to see that it
// works; HM_BENCH_ROUNDS sets the rounds.
#include <thread>

#include "hosted_client.h"
#include "platform/cpu.h"

using namespace hm;

namespace {

struct Size {
  int files;
  std::vector<double> seconds;
  long peakKiB = 0;
};

// Runs the check of the game folder below root; returns its peak memory.
long check(const fs::path& root, const std::string& manifest, bool repair) {
  std::vector<std::string> argv = {HM_CLI_PATH, "check", "--game", PathToUtf8(root / "game"),
                                   "--url",     manifest};
  if (repair) argv.push_back("--repair");
  return bench::RunMeasured(argv);
}

}  // namespace

int main() {
  const bool small = std::getenv("HM_BENCH_SMALL") != nullptr;
  const char* r = std::getenv("HM_BENCH_ROUNDS");
  const int rounds = r && std::atoi(r) > 0 ? std::atoi(r) : (small ? 1 : 3);
  fs::path root = PathFromUtf8(bench::TempDir()) / "hm-bench-sync-scaling";
  fs::remove_all(root);
  fs::path site = root / "site", store = site / "files";
  fs::create_directories(store);
  std::vector<Size> sizes =
      small ? std::vector<Size>{{100}, {1000}} : std::vector<Size>{{1000}, {10000}, {100000}};
  std::vector<bench::ClientFile> files = bench::HostSmallFiles(store, sizes.back().files);
  bench::NginxHost host;
  if (Error err = host.Start(root / "nginx", site))
    return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
  auto manifestOf = [&](const Size& s) { return Sprintf("%s/m%d.json", host.URL(), s.files); };
  for (const Size& s : sizes) {
    std::vector<bench::ClientFile> first(files.begin(), files.begin() + s.files);
    if (WriteFile(site / PathFromUtf8(Sprintf("m%d.json", s.files)),
                  bench::ManifestJSON(host.URL(), first)))
      return 1;
  }

  for (int i = 0; i < rounds; i++)
    for (Size& s : sizes) {
      // Of the sync alone: clearing the last run's 100,000 files is not its time.
      bench::SyncRun run = bench::Sync(root, manifestOf(s), 6);
      s.seconds.push_back(run.seconds);
      s.peakKiB = std::max(s.peakKiB, run.peakKiB);
    }
  if (!bench::SameFiles(root / "game", store, files)) return 1;

  // The checks, over the largest client just installed.
  const std::string largest = manifestOf(sizes.back());
  const std::string game = PathToUtf8(root / "game");
  long normalKiB = 0, repairKiB = 0;
  auto [normal, walk] = bench::Compare(
      rounds, [&] { normalKiB = std::max(normalKiB, check(root, largest, false)); },
      [&] { bench::Shell(Sprintf("find %s -type f -printf '%%s\\n' >/dev/null", game)); });
  auto [repair, hashes] = bench::Compare(
      rounds, [&] { repairKiB = std::max(repairKiB, check(root, largest, true)); },
      [&] {
        bench::Shell(Sprintf("find %s -type f -print0 | xargs -0 -P %d -n 256 sha256sum >/dev/null",
                             game, platform::NumCPU()));
      });
  fs::remove_all(root);

  std::printf("First install from nginx on loopback, files of 1-7 KiB, %d rounds:\n", rounds);
  const double base = bench::Median(sizes.front().seconds) / sizes.front().files;
  for (const Size& s : sizes) {
    double t = bench::Median(s.seconds);
    std::printf("  %7d files: %.3f s, %.1f us a file (%.2fx that at %d), peak memory %.1f MiB\n",
                s.files, t, t / s.files * 1e6, t / s.files / base, sizes.front().files,
                s.peakKiB / 1024.0);
  }
  std::printf("  goal: within 1.20x per file, and under 64 MiB at %d files\n", sizes.back().files);
  std::printf("Checks of %d installed files:\n", sizes.back().files);
  std::printf(
      "  normal start (check) %.3f s, peak memory %.1f MiB; a stat of each file (find) "
      "%.3f s: ratio %.2fx\n",
      normal, normalKiB / 1024.0, walk, normal / walk);
  std::printf(
      "  repair (check --repair) %.3f s, peak memory %.1f MiB; sha256sum of each file on "
      "%d cores %.3f s: ratio %.2fx\n",
      repair, repairKiB / 1024.0, platform::NumCPU(), hashes, repair / hashes);
}
