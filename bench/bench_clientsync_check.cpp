// Check over a client of 10,000 files (about 1 GiB):
//  - normal start (every installed entry trusted) against a plain stat walk of
//    the same files (goal: at most 1.3x the walk's time);
//  - repair (full check: every file hashed, the folder swept) against
//    `openssl dgst -sha256` over the same files in sequence (goal: at least
//    1.6x its speed on two cores).
// Each pair runs alternately; the medians are compared. HM_BENCH_SMALL=1 runs
// a tiny client instead, only to see that it works.
#include <cstdlib>

#include "base/files.h"
#include "base/format.h"
#include "clientsync/clientsync.h"
#include "platform/sha256.h"
#include "timing.h"

using namespace hm;

namespace {

// Sizes from 1 KiB to about 200 KiB, 100 KiB on average.
manifest::Manifest MakeClient(const fs::path& game, int files) {
  manifest::Manifest m;
  std::string body;
  for (int i = 0; i < files; i++) {
    std::string rel = Sprintf("Data/Platform/d%d/f%d.js", i / 100, i);
    body.assign(1024 + (static_cast<size_t>(i) * 7919) % (200 * 1024),
                static_cast<char>('a' + i % 26));
    body += std::to_string(i);
    fs::path p = game / PathFromUtf8(rel);
    fs::create_directories(p.parent_path());
    if (WriteFile(p, body)) std::exit(1);
    m.files.push_back({rel, static_cast<int64_t>(body.size()), platform::SHA256Hex(body)});
  }
  return m;
}

}  // namespace

int main() {
  const bool small = std::getenv("HM_BENCH_SMALL") != nullptr;
  fs::path game = PathFromUtf8(bench::TempDir() + "/hm-bench-clientsync");
  fs::remove_all(game);
  manifest::Manifest m = MakeClient(game, small ? 300 : 10000);
  int64_t bytes = 0;
  for (const auto& f : m.files) bytes += f.size;
  std::string dir = PathToUtf8(game);
  config::Config cfg;
  // The first full check records every file, as after an install.
  if (!clientsync::Check(Background(), &m, dir, cfg, nullptr, true)->UpToDate) return 1;

  auto check = [&](bool full) {
    if (!clientsync::Check(Background(), &m, dir, cfg, nullptr, full)->UpToDate) std::exit(1);
  };
  int rounds = small ? 1 : 9;
  auto [normal, walk] = bench::Compare(
      rounds, [&] { check(false); },
      [&] {
        for (const auto& f : m.files)
          if (!Stat(game / PathFromUtf8(f.path))) std::exit(1);
      });
  std::string openssl = Sprintf(
      "cd '%s' && find Data -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null", dir);
  auto [full, hashes] = bench::Compare(
      small ? 1 : 5, [&] { check(true); }, [&] { bench::Shell(openssl); });
  fs::remove_all(game);
  std::printf(
      "Check, %zu files (%.0f MiB):\n"
      "  normal start %.1f ms; stat walk %.1f ms (ratio %.2fx, goal <= 1.3x)\n"
      "  repair %.1f ms; openssl dgst -sha256 in sequence %.1f ms (speed ratio %.2fx, "
      "goal >= 1.6x)\n",
      m.files.size(), bytes / 1048576.0, normal * 1e3, walk * 1e3, normal / walk, full * 1e3,
      hashes * 1e3, hashes / full);
}
