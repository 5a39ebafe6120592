// Parse of a 10,000-file manifest against a plain nlohmann parse of the same
// bytes. Goal: at most 1.5x the plain parse's time.
#include <nlohmann/json.hpp>

#include "manifest/manifest.h"
#include "timing.h"

using namespace hm;

// Builds one manifest in memory and times both parsers on the same string, one after the other, so
// building and dumping it count for neither; if either parser fails, the run ends before a ratio
// is printed.
int main() {
  nlohmann::json doc = {{"schema", 1},
                        {"clientVersion", "1.0.0"},
                        {"server", {{"host", "play.example"}, {"port", 7777}}},
                        {"baseUrl", "https://files.example/o/"},
                        {"files", nlohmann::json::array()}};
  // Each digest is one hex digit repeated 64 times: i = 10 gives 64 times 'a', and i = 17 the same
  // digest as i = 1.
  for (int i = 0; i < 10000; i++)
    doc["files"].push_back({{"path", "Data/Platform/Plugins/part" + std::to_string(i) + ".js"},
                            {"size", 1000 + i},
                            {"sha256", std::string(64, "0123456789abcdef"[i % 16])}});
  std::string bytes = doc.dump();
  constexpr int kRounds = 20;
  double ours = bench::Seconds([&] {
    for (int i = 0; i < kRounds; i++)
      if (!manifest::Parse(bytes)) std::exit(1);
  });
  double plain = bench::Seconds([&] {
    for (int i = 0; i < kRounds; i++)
      if (nlohmann::json::parse(bytes).is_null()) std::exit(1);
  });
  // Each time covers all kRounds parses: 0.2 s over 20 prints as 10.0 ms.
  std::printf(
      "Parse of 10,000 files (%zu KiB): %.1f ms; nlohmann parse: %.1f ms; ratio %.2fx "
      "(goal <= 1.5x)\n",
      bytes.size() / 1024, ours * 1000 / kRounds, plain * 1000 / kRounds, ours / plain);
}
