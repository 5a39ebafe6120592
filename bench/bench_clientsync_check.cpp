// Check over a 10,000-file client folder.
//  - normal start (every installed entry trusted) against a plain stat walk of
//    the same files (goal: at most 1.5x the walk's time);
//  - full check (every file hashed) against FileSHA256 of the same files in
//    sequence (goal: at least 0.9x its speed).
// Each pair runs alternately nine times; the medians are compared.
#include <algorithm>

#include "base/files.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "platform/sha256.h"
#include "timing.h"

using namespace hm;

namespace {

constexpr int kFiles = 10000;

manifest::Manifest MakeClient(const fs::path& game) {
  manifest::Manifest m;
  std::string body;
  for (int i = 0; i < kFiles; i++) {
    std::string rel =
        "Data/Platform/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".js";
    body.assign(1024 + (i * 7919) % 15360, static_cast<char>('a' + i % 26));
    fs::path p = game / PathFromUtf8(rel);
    fs::create_directories(p.parent_path());
    if (WriteFile(p, body)) std::exit(1);
    m.files.push_back({rel, static_cast<int64_t>(body.size()), platform::SHA256Hex(body)});
  }
  return m;
}

}  // namespace

int main() {
  fs::path game = PathFromUtf8(bench::TempDir() + "/hm-bench-clientsync");
  fs::remove_all(game);
  manifest::Manifest m = MakeClient(game);
  std::string dir = PathToUtf8(game);
  config::Config cfg;
  // The first full check records every file, as after an install.
  if (!clientsync::Check(Background(), &m, dir, cfg, nullptr, true)->UpToDate) return 1;

  auto check = [&](bool full) {
    if (!clientsync::Check(Background(), &m, dir, cfg, nullptr, full)->UpToDate) std::exit(1);
  };
  int64_t bytes = 0;
  auto [normal, walk] = bench::Compare(
      9, [&] { check(false); },
      [&] {
        for (const auto& f : m.files)
          if (!Stat(game / PathFromUtf8(f.path))) std::exit(1);
      });
  auto [full, hashes] = bench::Compare(
      9, [&] { check(true); },
      [&] {
        bytes = 0;
        for (const auto& f : m.files) bytes += fetch::FileSHA256(game / PathFromUtf8(f.path))->size;
      });
  fs::remove_all(game);
  std::printf(
      "Check, %d files (%.0f MiB):\n"
      "  normal start %.1f ms; stat walk %.1f ms (ratio %.2fx, goal <= 1.5x)\n"
      "  full check %.1f ms; FileSHA256 in sequence %.1f ms (speed ratio %.2fx, goal >= 0.9x)\n",
      kFiles, bytes / 1048576.0, normal * 1e3, walk * 1e3, normal / walk, full * 1e3, hashes * 1e3,
      hashes / full);
}
