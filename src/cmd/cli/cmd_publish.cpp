// hollowmarch-cli publish CLIENT_DIR OUT_DIR --config RELEASE.json [--json]:
// writes a client release as plain files for a static web host.
// hollowmarch-cli publish --check URL [--parallel N] [--json]: verifies that the
// host serves every file of a published manifest with its size and digest.
#include <cstdio>

#include "base/format.h"
#include "base/json_writer.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "fetch/fetch.h"
#include "publish/check.h"
#include "publish/publish.h"

namespace hm::cli {
namespace {

int publishRelease(const std::string& clientDir, const std::string& outDir,
                   const std::string& configPath, bool asJSON) {
  auto bytes = ReadFile(PathFromUtf8(configPath));
  if (!bytes) return Fail(bytes.error());
  auto release = publish::ReadRelease(*bytes);
  if (!release) return Fail(Errorf("%s: %w", configPath, release.error()));
  std::vector<std::string> warnings = publish::Warnings(*release);
  for (const auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  auto rep = TerminalReporter();
  auto sum = publish::Publish(Background(), PathFromUtf8(clientDir), PathFromUtf8(outDir), *release,
                              rep.get());
  EndTerminalLine(rep.get());
  if (!sum) return Fail(sum.error());
  std::string manifest = PathToUtf8(sum->manifest);
  if (asJSON) {
    json::Writer w({.indent = true});
    w.BeginObject().Field("manifest", manifest).Field("clientVersion", release->clientVersion);
    w.Field("files", sum->files).Field("bytes", sum->bytes);
    w.Field("newFiles", sum->newFiles).Field("newBytes", sum->newBytes);
    w.FieldOmitEmpty("warnings", warnings).EndObject();
    std::printf("%s\n", w.str().c_str());
  } else {
    std::printf("published client %s: %d file(s), %s; %d new file(s), %s new\n%s\n",
                Printable(release->clientVersion).c_str(), sum->files, ByteSize(sum->bytes).c_str(),
                sum->newFiles, ByteSize(sum->newBytes).c_str(), Printable(manifest).c_str());
  }
  return kExitOK;
}

int checkRelease(const std::string& url, int parallel, bool asJSON) {
  fetch::SetUserAgent(UserAgent());
  auto rep = TerminalReporter();
  auto report = publish::Check(Background(), url, parallel, rep.get());
  EndTerminalLine(rep.get());
  if (!report) return Fail(report.error());
  if (asJSON) {
    json::Writer w({.indent = true});
    w.BeginObject().Field("url", url).Field("clientVersion", report->clientVersion);
    w.Field("files", report->files).Field("bytes", report->bytes).Key("bad").BeginArray();
    for (const auto& b : report->bad)
      w.BeginObject().Field("path", b.path).Field("error", b.err.message()).EndObject();
    w.EndArray().EndObject();
    std::printf("%s\n", w.str().c_str());
  }
  for (const auto& b : report->bad)
    std::fprintf(stderr, "%s\n", Printable(b.err.message()).c_str());
  if (!report->bad.empty())
    return Fail(
        Errorf("%d of %d file(s) are not served as published", report->bad.size(), report->files));
  if (!asJSON)
    std::printf("client %s: all %d file(s), %s, served as published\n",
                Printable(report->clientVersion).c_str(), report->files,
                ByteSize(report->bytes).c_str());
  return kExitOK;
}

int run(const std::vector<std::string>& args) {
  const Command& self = *Find("publish");
  std::string config, checkURL;
  int64_t parallel = publish::kDefaultParallel;
  bool asJSON = false;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--config", &config)
           .String("--check", &checkURL)
           .Int("--parallel", &parallel)
           .Bool("--json", &asJSON)
           .Parse(self, args, rest))
    return kExitUsage;
  if (parallel < 1 || parallel > publish::kMaxParallel)
    return UsageError(self, Sprintf("--parallel must be 1 to %d", publish::kMaxParallel));
  if (!checkURL.empty()) {
    if (!rest.empty() || !config.empty())
      return UsageError(self, "publish --check takes only a URL");
    return checkRelease(checkURL, static_cast<int>(parallel), asJSON);
  }
  if (rest.size() != 2 || config.empty())
    return UsageError(self, "publish needs CLIENT_DIR, OUT_DIR and --config RELEASE.json");
  return publishRelease(rest[0], rest[1], config, asJSON);
}

const Registrar publishCmd({
    .name = "publish",
    .usage = "publish CLIENT_DIR OUT_DIR --config RELEASE.json [--json] | "
             "publish --check URL [--parallel N] [--json]",
    .summary = "publish a client release for a static web host, or check a published one",
    .help = "For server operators. \"publish CLIENT_DIR OUT_DIR --config "
            "RELEASE.json\" writes the client files of CLIENT_DIR under their "
            "SHA-256 into OUT_DIR/files/ and then, last and atomically, the "
            "manifest, for any static web host. Everything is checked against "
            "the launcher's manifest rules before the first write; files "
            "already stored are not copied again and nothing is "
            "deleted.\n\n\"publish --check URL\" checks a published manifest as "
            "players will see it: every file must be served byte for byte; exit "
            "status 1 names each one that is not.",
    .flags =
        {
            {"--config RELEASE.json",
             "the release description: every manifest field but files, schema "
             "and generatedAt"},
            {"--check URL", "check the release published at URL instead"},
            {"--parallel N", "requests at a time for --check (default 8)"},
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
