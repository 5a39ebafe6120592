// The Steam search over a libraryfolders.vdf that lists 60,000 library
// folders, against one that lists 6,000, per folder. Each folder costs a
// look-up of its own (its stat, its app manifest), so the search should grow
// in step with the list. Goal: at most 2x the time per folder of the short
// list (a search that compares each folder with all found before is ~10x).
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "game/game.h"
#include "timing.h"

using namespace hm;

namespace {

// HOME/.local/share/Steam listing `count` library folders under HOME/l, in
// the old one-line shape (so 60,000 stay below the reader's 4 MiB).
void MakeSteam(const fs::path& home, int count) {
  fs::path steam = home / ".local/share/Steam";
  if (MkdirAll(steam / "steamapps")) std::exit(1);
  std::string vdf = "\"libraryfolders\"\n{\n";
  for (int i = 0; i < count; i++) {
    fs::path lib = home / "l" / std::to_string(i);
    if (MkdirAll(lib)) std::exit(1);
    vdf += "\"" + std::to_string(i) + "\" \"" + PathToUtf8(lib) + "\"\n";
  }
  vdf += "}\n";
  if (WriteFile(steam / "steamapps/libraryfolders.vdf", vdf)) std::exit(1);
}

double SecondsPerFolder(int count) {
  auto home = MkdirTemp("", "hm-bench-steam-");
  if (!home) std::exit(1);
  MakeSteam(PathFromUtf8(*home), count);
  setenv("HOME", home->c_str(), 1);
  size_t found = 0;
  double s = bench::Seconds([&] { found = game::SearchSteam().libraries.size(); });
  if (found != static_cast<size_t>(count) + 1) {
    std::fprintf(stderr, "found %zu libraries, not %d\n", found, count + 1);
    std::exit(1);
  }
  std::error_code ec;
  fs::remove_all(PathFromUtf8(*home), ec);
  return s / count;
}

}  // namespace

int main() {
  unsetenv("XDG_DATA_HOME");
  double shortList = SecondsPerFolder(6000);
  double longList = SecondsPerFolder(60000);
  std::printf(
      "Steam search: 60,000 listed folders %.2f us each, 6,000 listed folders %.2f us each; "
      "ratio %.2fx (goal <= 2x)\n",
      longList * 1e6, shortList * 1e6, longList / shortList);
}
