// hollowmarch-cli config path | show | set KEY VALUE | reset
#include <algorithm>
#include <cstdio>

#include "base/format.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "cmd/cli/command.h"
#include "config/config.h"
#include "manifest/channel.h"
#include "manifest/signature.h"
#include "manifest/url.h"

namespace hm::cli {
namespace {

// The name must match the registration at the end, since the result of Find is dereferenced
// without a test.
const Command& Self() {
  return *Find("config");
}

int Path() {
  auto dir = config::Dir();
  if (!dir) return Fail(dir.error());
  std::printf("%s\n", dir->c_str());
  return kExitOK;
}

int Show() {
  auto cfg = config::Load();
  if (!cfg) return Fail(cfg.error());
  // The configuration is encoded inside the callback, so what leaves Read is a finished text that
  // no longer refers to d.
  std::string text = (*cfg)->Read([](const config::Data& d) { return config::Encode(d); });
  // Written by length and exactly as encoded, with no line end added.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitOK;
}

// Only the two exact lower-case words count; True, yes or 1 is an error that names the key.
Result<bool> ParseBool(std::string_view key, std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return Errorf("%s takes true or false, not %q", key, value);
}

// Applies one setting; a bad value is an error for the player (exit 1).
Error Apply(config::Data& d, std::string_view key, const std::string& value) {
  // In every branch the value is checked before a field is assigned, so a refused value leaves d
  // as it was.
  if (key == "channel") {
    d.Channel = TRY(manifest::ReadChannel(value));
  } else if (key == "manifest-url") {
    std::string url(TrimSpace(value));
    // An empty address skips the check and is stored, which brings back the channel's own address.
    if (!url.empty()) TRY(manifest::CheckURL(url));
    d.Settings.ManifestURL = url;
  } else if (key == "manifest-key") {
    // The parsed keys serve only as a check; what is stored is the trimmed text itself.
    TRY(manifest::ParseReleaseKeys(value).err());
    d.Settings.ManifestKey = std::string(TrimSpace(value));
  } else if (key == "ignore-version") {
    d.Settings.IgnoreVersion = TRY(ParseBool(key, value));
  } else if (key == "remember-email") {
    d.Settings.RememberEmail = TRY(ParseBool(key, value));
    // Turning the setting off also forgets the address already stored; turning it on leaves that
    // field alone.
    if (!d.Settings.RememberEmail) d.Account.Email.clear();
  } else if (key == "game-path") {
    d.GamePath = value;
  } else if (key == "download-jobs") {
    // Text that is not a number is refused together with numbers out of range. 0 passes and is
    // stored as 0, which stands for the default.
    std::optional<int64_t> jobs = Atoi(value);
    if (!jobs || *jobs < 0 || *jobs > clientsync::kMaxJobs)
      return Errorf("download-jobs takes 1 to %d (0: the default, %d), not %q",
                    clientsync::kMaxJobs, clientsync::kDefaultJobs, value);
    d.Settings.DownloadJobs = *jobs;
  } else if (key == "download-limit") {
    d.Settings.DownloadLimit = TRY(config::ParseDownloadLimit(value));
  }
  // A key without a branch would arrive here with nothing changed and count as success, so Set has
  // to refuse unknown keys first.
  return Error();
}

int Set(const std::vector<std::string>& args) {
  if (args.size() != 2) return UsageError(Self(), "config set takes a key and a value");
  const std::string& key = args[0];
  // This list and the branches of Apply must name the same keys: one missing here can't be set,
  // and one missing there would be accepted without effect. The message below and the help text
  // repeat the names.
  const std::string_view keys[] = {"channel",        "manifest-url",   "manifest-key",
                                   "ignore-version", "remember-email", "game-path",
                                   "download-jobs",  "download-limit"};
  if (std::find(std::begin(keys), std::end(keys), key) == std::end(keys))
    return UsageError(Self(), Sprintf("unknown key %q (use channel, manifest-url, manifest-key, "
                                      "ignore-version, remember-email, game-path, "
                                      "download-jobs or download-limit)",
                                      key));
  // An error from Apply comes back through Modify and is reported as a failure, exit 1, while a
  // wrong key or count is a usage error.
  if (Error err = config::Modify([&](config::Data& d) { return Apply(d, key, args[1]); }))
    return Fail(err);
  return kExitOK;
}

int Reset() {
  if (Error err = config::Reset()) return Fail(err);
  return kExitOK;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError(Self(), "");
  const std::string& sub = args[0];
  // args is not empty here, so begin() + 1 is valid. For "set channel beta" rest holds channel and
  // beta.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // set is handled first because it is the one subcommand that takes arguments; the test after it
  // refuses them for the rest.
  if (sub == "set") return Set(rest);
  if (!rest.empty()) return UsageError(Self(), Sprintf("config %s takes no arguments", sub));
  if (sub == "path") return Path();
  if (sub == "show") return Show();
  if (sub == "reset") return Reset();
  return UsageError(Self(), Sprintf("unknown config command %q", sub));
}

// The range 1 to 64 for download-jobs is written out here, while Apply takes it from kMaxJobs, so
// the two have to be changed together.
const Registrar config({
    .name = "config",
    .usage = "config path | show | set KEY VALUE | reset",
    .summary = "show or change the launcher's configuration",
    .help = "\"config path\" prints the launcher's data folder, \"config show\" its "
            "configuration, \"config reset\" removes the configuration.\n\n\"config "
            "set KEY VALUE\" changes one setting, checked as the launcher reads "
            "it: channel (a release channel: letters, digits and '-'; stable or "
            "empty for the default), manifest-url (an https address, plain http "
            "only on this computer; empty for the channel's), manifest-key (the "
            "release key(s) of that server, ecdsa-p256:..., several separated by "
            "commas while keys change; empty for the launcher's own), ignore-version "
            "and remember-email (true or false), game-path (a folder), "
            "download-jobs (files downloaded at once, 1 to 64; 0 for the "
            "default), download-limit (all downloads together, in KiB a second, "
            "or with K or M, like 2M; 0 for none).",
    .run = Run,
});

}  // namespace
}  // namespace hm::cli
