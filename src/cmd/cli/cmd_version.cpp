/*
 * Registers the version command, whose handler prints kVersion on a line of its own and answers
 * any argument with a usage error.
 */
#include <cstdio>

#include "cmd/cli/command.h"
#include "cmd/cli/common.h"

namespace hm::cli {
namespace {

const Registrar version({
    .name = "version",
    .usage = "version",
    .summary = "print the launcher's version",
    .help = "Prints the launcher's version.",
    .run =
        [](const std::vector<std::string>& args) {
          if (!args.empty()) return UsageError(*Find("version"), "version takes no arguments");
          std::printf("%s\n", kVersion);
          return kExitOK;
        },
});

}  // namespace
}  // namespace hm::cli
