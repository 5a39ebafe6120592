// hollowmarch-cli publish CLIENT_DIR OUT_DIR --config RELEASE.json [--json]:
// writes a client release as plain files for a static web host.
// hollowmarch-cli publish --check URL [--key KEY] [--parallel N] [--json]:
// verifies that the host serves every file of a published manifest with its
// size and digest (and, given the release key, the manifest's signature).
// hollowmarch-cli publish keygen KEYFILE | pubkey KEYFILE | sign KEYFILE FILE:
// the operator's release signing key.
#include <cstdio>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/timeutil.h"
#include "cmd/cli/command.h"
#include "cmd/cli/common.h"
#include "cmd/cli/terminal.h"
#include "fetch/fetch.h"
#include "manifest/signature.h"
#include "publish/check.h"
#include "publish/publish.h"

namespace hm::cli {
namespace {

// An empty signKey publishes without a signature, and validDays 0 leaves the expiry of the release
// description alone. run also hands asJSON to the --check form, since --json is shared by both.
struct PublishFlags {
  std::string config, signKey;
  int64_t validDays = 0;
  bool asJSON = false;
};

// Works in stages that each end the command on failure: read and parse the description, print its
// warnings, override the expiry, load the key, and only then call publish::Publish. A bad
// description or an unreadable key file is therefore reported before publishing starts.
int publishRelease(const std::string& clientDir, const std::string& outDir,
                   const PublishFlags& flags) {
  auto bytes = ReadFile(PathFromUtf8(flags.config));
  if (!bytes) return Fail(bytes.error());
  auto release = publish::ReadRelease(*bytes);
  // ReadRelease gets only the bytes, so the file's name is put before its error here.
  if (!release) return Fail(Errorf("%s: %w", flags.config, release.error()));
  // Warnings do not stop the release. They go to standard error even with --json, which keeps
  // standard output a single JSON object; that object repeats them.
  std::vector<std::string> warnings = publish::Warnings(*release);
  for (const auto& w : warnings) std::fprintf(stderr, "warning: %s\n", w.c_str());
  // Counts days of 24 hours from now, so --valid-days 30 means now plus 720 hours, and replaces
  // any expires value from the description. It has to happen before Publish is handed the release.
  if (flags.validDays > 0)
    release->expires =
        RFC3339Local(std::chrono::system_clock::now() + std::chrono::hours(24) * flags.validDays);
  std::string pem;
  // pem stays empty without --sign. Publish receives it either way, and the output below names a
  // signature file only when pem holds something.
  if (!flags.signKey.empty()) {
    auto key = ReadFile(PathFromUtf8(flags.signKey));
    if (!key) return Fail(Errorf("signing key: %w", key.error()));
    pem = std::move(*key);
  }
  bool asJSON = flags.asJSON;
  auto rep = TerminalReporter();
  auto sum = publish::Publish(Background(), PathFromUtf8(clientDir), PathFromUtf8(outDir), *release,
                              rep.get(), pem);
  // Done before the error test, so that a failure message as well as the summary starts on a line
  // of its own after the progress display.
  EndTerminalLine(rep.get());
  if (!sum) return Fail(sum.error());
  std::string manifest = PathToUtf8(sum->manifest);
  if (asJSON) {
    json::Writer w({.indent = true});
    w.BeginObject().Field("manifest", manifest).Field("clientVersion", release->clientVersion);
    w.Field("files", sum->files).Field("bytes", sum->bytes);
    w.Field("newFiles", sum->newFiles).Field("newBytes", sum->newBytes);
    // Left out when no key was loaded, so a reader of the JSON must not expect the field in every
    // result.
    if (!pem.empty()) w.Field("signature", PathToUtf8(publish::SignaturePath(sum->manifest)));
    w.FieldOmitEmpty("warnings", warnings).EndObject();
    std::printf("%s\n", w.str().c_str());
  } else {
    std::printf("published client %s: %d file(s), %s; %d new file(s), %s new\n%s\n",
                Printable(release->clientVersion).c_str(), sum->files, ByteSize(sum->bytes).c_str(),
                sum->newFiles, ByteSize(sum->newBytes).c_str(), Printable(manifest).c_str());
    if (!pem.empty())
      std::printf("%s\n", Printable(PathToUtf8(publish::SignaturePath(sum->manifest))).c_str());
  }
  return kExitOK;
}

// Tells two kinds of failure apart. An unusable key or a Check without a report ends the command
// at once, while files served wrongly are collected in report->bad, listed one by one and only
// then turned into exit status 1.
int checkRelease(const std::string& url, const std::string& keyText, int parallel, bool asJSON) {
  manifest::Trust trust;
  // Parsed before the first request, so a malformed key fails without any network traffic.
  auto keys = manifest::ParseReleaseKeys(keyText);
  if (!keys) return Fail(keys.error());
  trust.Keys = std::move(*keys);
  // Whole seconds by integer division: 1700000000999 ms becomes 1700000000, with 0 for the
  // remainder.
  trust.Now = UnixTime{NowUnixMilli() / 1000, 0};
  // Has to come before Check, so that requests made through fetch name this tool.
  fetch::SetUserAgent(UserAgent());
  auto rep = TerminalReporter();
  auto report = publish::Check(Background(), url, parallel, rep.get(), trust);
  EndTerminalLine(rep.get());
  if (!report) return Fail(report.error());
  // Printed before the verdict, so a script gets the complete report even when the exit status is
  // 1. With no bad files the array is still there, empty.
  if (asJSON) {
    json::Writer w({.indent = true});
    w.BeginObject().Field("url", url).Field("clientVersion", report->clientVersion);
    w.Field("files", report->files).Field("bytes", report->bytes).Key("bad").BeginArray();
    for (const auto& b : report->bad)
      w.BeginObject().Field("path", b.path).Field("error", b.err.message()).EndObject();
    w.EndArray().EndObject();
    std::printf("%s\n", w.str().c_str());
  }
  // Runs in both modes. With --json the bad files thus appear twice, in the object and as text on
  // standard error.
  for (const auto& b : report->bad)
    std::fprintf(stderr, "%s\n", Printable(b.err.message()).c_str());
  // A single bad file is enough for status 1. With 2 bad of 340 the closing line reads "2 of 340
  // file(s) are not served as published".
  if (!report->bad.empty())
    return Fail(
        Errorf("%d of %d file(s) are not served as published", report->bad.size(), report->files));
  // Reached only when no file is bad. The signature is mentioned only if trust.Signed() holds, so
  // a check without a key does not claim one.
  if (!asJSON)
    std::printf("client %s: all %d file(s), %s, served as published%s\n",
                Printable(report->clientVersion).c_str(), report->files,
                ByteSize(report->bytes).c_str(), trust.Signed() ? "; signature verified" : "");
  return kExitOK;
}

// keygen KEYFILE, pubkey KEYFILE, sign KEYFILE FILE.
int keyCommand(const Command& self, const std::vector<std::string>& rest) {
  // Needs a non-empty rest that starts with one of the three verbs; run makes sure of that by
  // asking isKeyCommand first.
  const std::string& verb = rest[0];
  if (verb == "sign") {
    // The verb counts too: sign, KEYFILE and FILE make 3.
    if (rest.size() != 3) return UsageError(self, "publish sign needs KEYFILE and FILE");
    auto out = publish::SignFile(PathFromUtf8(rest[1]), PathFromUtf8(rest[2]));
    if (!out) return Fail(out.error());
    std::printf("%s\n", Printable(PathToUtf8(*out)).c_str());
    return kExitOK;
  }
  if (rest.size() != 2) return UsageError(self, Sprintf("publish %s needs KEYFILE", verb));
  // Everything but keygen ends up in PublicKeyOf, so a verb added to isKeyCommand needs a branch
  // of its own before this point. Both calls give the public key's text, which is why they share
  // the printing below.
  auto key = verb == "keygen" ? publish::Keygen(PathFromUtf8(rest[1]))
                              : publish::PublicKeyOf(PathFromUtf8(rest[1]));
  if (!key) return Fail(key.error());
  std::printf("%s\n", key->c_str());
  return kExitOK;
}

// Looks at the first word only and leaves the number of arguments to keyCommand, so "publish
// keygen" without a file gets the message about KEYFILE.
bool isKeyCommand(const std::vector<std::string>& rest) {
  return !rest.empty() && (rest[0] == "keygen" || rest[0] == "pubkey" || rest[0] == "sign");
}

// Serves all forms with one flag set and tells them apart after parsing, in this order: --check, a
// key verb, publishing. The number ranges are tested before that choice, so a bad --parallel is
// refused even when publishing.
int run(const std::vector<std::string>& args) {
  const Command& self = *Find("publish");
  PublishFlags flags;
  std::string checkURL, keyText;
  int64_t parallel = publish::kDefaultParallel;
  std::vector<std::string> rest;
  if (!FlagSet()
           .String("--config", &flags.config)
           .String("--sign", &flags.signKey)
           .Int("--valid-days", &flags.validDays)
           .String("--check", &checkURL)
           .String("--key", &keyText)
           .Int("--parallel", &parallel)
           .Bool("--json", &flags.asJSON)
           .Parse(self, args, rest))
    return kExitUsage;
  // Tested as a 64-bit value, before the cast to int below, so a huge number cannot be cut down
  // into the allowed range.
  if (parallel < 1 || parallel > publish::kMaxParallel)
    return UsageError(self, Sprintf("--parallel must be 1 to %d", publish::kMaxParallel));
  // 0 is also the value when the flag is left out, so it passes here and publishRelease then keeps
  // the description's expiry.
  if (flags.validDays < 0 || flags.validDays > 3650)
    return UsageError(self, "--valid-days must be 1 to 3650");
  if (!checkURL.empty()) {
    // Folders or --config beside --check mix two forms, and are refused rather than silently
    // ignored.
    if (!rest.empty() || !flags.config.empty())
      return UsageError(self, "publish --check takes only a URL");
    return checkRelease(checkURL, keyText, static_cast<int>(parallel), flags.asJSON);
  }
  // A verb counts only without --config. "publish sign out --config r.json" therefore publishes a
  // client folder that is called sign.
  if (flags.config.empty() && isKeyCommand(rest)) return keyCommand(self, rest);
  if (rest.size() != 2 || flags.config.empty())
    return UsageError(self, "publish needs CLIENT_DIR, OUT_DIR and --config RELEASE.json");
  return publishRelease(rest[0], rest[1], flags);
}

// Registered during static initialisation. Every flag bound in run needs a line in .flags whose
// text up to the first space is the bound name, or FlagSet::Parse refuses to run the command. The
// default of 8 for --parallel is plain text here, while run takes it from
// publish::kDefaultParallel, so the two have to be changed together.
const Registrar publishCmd({
    .name = "publish",
    .usage = "publish CLIENT_DIR OUT_DIR --config RELEASE.json [--sign KEYFILE] [--valid-days N] "
             "[--json] | publish --check URL [--key KEY] [--parallel N] [--json] | "
             "publish keygen KEYFILE | publish pubkey KEYFILE | publish sign KEYFILE FILE",
    .summary = "publish a client release for a static web host, or check a published one",
    .help = "For server operators. \"publish CLIENT_DIR OUT_DIR --config "
            "RELEASE.json\" writes the client files of CLIENT_DIR under their "
            "SHA-256 into OUT_DIR/files/ and then, last and atomically, the "
            "manifest, for any static web host. Everything is checked against "
            "the launcher's manifest rules before the first write; files "
            "already stored are not copied again and nothing is "
            "deleted.\n\n\"publish --check URL\" checks a published manifest as "
            "players will see it: every file must be served byte for byte; exit "
            "status 1 names each one that is not.\n\n\"publish keygen KEYFILE\" "
            "makes a release signing key (ECDSA P-256, PKCS#8 PEM, never over an "
            "existing file) and prints its public key, ecdsa-p256:..., for the "
            "launcher's HM_RELEASE_KEY build option or manifest-key setting; "
            "\"publish pubkey KEYFILE\" prints it again. \"publish sign KEYFILE "
            "FILE\" writes FILE.sig, the signature of FILE as it stands.",
    .flags =
        {
            {"--config RELEASE.json",
             "the release description: every manifest field but files, schema "
             "and generatedAt"},
            {"--sign KEYFILE",
             "write manifest.json.sig, the manifest's signature by this key, just "
             "before the manifest"},
            {"--valid-days N", "the signed release expires after N days"},
            {"--check URL", "check the release published at URL instead"},
            {"--key KEY", "with --check: the signature must hold for this public key"},
            {"--parallel N", "requests at a time for --check (default 8)"},
            JSONFlag(),
        },
    .run = run,
});

}  // namespace
}  // namespace hm::cli
