// hollowmarch-cli: the command-line front end of the launcher.
#include <algorithm>
#include <cstdio>

#include "cmd/cli/command.h"
#include "platform/args.h"
#include "platform/console.h"
#include "selfupdate/selfupdate.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: hollowmarch-cli COMMAND [ARGS]\n\ncommands:\n");
  std::vector<const hm::cli::Command*> sorted;
  for (const auto& c : hm::cli::Commands()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const auto* c : sorted)
    std::fprintf(stderr, "  %-44s %s\n", c->usage.c_str(), c->summary.c_str());
  return hm::cli::kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // A process started to finish a self-update does only that.
  hm::selfupdate::FinishUpdateIfAsked(hm::platform::Args(argc, argv));
  // Output is the same bytes on every platform.
  hm::platform::UseBinaryStdio();
  std::vector<std::string> args = hm::platform::Args(argc, argv);
  if (args.size() < 2) return Usage();
  const hm::cli::Command* command = hm::cli::Find(args[1]);
  if (command == nullptr) {
    std::fprintf(stderr, "unknown command %s\n", args[1].c_str());
    return Usage();
  }
  return command->run(std::vector<std::string>(args.begin() + 2, args.end()));
}
