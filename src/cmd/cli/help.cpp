// The tool's help: the overview and each command's, on standard output,
// wrapped to the terminal's width.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/strings.h"
#include "base/wrap.h"
#include "cmd/cli/command.h"
#include "platform/console.h"

namespace hm::cli {
namespace {

// Narrower than this, wrapping would leave a word or two a line.
constexpr size_t kMinWidth = 40;

// A terminal of 25 columns is treated as 40, and one of 120 stays 120.
size_t lineWidth() {
  return std::max<size_t>(static_cast<size_t>(platform::TerminalColumns()), kMinWidth);
}

// Written by length and not as a format string, so a percent sign in a help text comes out as it
// is.
void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// "usage: hollowmarch-cli ..." with each form of the command ("skse find ... |
// skse install ...") on a line of its own.
std::string usageLines(const Command& command, size_t width) {
  // Splitting at " | skse " turns "skse find DIR | skse install ARCHIVE" into "skse find DIR" and
  // "install ARCHIVE", so the name is put back on every form but the first. A bar that is not
  // followed by the command's name does not split.
  std::string out;
  std::string_view prefix = "usage: hollowmarch-cli ";
  for (const std::string& form : Split(command.usage, " | " + command.name + " ")) {
    std::string line = out.empty() ? form : command.name + " " + form;
    // Continued lines start under the command's first argument, where that
    // leaves room.
    size_t under = prefix.size() + command.name.size() + 1;
    // The prefix has 23 characters, so for skse the indent would be 23 + 4 + 1 = 28. At width 80
    // that is within half the line and is used; at width 40 it exceeds 20 and 8 is taken instead.
    out += WrapText(line, width, prefix, under <= width / 2 ? under : 8);
    // As long as the first prefix, so that later forms line up under the first and the indent
    // stays the same.
    prefix = "       hollowmarch-cli ";
  }
  return out;
}

}  // namespace

// In these shared lines the flag's name has to come first, followed by a space or nothing, because
// FlagSet::Parse matches its bound names against that.
FlagHelp GameFlag() {
  return {"--game DIR",
          "the game folder (default: the one the launcher would find: HOLLOWMARCH_GAME_DIR, "
          "the remembered folder, the registry, Steam)"};
}
FlagHelp URLFlag() {
  return {"--url URL",
          "the manifest's address (default: the configured channel's, or the manifest-url "
          "setting)"};
}
FlagHelp RepairFlag() {
  return {"--repair", "hash every client file instead of trusting the installed-file table"};
}
FlagHelp LimitRateFlag() {
  return {"--limit-rate KIB",
          "cap all downloads of this run together at KIB KiB a second (or with K or M, "
          "like 2M; 0 for none; default: the download-limit setting)"};
}
FlagHelp JSONFlag() {
  return {"--json", "print machine-readable JSON instead of text"};
}

// The scan ends at "--", so in "hash -- --help" the last word remains an ordinary argument.
bool AsksForHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

void PrintOverview() {
  const size_t width = lineWidth();
  // Sorts pointers, since Commands() gives a constant reference to the registry. Its own order
  // follows the static initialisation of the source files and is not one to show to a user.
  std::vector<const Command*> sorted;
  for (const auto& c : Commands()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<WrapRow> commands;
  for (const Command* c : sorted) commands.push_back({c->name, c->summary});

  std::string out =
      "usage: hollowmarch-cli COMMAND [ARGS]\n       hollowmarch-cli help [COMMAND]\n\n";
  out += WrapParagraphs(
      "The Hollowmarch launcher at the command line: the launcher's own data folder, "
      "configuration and saved sign-in, without its window.",
      width);
  out += "\ncommands:\n" + WrapColumns(commands, width);
  out += "\nflags:\n" + WrapColumns({{"-h, --help", "print this help and exit"},
                                     {"--version", "print the launcher's version and exit"}},
                                    width);
  out += "\n" + WrapParagraphs(
                    "\"hollowmarch-cli help COMMAND\" or \"hollowmarch-cli COMMAND --help\" "
                    "tells a command's arguments and flags. --json gives machine output where a "
                    "command offers it. Exit status: 0 on success, 1 on failure (the error on "
                    "standard error), 2 on a usage error.",
                    width);
  print(out);
}

void PrintHelp(const Command& command) {
  const size_t width = lineWidth();
  std::string out = usageLines(command, width);
  // A command without a help text shows its summary instead, so this part is not left blank.
  out += "\n" + WrapParagraphs(command.help.empty() ? command.summary : command.help, width);
  std::vector<WrapRow> flags;
  for (const FlagHelp& f : command.flags) flags.push_back({f.flag, f.text});
  // Added here and not in each command's list, so that it also appears for a command that has no
  // flags of its own, such as version.
  flags.push_back({"-h, --help", "print this help and exit"});
  out += "\nflags:\n" + WrapColumns(flags, width);
  print(out);
}

}  // namespace hm::cli
