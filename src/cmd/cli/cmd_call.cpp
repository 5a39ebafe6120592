// hollowmarch-cli call: one bound operation of the launcher, run by the same
// application object, start-up and shutdown as the window, without a window.
#include <cstdio>

#include "app/bridge.h"
#include "base/json.h"
#include "cmd/cli/app_host.h"
#include "cmd/cli/command.h"

namespace hm::cli {
namespace {

// A bare word is a string; anything else is read as the JSON value it spells.
json::Value argumentOf(const std::string& arg) {
  auto v = json::Parse(arg);
  return v ? *v : json::Value(arg);
}

int runCall(const std::vector<std::string>& args) {
  const Command& self = *Find("call");
  bool events = false;
  std::vector<std::string> pos;
  if (!FlagSet().Bool("--events", &events).Parse(self, args, pos)) return kExitUsage;
  if (pos.empty()) return UsageError(self, "name an operation");
  json::Value callArgs = json::Value::array();
  for (size_t i = 1; i < pos.size(); ++i) callArgs.push_back(argumentOf(pos[i]));

  Result<std::string> result = std::string();
  {
    HostedApp host(events);
    result = host.bridge().Call(pos[0], callArgs);
  }
  if (!result) {
    if (Is(result.error(), app::ErrUnknownOperation))
      return UsageError(self, result.error().message());
    return Fail(result.error());
  }
  std::printf("%s\n", json::Indented(*result).c_str());
  auto parsed = json::Parse(*result);
  bool failed = parsed && parsed->is_object() && !parsed->value("error", "").empty();
  return failed ? kExitFailure : kExitOK;
}

const Registrar call({
    .name = "call",
    .usage = "call [--events] OPERATION [ARG...]",
    .summary = "run one of the launcher's operations and print its result (each ARG is a JSON "
               "value; a bare word is a string)",
    .help = "Runs one of the launcher's own operations (the ones the page "
            "calls, such as GetState, Login EMAIL PASSWORD, SelectCharacter "
            "123456789 or Play) with the launcher's start-up and shutdown, and "
            "prints its result as indented JSON. Each ARG is a JSON value; a "
            "bare word is a string. A result that carries a fault exits with 1.",
    .flags =
        {
            {"--events", "also print each event the launcher emits, as \"name payload\" lines"},
        },
    .run = runCall,
});

}  // namespace
}  // namespace hm::cli
