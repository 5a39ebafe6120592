/*
 * Keeps the list of subcommands and parses their flags. Registrar objects fill the list during
 * static initialisation, and Find and Commands read it later. A handler binds its variables to a
 * FlagSet and calls Parse, which first compares the bound names with the command's help and then
 * walks the arguments, writing through the bound pointers. The private steps return an Error and
 * Parse prints it, so the handler only has to return its exit status.
 */
#include "cmd/cli/command.h"
#include "cmd/cli/terminal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/format.h"
#include "base/strings.h"

namespace hm::cli {
namespace {

// A function-local static is built at the first call, so it is ready whichever source file's
// Registrar runs first. Find and Commands point into this vector, and a later push_back could move
// its elements, so registration has to be over before anyone keeps such a pointer.
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

// Each binder sets one of the three pointers, and parse tells the flag's kind by the one that is
// not null. The variable must outlive Parse, and the value it already holds serves as the default.
FlagSet& FlagSet::String(std::string_view name, std::string* out) {
  flags_.push_back({std::string(name), out, nullptr, nullptr});
  return *this;
}
FlagSet& FlagSet::Bool(std::string_view name, bool* out) {
  flags_.push_back({std::string(name), nullptr, out, nullptr});
  return *this;
}
FlagSet& FlagSet::Int(std::string_view name, int64_t* out) {
  flags_.push_back({std::string(name), nullptr, nullptr, out});
  return *this;
}

// A flag bound without a help line is the command's own mistake: its help
// would not tell it.
Error FlagSet::undocumented(const Command& command) const {
  for (const auto& f : flags_) {
    // The space after the name matters: --jobs is told by "--jobs N", but not by "--jobsize N".
    bool told = std::any_of(command.flags.begin(), command.flags.end(), [&](const FlagHelp& h) {
      return h.flag == f.name || HasPrefix(h.flag, f.name + " ");
    });
    if (!told) return Errorf("internal: flag %s of %s has no help line", f.name, command.name);
  }
  return Error();
}

bool FlagSet::Parse(const Command& command, const std::vector<std::string>& args,
                    std::vector<std::string>& positional) {
  if (Error err = undocumented(command)) {
    Fail(err);
    return false;
  }
  if (Error err = parse(args, &positional)) {
    UsageError(command, err.message());
    return false;
  }
  return true;
}

// Stops at the first bad argument. Values before it have been stored by then, so the outputs count
// only when Parse gives true. A repeated flag overwrites its earlier value.
Error FlagSet::parse(const std::vector<std::string>& args, std::vector<std::string>* positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      positional->insert(positional->end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // A lone "-", "-h" or "-5" is therefore positional and not an unknown flag.
    if (arg.size() < 3 || arg.rfind("--", 0) != 0) {
      positional->push_back(arg);
      continue;
    }
    auto eq = arg.find('=');
    // Without "=" eq is npos and substr takes the whole argument; "--jobs=4" gives --jobs.
    std::string name = arg.substr(0, eq);
    const Flag* flag = nullptr;
    for (const auto& f : flags_) {
      if (f.name == name) flag = &f;
    }
    if (flag == nullptr) return Errorf("unknown flag %s", name);
    std::string value;
    // A boolean does not consume the next argument: in "--json out" the word out stays positional,
    // and false has to be written "--json=false".
    if (flag->boolean != nullptr) {
      if (eq == std::string::npos) {
        *flag->boolean = true;
        continue;
      }
      value = arg.substr(eq + 1);
      if (value != "true" && value != "false") return Errorf("flag %s takes true or false", name);
      *flag->boolean = value == "true";
      continue;
    }
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument even if it starts with a dash, so "--jobs -1" gets as far as the
      // command's own range test. Advancing i keeps the value from being read again as an
      // argument.
      value = args[++i];
    } else {
      return Errorf("flag %s needs a value", name);
    }
    if (flag->str != nullptr) {
      *flag->str = value;
    } else {
      int64_t v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // The whole text must be used up: "8x" fails although 8 was read. Empty text and numbers
      // beyond 64 bits fail through ec.
      if (ec != std::errc() || end != value.data() + value.size())
        return Errorf("flag %s takes a whole number, not %q", name, value);
      *flag->integer = v;
    }
  }
  return Error();
}

Registrar::Registrar(Command command) {
  Registry().push_back(std::move(command));
}

int Fail(const Error& err) {
  std::fprintf(stderr, "%s\n", Printable(err.message()).c_str());
  return kExitFailure;
}

int UsageError(const Command& command, std::string_view why) {
  // A string_view need not end in a null character, so its length is passed along.
  if (!why.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(why.size()), why.data());
  std::fprintf(stderr, "usage: hollowmarch-cli %s\n\"hollowmarch-cli help %s\" tells more.\n",
               command.usage.c_str(), command.name.c_str());
  return kExitUsage;
}

const Command* Find(std::string_view name) {
  for (const auto& c : Registry()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

const std::vector<Command>& Commands() {
  return Registry();
}

}  // namespace hm::cli
