// ping: asks a game server's status responder once.
#include <charconv>
#include <cstdio>

#include "base/json_writer.h"
#include "cmd/cli/command.h"
#include "cmd/cli/terminal.h"
#include "netstat/ping.h"

namespace hm::cli {
namespace {

// Asks one server for its status and prints the answer as text or JSON. The arguments are checked
// in full before anything is sent. The result carries an answer or an error text, and r.OK tells
// which one holds.
int RunPing(const std::vector<std::string>& args) {
  const Command& self = *Find("ping");
  int64_t timeoutMs = 3000;
  bool asJSON = false;
  std::vector<std::string> positional;
  if (!FlagSet()
           .Int("--timeout-ms", &timeoutMs)
           .Bool("--json", &asJSON)
           .Parse(self, args, positional))
    return kExitUsage;
  if (positional.size() != 2) return UsageError(self, "ping needs HOST and PORT");
  int port = 0;
  const std::string& p = positional[1];
  // from_chars stops at the first character that is not a digit and still reports success, so end
  // must also reach the end of the text: "80x" parses as 80 but leaves one character over and is
  // refused. Empty text and a number too big for int set ec.
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (ec != std::errc() || end != p.data() + p.size() || port < 1 || port > 65535)
    return UsageError(self, "PORT must be a number from 1 to 65535");

  netstat::PingResult r =
      netstat::Ping(Background(), positional[0], port, std::chrono::milliseconds(timeoutMs));
  if (asJSON) {
    json::Writer w;
    w.BeginObject()
        .Field("ok", r.OK)
        .Field("pingMs", r.PingMS)
        .Field("err", r.Err)
        .Field("players", r.Players)
        .Field("maxPlayers", r.MaxPlayers)
        .Field("name", r.Name)
        .EndObject();
    std::printf("%s\n", w.str().c_str());
  } else if (r.OK) {
    std::printf("online: %s, %d/%d players, %lld ms\n", Printable(r.Name).c_str(), r.Players,
                r.MaxPlayers, static_cast<long long>(r.PingMS));
  }
  // Runs after the JSON output too: a failed ping then gives the object on stdout, the error on
  // stderr and kExitFailure.
  if (!r.OK) {
    std::fprintf(stderr, "%s\n", Printable(r.Err).c_str());
    return kExitFailure;
  }
  return kExitOK;
}

const Registrar ping({
    .name = "ping",
    .usage = "ping HOST PORT [--timeout-ms N] [--json]",
    .summary = "ask a game server for its status (players, name, round trip)",
    .help = "Asks a game server's status responder (UDP) once for its name, "
            "players and round trip.",
    .flags =
        {
            {"--timeout-ms N", "how long to wait for the answer, in milliseconds (default 3000)"},
            JSONFlag(),
        },
    .run = RunPing,
});

}  // namespace
}  // namespace hm::cli
