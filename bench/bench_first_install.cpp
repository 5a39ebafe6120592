// First install of a client: 2,000 files of 16 KiB and 20 of 8 MiB from a
// loopback file host that waits 20 ms before each response, as a distant host
// would. `hollowmarch-cli sync` (six transfers at once, the default) against
//  - `aria2c -j 6 -i list` fetching and checking the same files from the same
//    host (goal: at least 1.0x its speed),
//  - `hollowmarch-cli sync --jobs 1` (goal: at least 4x its speed),
// and the peak resident memory of sync (goal: under 64 MiB).
// HM_BENCH_SMALL=1 runs a tiny client instead, only to see that it works.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "client_files.h"
#include "support/http_server.h"
#include "timing.h"

extern char** environ;

using namespace hm;
using hm::bench::ClientFile;
using namespace std::chrono_literals;

namespace {

// Runs argv to its end; returns its peak resident memory in KiB.
long RunMeasured(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(1);
  }
  return ru.ru_maxrss;
}

}  // namespace

int main() {
  const bool small = std::getenv("HM_BENCH_SMALL") != nullptr;
  fs::path root = PathFromUtf8(bench::TempDir()) / "hm-bench-first-install";
  fs::remove_all(root);
  fs::create_directories(root / "host");
  std::vector<ClientFile> files = small ? bench::MakeClient(root / "host", 40, 2, 1 << 20)
                                        : bench::MakeClient(root / "host", 2000, 20, 8 << 20);
  int64_t total = bench::TotalBytes(files);

  testsupport::HTTPServer srv;
  srv.Handle("GET", "/files/*", [&](const testsupport::Request& r) {
    std::this_thread::sleep_for(20ms);
    std::string digest = r.path.substr(7);
    if (digest.find_first_of("/.") != std::string::npos || !fs::exists(root / "host" / digest))
      return testsupport::Response::Text(404, "missing");
    testsupport::Response resp;
    resp.file = root / "host" / digest;
    return resp;
  });
  if (Error err = srv.Start()) return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
  srv.Serve("/manifest.json",
            testsupport::Response::JSON(200, bench::ManifestJSON(srv.URL(), files)));

  std::string list = PathToUtf8(root / "list.txt");
  {
    std::ofstream out(list);
    for (const auto& f : files)
      out << srv.URL() << "/files/" << f.digest << "\n  out=" << f.path
          << "\n  checksum=sha-256=" << f.digest << "\n";
  }

  long peakKiB = 0;
  auto sync = [&](int jobs) {
    fs::remove_all(root / "game");
    fs::remove_all(root / "data");
    fs::create_directories(root / "game");
    setenv("LOCALAPPDATA", PathToUtf8(root / "data").c_str(), 1);
    peakKiB = std::max(
        peakKiB, RunMeasured({HM_CLI_PATH, "sync", "--game", PathToUtf8(root / "game"), "--url",
                              srv.URL() + "/manifest.json", "--jobs", std::to_string(jobs)}));
  };
  auto aria2 = [&] {
    fs::remove_all(root / "aria2");
    bench::Shell(
        Sprintf("aria2c -q -j 6 -i %s -d %s --file-allocation=none --allow-overwrite=true "
                "--auto-file-renaming=false --summary-interval=0",
                list, PathToUtf8(root / "aria2")));
  };

  int rounds = small ? 1 : 2;
  auto [ours, theirs] = bench::Compare(
      rounds, [&] { sync(6); }, aria2);
  if (!bench::SameFiles(root / "game", root / "host", files)) return 1;
  double one = bench::Seconds([&] { sync(1); });
  fs::remove_all(root);

  double mib = static_cast<double>(total) / (1 << 20);
  std::printf("First install, %zu files (%.0f MiB), 20 ms per response:\n", files.size(), mib);
  std::printf("  sync (6 at once) %.2f s; aria2c -j 6 %.2f s: speed ratio %.2fx (goal >= 1.0x)\n",
              ours, theirs, theirs / ours);
  std::printf("  sync --jobs 1 %.2f s: speed ratio %.2fx (goal >= 4x)\n", one, one / ours);
  std::printf("  peak resident memory of sync: %.1f MiB (goal < 64 MiB)\n", peakKiB / 1024.0);
}
