// hollowmarch-cli: one subcommand per capability. Each subcommand lives in its
// own file and registers itself with a static Registrar, so adding one touches
// no other file. Exit status: 0 success, 1 failure (the error's text on standard
// error), 2 usage error (a short usage text on standard error). "--help",
// "-h" and "help COMMAND" print a command's help on standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace hm::cli {

inline constexpr int kExitOK = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command;

// Flags of one subcommand: "--name VALUE", "--name=VALUE" and bare booleans.
// Everything else is positional. A subcommand starts with
//   std::vector<std::string> rest;
//   if (!FlagSet().Bool("--json", &asJSON).Parse(self, args, rest)) return kExitUsage;
class FlagSet {
 public:
  FlagSet& String(std::string_view name, std::string* out);
  FlagSet& Bool(std::string_view name, bool* out);
  FlagSet& Int(std::string_view name, int64_t* out);
  // Parses args for command; positional arguments are collected in order. A
  // bad flag is reported with the command's usage (UsageError) and gives false.
  bool Parse(const Command& command, const std::vector<std::string>& args,
             std::vector<std::string>& positional);

 private:
  Error undocumented(const Command& command) const;
  Error parse(const std::vector<std::string>& args, std::vector<std::string>* positional);

  struct Flag {
    std::string name;
    std::string* str = nullptr;
    bool* boolean = nullptr;
    int64_t* integer = nullptr;
  };
  std::vector<Flag> flags_;
};

// One line of a command's help: the flag as typed ("--jobs N") and what it
// does.
struct FlagHelp {
  std::string flag;
  std::string text;
};

// The flags several commands share.
FlagHelp GameFlag();       // --game DIR
FlagHelp URLFlag();        // --url URL
FlagHelp RepairFlag();     // --repair
FlagHelp JSONFlag();       // --json
FlagHelp LimitRateFlag();  // --limit-rate KIB

struct Command {
  std::string name;
  std::string usage;  // e.g. "hash FILE..."; shown on a usage error
  std::string summary;
  // What the command does and what its arguments are, for its help; blank
  // lines separate paragraphs.
  std::string help;
  // Every flag the command takes; its FlagSet refuses to bind another.
  std::vector<FlagHelp> flags;
  // Receives the arguments after the subcommand's name; returns the exit status.
  std::function<int(const std::vector<std::string>& args)> run;
};

struct Registrar {
  explicit Registrar(Command command);
};

// Helpers for subcommands.
int Fail(const Error& err);                                    // prints err's text, returns 1
int UsageError(const Command& command, std::string_view why);  // returns 2
const Command* Find(std::string_view name);
const std::vector<Command>& Commands();

// "--help" or "-h" before a "--" among args.
bool AsksForHelp(const std::vector<std::string>& args);
// The overview (usage, commands, the tool's own flags) and a command's help,
// on standard output, wrapped to the terminal's width.
void PrintOverview();
void PrintHelp(const Command& command);

}  // namespace hm::cli
