// Save of a configuration whose installed table holds 10,000 entries, against a
// plain nlohmann dump + write + rename of the same data.
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/format.h"
#include "config/config.h"
#include "timing.h"

int main() {
  using namespace hm;
  auto dir = MkdirTemp("", "hm-bench-");
  if (!dir) return 1;

  config::Data data;
  data.GamePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Skyrim Special Edition";
  data.LastManifest = std::string(200000, 'm');
  nlohmann::ordered_json installed = nlohmann::ordered_json::object();
  for (int i = 0; i < 10000; ++i) {
    std::string path = Sprintf("Data/Platform/Distribution/RespawnAssets/file_%d.bin", i);
    std::string digest = Sprintf("%064d", i);
    data.Installed[path] = {digest, 1000 + i, 1700000000123456789 + i};
    installed[path] = {{"sha256", digest}, {"size", 1000 + i}, {"mtime", 1700000000123456789 + i}};
  }
  nlohmann::ordered_json reference = {{"gamePath", data.GamePath},
                                      {"profileId", 0},
                                      {"installed", installed},
                                      {"lastClientVersion", ""},
                                      {"lastManifest", data.LastManifest},
                                      {"selfUpdate", nlohmann::ordered_json::object()},
                                      {"account", nlohmann::ordered_json::object()},
                                      {"window", nlohmann::ordered_json::object()},
                                      {"settings", nlohmann::ordered_json::object()}};

  config::Config cfg(data);
  fs::path refFile = PathFromUtf8(*dir) / "reference.json";
  fs::path refTmp = PathFromUtf8(*dir) / "reference.json.tmp";
  auto [ours, ref] = bench::Compare(
      30, [&] { config::SaveTo(cfg, *dir).ignore(); },
      [&] {
        WriteFile(refTmp, reference.dump(2)).ignore();
        Rename(refTmp, refFile).ignore();
      });
  bench::Report("config Save, 10,000 installed entries", ours, ref, "<= 1.0x");

  // A configuration read from the file saves only its own changes over what
  // the file holds by then, so each save also reads the file back (and decodes
  // it only when another process has written it since).
  if (config::SaveTo(cfg, *dir)) return 1;
  std::shared_ptr<config::Config> read = config::Config::FromFile(data);
  int round = 0;
  auto [merged, ref2] = bench::Compare(
      30,
      [&] {
        read->SetInstalled("Data/Platform/changed.bin", {"ab", ++round, 0});
        config::SaveTo(*read, *dir).ignore();
      },
      [&] {
        WriteFile(refTmp, reference.dump(2)).ignore();
        Rename(refTmp, refFile).ignore();
      });
  bench::Report("config Save of a configuration read from the file", merged, ref2, "<= 1.6x");

  std::error_code ec;
  fs::remove_all(PathFromUtf8(*dir), ec);
  return 0;
}
