// pow: solves a proof-of-work challenge locally and reports the rate.
#include <charconv>
#include <cstdio>

#include "account/pow.h"
#include "base/json_writer.h"
#include "cmd/cli/command.h"

namespace hm::cli {
namespace {

// Builds a challenge from the flags, solves it on this PC and prints the nonce with timing
// figures. The nonce comes from the solver's result, but hashes, time and workers come from the
// last progress report, which a callback keeps in a local variable. The figures therefore rest on
// the solver making a report at the end of its search.
int RunPoW(const std::vector<std::string>& args) {
  const Command& self = *Find("pow");
  std::string salt, alg, maxIters;
  // -1 marks a missing --difficulty, since 0 is a value the user may give.
  int64_t difficulty = -1, workers = 0;
  bool asJSON = false;
  std::vector<std::string> positional;
  if (!FlagSet()
           .String("--salt", &salt)
           .Int("--difficulty", &difficulty)
           .Int("--workers", &workers)
           .String("--max-iters", &maxIters)
           .String("--alg", &alg)
           .Bool("--json", &asJSON)
           .Parse(self, args, positional))
    return kExitUsage;
  if (!positional.empty()) return UsageError(self, "pow takes no positional arguments");
  if (difficulty < 0) return UsageError(self, "--difficulty is required");

  account::Challenge c;
  c.Token = "cli";
  c.Alg = alg;
  c.Salt = salt;
  // Capped before it is narrowed to int: 2000000 becomes 1048576, and a number beyond the range of
  // int cannot wrap round to a small difficulty.
  c.Difficulty = static_cast<int>(std::min<int64_t>(difficulty, 1 << 20));
  // Without the flag c.MaxIters keeps the default of Challenge. The flag is taken as text so that
  // from_chars can parse into the field's own type, and the whole text must be used: "10k" is
  // refused.
  if (!maxIters.empty()) {
    auto [end, ec] =
        std::from_chars(maxIters.data(), maxIters.data() + maxIters.size(), c.MaxIters);
    if (ec != std::errc() || end != maxIters.data() + maxIters.size())
      return UsageError(self, "--max-iters takes a whole number");
  }
  account::SolveOptions opt;
  // Negative counts become 0, the same as no flag, and 5000 becomes 1024.
  opt.Workers = static_cast<int>(std::clamp<int64_t>(workers, 0, 1024));
  opt.ProgressInterval = std::chrono::hours(24);  // only the final report
  account::Progress last;
  // The callback writes to last by reference, so last must outlive the SolvePoW call.
  opt.OnProgress = [&](const account::Progress& p) { last = p; };

  auto r = account::SolvePoW(Background(), opt, c);
  if (!r) return Fail(r.error());
  double seconds = std::chrono::duration<double>(last.Elapsed).count();
  // A search too short for the clock to measure has seconds 0 and reports a rate of 0 instead of
  // dividing by it. 3000000 hashes in 1.5 seconds give 2000000.
  double rate = seconds > 0 ? static_cast<double>(last.Hashes) / seconds : 0;
  if (asJSON) {
    json::Writer w;
    w.BeginObject()
        .Field("n", r->N)
        .Field("hashes", last.Hashes)
        .Field("seconds", seconds)
        .Field("rate", rate)
        .Field("workers", last.Workers)
        .EndObject();
    std::printf("%s\n", w.str().c_str());
  } else {
    std::printf("nonce %llu\nhashes %llu\nseconds %.3f\nrate %.0f hashes/s\n",
                static_cast<unsigned long long>(r->N), static_cast<unsigned long long>(last.Hashes),
                seconds, rate);
  }
  return kExitOK;
}

const Registrar pow({
    .name = "pow",
    .usage = "pow --salt HEX --difficulty N [--workers N] [--max-iters N] [--alg NAME] [--json]",
    .summary = "solve a proof-of-work challenge and print the nonce and hash rate",
    .help = "Solves a proof-of-work challenge locally, as the sign-in does, and "
            "prints the nonce and the hash rate.",
    .flags =
        {
            {"--salt HEX", "the challenge's salt"},
            {"--difficulty N", "leading zero bits the hash needs (required)"},
            {"--workers N", "threads that search (default: one per core, at most 4)"},
            {"--max-iters N", "give up after this many hashes"},
            {"--alg NAME", "the proof's hash; only SHA-256 is known (the default)"},
            JSONFlag(),
        },
    .run = RunPoW,
});

}  // namespace
}  // namespace hm::cli
