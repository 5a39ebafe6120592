// hollowmarch-cli: the command-line front end of the launcher.
#include <cstdio>

#include "base/version.h"
#include "cmd/cli/command.h"
#include "platform/args.h"
#include "platform/console.h"
#include "selfupdate/selfupdate.h"

namespace {

using namespace hm::cli;

int Usage() {
  std::fprintf(stderr,
               "usage: hollowmarch-cli COMMAND [ARGS]\n"
               "\"hollowmarch-cli --help\" lists the commands.\n");
  return kExitUsage;
}

// help, help COMMAND
int Help(const std::vector<std::string>& args) {
  if (args.empty()) {
    PrintOverview();
    return kExitOK;
  }
  // Null covers two cases, an unknown name and more than one argument, and the message below tells
  // them apart by the count: "help a b" gives "help takes one command".
  const Command* command = args.size() == 1 ? Find(args[0]) : nullptr;
  if (command == nullptr) {
    std::fprintf(
        stderr, "%s\n",
        args.size() == 1 ? ("unknown command " + args[0]).c_str() : "help takes one command");
    return Usage();
  }
  PrintHelp(*command);
  return kExitOK;
}

}  // namespace

int main(int argc, char** argv) {
  // A process started to finish a self-update does only that.
  hm::selfupdate::FinishUpdateIfAsked(hm::platform::Args(argc, argv));
  // Output is the same bytes on every platform.
  hm::platform::UseBinaryStdio();
  std::vector<std::string> args = hm::platform::Args(argc, argv);
  // args[0] is the program itself, so a bare call has size 1; past this check args[1] exists and
  // begin() + 2 is at most end().
  if (args.size() < 2) return Usage();
  const std::string& name = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (name == "help") return Help(rest);
  // An empty list makes Help print the overview, so words after --help are ignored here, unlike
  // after help.
  if (name == "--help" || name == "-h") return Help({});
  if (name == "--version") {
    std::printf("%s\n", hm::kVersion);
    return kExitOK;
  }
  const Command* command = Find(name);
  if (command == nullptr) {
    std::fprintf(stderr, "unknown command %s\n", name.c_str());
    return Usage();
  }
  // Checked before run, so a request for help never starts the command's work.
  if (AsksForHelp(rest)) {
    PrintHelp(*command);
    return kExitOK;
  }
  return command->run(rest);
}
