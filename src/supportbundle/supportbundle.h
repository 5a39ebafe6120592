// The support bundle: one zip a player hands to the server's support people,
// holding what they need to help (the log, the settings, the last checks, the
// game's and SKSE's versions, the plugin names, the system) and nothing that
// says who the player is: no e-mail, display name or token, and the user's
// name cut out of every path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/archive.h"

namespace hm::config {
class Config;
struct Data;
class TokenStore;
}  // namespace hm::config

namespace hm::supportbundle {

inline constexpr std::string_view kUserPlaceholder = "<user>";
inline constexpr std::string_view kSecretPlaceholder = "<redacted>";

// Cuts the user's names and the account's secrets out of text: a name that
// follows a path separator goes whatever its case ("C:\Users\<user>",
// "/home/<user>"), elsewhere only as a whole word in its own case; a secret
// goes wherever it stands, also in its JSON-escaped form.
class Redactor {
 public:
  Redactor(std::vector<std::string> userNames, std::vector<std::string> secrets);
  std::string operator()(std::string_view text) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> secrets_;
};

// The names the user goes by here: the account's login name and the last
// part of the home folder.
std::vector<std::string> UserNames();
// What would identify the account: the e-mail and display name kept in the
// configuration, and the saved sign-in's token (tokens may be null).
std::vector<std::string> AccountSecrets(const config::Data& d, config::TokenStore* tokens);

struct Inputs {
  std::string dataDir;        // holds config.json
  std::string logPath;        // launcher.log; "" when unknown
  std::string gameDir;        // "" when unknown
  std::string preflightJSON;  // the last preflight and client plan; "" when none
  std::string launcherVersion;
  int64_t unixTime = 0;  // the bundle's time stamp
  // The configuration whose last release and installed table the client
  // check reads; null leaves the check out.
  std::shared_ptr<config::Config> cfg;
  // Hash every client file instead of trusting the installed table where a
  // file's size and time still match.
  bool fullCheck = false;
  // The services whose reach network.json reports (the manifest's URL, the
  // account service's base), by name; none leaves the file out.
  std::vector<std::pair<std::string, std::string>> services;
};

// The bundle's files, every one passed through redact.
std::vector<platform::ZipFile> Collect(const Inputs& in, const Redactor& redact);
// Collects and writes the zip to out (replaced whole).
Error Write(const Inputs& in, const Redactor& redact, const std::string& out);
// What the bundle of this PC's launcher holds beyond what it finds itself.
struct ThisPC {
  std::string out;  // "" writes DefaultFileName into the data folder
  std::string preflightJSON;
  std::string launcherVersion;
  bool fullCheck = false;
  std::string manifestURL;  // "" for the configuration's effective one
};
// The bundle of this PC's launcher: the data folder's configuration and log,
// the configured game folder (else HOLLOWMARCH_GAME_DIR) and the client check
// against the last release read, and the reach of the manifest's host and
// the account service, redacted for this user and the saved account.
// Returns the path written.
Result<std::string> WriteForThisPC(const ThisPC& pc);

// "hollowmarch-support-YYYYMMDDTHHMMSSZ.zip" for the time in UTC.
std::string DefaultFileName(int64_t unixTime);

}  // namespace hm::supportbundle
