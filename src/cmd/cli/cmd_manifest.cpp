// hollowmarch-cli manifest [--url URL] [--json]: fetch and validate the
// effective manifest (or URL) and summarise it.
#include <cstdio>

#include "base/format.h"
#include "base/json_writer.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "config/config.h"
#include "fetch/fetch.h"
#include "launch/trust.h"
#include "manifest/manifest.h"
#include "manifest/url.h"

namespace hm::cli {
namespace {

// Fetches a release manifest and prints it as a JSON object or a short text summary. The config
// supplies the release keys and, when no --url is given, the address; launch::FetchRelease does
// the fetch and its checks. Output starts only after that call has succeeded, so a failure leaves
// no partial summary on stdout.
std::string effectiveURL(const config::Config& cfg) {
  return cfg.Read([](const config::Data& d) {
    return manifest::EffectiveURL(manifest::kDefaultURL, d.Channel, d.Settings.ManifestURL);
  });
}

// Writes a summary, so files is the number of entries and not the list. Each nested BeginObject
// follows a Key and needs its own EndObject before the next outer field is written.
void printJSON(const manifest::Manifest& m) {
  json::Writer w({.indent = true});
  w.BeginObject();
  w.Field("schema", m.schema);
  w.Field("clientVersion", m.clientVersion);
  w.Field("files", static_cast<int64_t>(m.files.size()));
  w.Field("totalBytes", m.TotalBytes());
  w.Key("server");
  w.BeginObject();
  w.Field("name", m.server.name);
  w.Field("host", m.server.host);
  w.Field("ip", m.server.ip);
  w.Field("port", m.server.port);
  w.EndObject();
  w.Key("launcher");
  w.BeginObject();
  w.Field("version", m.launcher.version);
  w.Field("url", m.launcher.url);
  w.Field("sha256", m.launcher.sha256);
  w.EndObject();
  w.Field("accountsEnabled", m.AccountsEnabled());
  w.EndObject();
  std::printf("%s\n", w.str().c_str());
}

int run(const std::vector<std::string>& args) {
  std::string url;
  bool asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet().String("--url", &url).Bool("--json", &asJSON).Parse(*Find("manifest"), args, rest))
    return kExitUsage;
  if (!rest.empty()) return UsageError(*Find("manifest"), "manifest takes no arguments");
  auto loaded = config::Load();
  // When the config cannot be loaded, a default one takes its place and the command goes on.
  auto cfg = loaded ? *loaded : std::make_shared<config::Config>();
  // Must run before url gets its default below: ReleaseKeysOf sees the address as typed, empty
  // when --url was not given, and can tell the two cases apart.
  std::string keys =
      cfg->Read([&](const config::Data& d) { return launch::ReleaseKeysOf(d, url); });
  if (url.empty()) url = effectiveURL(*cfg);
  fetch::SetUserAgent(UserAgent());
  auto got = launch::FetchRelease(Background(), *cfg, url, keys);
  if (!got) return Fail(got.error());
  const manifest::Manifest& m = *got;
  if (asJSON) {
    printJSON(m);
    return kExitOK;
  }
  // The IP address stands in only when the manifest gives no host name.
  std::string server = m.server.host.empty() ? m.server.ip : m.server.host;
  // Text from the manifest passes through Printable before it reaches the terminal; in JSON mode
  // the strings are left to the writer.
  std::printf("manifest %s\nclient version %s, %zu files, %s\nserver %s (%s:%d)\n",
              Printable(url).c_str(), Printable(m.clientVersion).c_str(), m.files.size(),
              ByteSize(m.TotalBytes()).c_str(), Printable(m.server.name).c_str(),
              Printable(server).c_str(), m.server.port);
  return kExitOK;
}

const Registrar manifestCmd({
    .name = "manifest",
    .usage = "manifest [--url URL] [--json]",
    .summary = "fetch and validate the manifest",
    .help = "Fetches and checks the manifest the launcher would read, and "
            "summarises it.",
    .flags =
        {
            URLFlag(),
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
