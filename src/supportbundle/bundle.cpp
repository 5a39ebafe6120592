/*
 * Gathers diagnostics as named text files, cuts the user's identity out of them and zips them.
 * WriteForThisPC fills an Inputs from the data folder, the configuration and the environment,
 * builds a Redactor and hands both to Write, which calls Collect and stores the zip. A source that
 * cannot be read becomes text, an error field or a gap in its file instead of ending the bundle.
 * The producers write paths and names as they find them, since Collect redacts the finished
 * contents in one pass at its end.
 */
#include <algorithm>

#include "base/context.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "clientsync/clientsync.h"
#include "config/config.h"
#include "config/token_store.h"
#include "game/game.h"
#include "logfile/logfile.h"
#include "manifest/manifest.h"
#include "manifest/url.h"
#include "netdiag/netdiag.h"
#include "platform/cpu.h"
#include "platform/env.h"
#include "platform/folders.h"
#include "platform/sysinfo.h"
#include "supportbundle/supportbundle.h"

namespace hm::supportbundle {
namespace {

// 8 << 20 is 8,388,608 bytes, the limit launcherLog hands to ReadFile.
constexpr size_t kMaxLogBytes = 8 << 20;
// Reaches clientsync::Check through its context, since a full check may hash a whole game client.
constexpr auto kClientCheckTimeout = std::chrono::seconds(120);

std::string pathIn(const std::string& dir, std::string_view name) {
  return PathToUtf8(PathFromUtf8(dir) / PathFromUtf8(name));
}

// config.json without the account's e-mail and display name; the account id
// stays. A file that does not read as a configuration is left out whole,
// since what it holds cannot be told apart.
std::string redactedConfig(const std::string& dataDir) {
  auto bytes = ReadFile(PathFromUtf8(pathIn(dataDir, "config.json")));
  if (!bytes) return Sprintf("config.json: %v\n", bytes.error());
  auto value = json::Parse(*bytes);
  config::Data d;
  // DecodeJSON returns an error, so true means failure here. The order of the two tests matters:
  // *value may be read only once parsing has succeeded.
  if (!value || DecodeJSON(*value, d)) return "config.json: not a readable configuration\n";
  d.Account.Email.clear();
  d.Account.DisplayName.clear();
  return config::Encode(d);
}

// Names in dir (files only) that keep, sorted; none when dir is unreadable.
std::vector<std::string> fileNames(const std::string& dir,
                                   const std::function<bool(const std::string&)>& keep) {
  std::vector<std::string> out;
  auto entries = ReadDir(PathFromUtf8(dir));
  if (!entries) return out;
  // keep is given the lower-cased name, so its patterns must be lower case, while the list keeps
  // the spelling on disk: "Armor.ESP" passes an ".esp" test and is listed as "Armor.ESP".
  for (const auto& e : *entries)
    if (e.kind == DirEntry::Kind::File && keep(ToLower(e.name))) out.push_back(e.name);
  // Directory order varies between file systems; sorting lets two bundles be compared line by
  // line.
  std::ranges::sort(out);
  return out;
}

// A failed read puts its reason where the version would stand, as "unknown (reason)", so the field
// is present either way.
std::string versionOr(const std::string& exe) {
  auto v = game::ExeVersion(exe);
  return v ? *v : Sprintf("unknown (%v)", v.error());
}

// Without a game folder the object holds just an empty gamePath. Going on would look up relative
// paths in whatever folder the process runs in.
std::string gameFacts(const std::string& gameDir) {
  json::Writer w({.indent = true});
  w.BeginObject().Field("gamePath", gameDir);
  if (!gameDir.empty()) {
    w.Field("gameVersion", versionOr(pathIn(gameDir, game::kGameExe)));
    w.Field("skseVersion", versionOr(pathIn(gameDir, "skse64_loader.exe")));
    // The prefix takes in skse64_loader.exe as well as the DLLs named alike, so a loader without
    // its DLL shows here.
    w.Field("skseFiles",
            fileNames(gameDir, [](const std::string& n) { return n.starts_with("skse64_"); }));
    std::string data = pathIn(gameDir, "Data");
    w.Field("plugins", fileNames(data, [](const std::string& n) {
              return HasSuffix(n, ".esp") || HasSuffix(n, ".esm") || HasSuffix(n, ".esl");
            }));
    w.Field("sksePlugins", fileNames(pathIn(data, "SKSE/Plugins"),
                                     [](const std::string& n) { return HasSuffix(n, ".dll"); }));
  }
  w.EndObject();
  return w.str() + "\n";
}

// An unknown figure leaves the key out; a 0 would read as a full disk.
void freeSpace(json::Writer& w, std::string_view key, const std::string& dir) {
  if (dir.empty()) return;
  if (auto free = platform::FreeBytes(dir)) w.Field(key, *free);
}

// The Proton build Steam starts the game with, from its "version" file.
std::string protonVersion(const std::string& gameDir) {
  if (gameDir.empty()) return "";
  auto run = game::ProtonFor(gameDir);
  // The result can hold an empty value, so a failed lookup and a game without Proton both end here
  // with "".
  if (!run || !*run) return "";
  auto version =
      ReadFile(PathFromUtf8((*run)->proton).parent_path() / PathFromUtf8("version"), 4096);
  // The version file lies beside the proton file. When it cannot be read, the path of the proton
  // file is given instead, which often names the build's folder.
  return version ? std::string(TrimSpace(*version)) : PathToUtf8(PathFromUtf8((*run)->proton));
}

std::string systemFacts(const Inputs& in) {
  json::Writer w({.indent = true});
  w.BeginObject().Field("launcherVersion", in.launcherVersion);
  w.Field("os", platform::OSVersion());
  w.FieldOmitEmpty("wine", platform::WineVersion());
  w.FieldOmitEmpty("proton", protonVersion(in.gameDir));
  w.Field("processors", platform::NumCPU());
  w.Field("locale", platform::LocaleName());
  freeSpace(w, "freeBytesDataFolder", in.dataDir);
  freeSpace(w, "freeBytesGameFolder", in.gameDir);
  w.EndObject();
  return w.str() + "\n";
}

// Against the last release read: the client files that are missing or not
// what was installed, and the files a repair would remove.
Error writeClientCheck(json::Writer& w, const Inputs& in) {
  if (in.gameDir.empty()) return NewError("no game folder is known");
  std::string raw = in.cfg->Read([](const config::Data& d) { return d.LastManifest; });
  if (raw.empty()) return NewError("no release has been read yet");
  manifest::Manifest man = TRY(manifest::Parse(raw));
  auto [ctx, cancel] = WithTimeout(Background(), kClientCheckTimeout);
  clientsync::Plan plan =
      TRY(clientsync::Check(ctx, &man, in.gameDir, *in.cfg, nullptr, in.fullCheck));
  std::vector<std::string> missing, changed;
  // plan.Download holds indexes into man.files, so they are valid only for the manifest that was
  // given to Check.
  for (size_t i : plan.Download) {
    // A file due for download counts as changed when something exists at its path, and as missing
    // when Stat finds nothing.
    const std::string& path = man.files[i].path;
    (Stat(PathFromUtf8(pathIn(in.gameDir, path))) ? changed : missing).push_back(path);
  }
  w.Field("clientVersion", man.clientVersion).Field("upToDate", plan.UpToDate);
  w.Field("missing", missing).Field("changed", changed).Field("obsolete", plan.Prune);
  w.FieldOmitEmpty("foreign", plan.Foreign);
  return {};
}

std::string clientCheck(const Inputs& in) {
  json::Writer w({.indent = true});
  w.BeginObject().Field("full", in.fullCheck);
  if (Error err = writeClientCheck(w, in)) w.Field("error", err.message());
  w.EndObject();
  return w.str() + "\n";
}

// An address without an outcome is still written, just without "connect", so it can be told from a
// family that has no address at all.
void writeFamily(json::Writer& w, std::string_view key, const netdiag::Probes::Family& f) {
  if (f.address.empty()) return;
  w.Key(key).BeginObject().Field("address", f.address);
  if (f.outcome) w.Field("connect", netdiag::OutcomeName(*f.outcome));
  w.EndObject();
}

void writeCheck(json::Writer& w, const std::string& service, const netdiag::Check& c) {
  const netdiag::Probes& p = c.probes;
  w.BeginObject().Field("service", service).Field("url", c.url);
  w.FieldOmitEmpty("status", c.status).FieldOmitEmpty("error", c.error);
  if (c.diagnosis) {
    w.Field("cause", netdiag::CauseName(c.diagnosis->cause));
    w.Field("hint", c.diagnosis->hint).Field("detail", c.diagnosis->detail);
  }
  w.Field("host", p.host).Field("port", int64_t{p.port}).Field("addresses", p.addresses);
  w.FieldOmitEmpty("lookupError", p.lookupError);
  writeFamily(w, "ipv4", p.ipv4);
  writeFamily(w, "ipv6", p.ipv6);
  // Both values are optional and are written when they were measured. An expired certificate thus
  // appears as false, while an unchecked one has no field.
  if (p.clockOffset) w.Field("serverClockAheadSeconds", int64_t{p.clockOffset->count()});
  if (p.certInDate) w.Field("certificateInDate", *p.certInDate);
  w.EndObject();
}

// Whether each service answers, and what the probes of its host found.
std::string networkChecks(const Inputs& in) {
  json::Writer w({.indent = true});
  w.BeginObject().Key("checks").BeginArray();
  // The services are probed one after the other, so their waiting times add up.
  for (const auto& [service, url] : in.services)
    writeCheck(w, service, netdiag::CheckURL(Background(), url));
  w.EndArray().EndObject();
  return w.str() + "\n";
}

// The manifest's URL and, when the last release read has accounts, the
// account service's.
std::vector<std::pair<std::string, std::string>> servicesOf(const config::Data& d,
                                                            const std::string& manifestURL) {
  std::vector<std::pair<std::string, std::string>> out;
  // A URL given by the caller wins; otherwise the channel and the player's own setting decide
  // through EffectiveURL.
  out.emplace_back("manifest", !manifestURL.empty()
                                   ? manifestURL
                                   : manifest::EffectiveURL(manifest::kDefaultURL, d.Channel,
                                                            d.Settings.ManifestURL));
  // A stored manifest that does not parse leaves the list with the manifest entry alone.
  if (auto man = manifest::Parse(d.LastManifest);
      man && man->accounts.enabled && !man->accounts.apiBase.empty())
    out.emplace_back("accounts", man->accounts.apiBase);
  return out;
}

std::string launcherLog(const std::string& path) {
  if (path.empty()) return "launcher.log: not found\n";
  auto text = ReadFile(PathFromUtf8(path), kMaxLogBytes);
  return text ? *text : Sprintf("launcher.log: %v\n", text.error());
}

}  // namespace

// The first four files are in every bundle; the others depend on what the caller supplied.
std::vector<platform::ZipFile> Collect(const Inputs& in, const Redactor& redact) {
  std::vector<platform::ZipFile> files{
      {"launcher.log", launcherLog(in.logPath)},
      {"config.json", redactedConfig(in.dataDir)},
      {"game.json", gameFacts(in.gameDir)},
      {"system.json", systemFacts(in)},
  };
  if (!in.preflightJSON.empty()) files.push_back({"preflight.json", in.preflightJSON});
  if (in.cfg) files.push_back({"client-check.json", clientCheck(in)});
  if (!in.services.empty()) files.push_back({"network.json", networkChecks(in)});
  // This loop must stay after the last push_back, or a file added later would go out unredacted.
  // It sees JSON already encoded, which is why Redactor also looks for escaped secrets.
  for (auto& f : files) f.content = redact(f.content);
  return files;
}

Error Write(const Inputs& in, const Redactor& redact, const std::string& out) {
  auto zip = platform::ZipBytes(Collect(in, redact), in.unixTime);
  if (!zip) return Errorf("support bundle: %w", zip.error());
  if (Error err = WriteFileAtomic(PathFromUtf8(out), *zip))
    return Errorf("support bundle: %w", err);
  return {};
}

Result<std::string> WriteForThisPC(const ThisPC& pc) {
  // The data folder is the one lookup that ends the bundle here; a missing log or configuration
  // just leaves its part empty.
  Inputs in{.dataDir = TRY(config::Dir()),
            .preflightJSON = pc.preflightJSON,
            .launcherVersion = pc.launcherVersion,
            .unixTime = NowUnixMilli() / 1000,
            .fullCheck = pc.fullCheck};
  if (auto log = logfile::Path()) in.logPath = *log;
  config::Data d;
  if (auto cfg = config::Load()) {
    in.cfg = *cfg;
    // One copy serves the choices below, while in.cfg stays available for the client check. If
    // loading fails, d keeps its defaults and the game folder comes from the environment.
    d = in.cfg->Read([](const config::Data& data) { return data; });
  }
  in.gameDir = !d.GamePath.empty() ? d.GamePath : platform::Getenv("HOLLOWMARCH_GAME_DIR");
  in.services = servicesOf(d, pc.manifestURL);
  auto tokens = config::newAccountStore();
  // A token store that cannot be opened is passed as null, and the e-mail and display name are
  // still collected.
  Redactor redact(UserNames(), AccountSecrets(d, tokens ? tokens->get() : nullptr));
  std::string out = pc.out.empty() ? pathIn(in.dataDir, DefaultFileName(in.unixTime)) : pc.out;
  TRY(Write(in, redact, out));
  return out;
}

std::string DefaultFileName(int64_t unixTime) {
  std::string stamp = FormatRFC3339NanoUTC({.seconds = unixTime});
  // Windows allows no colon in a file name. Time 0 gives "1970-01-01T00:00:00Z", which becomes
  // "19700101T000000Z".
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  return "hollowmarch-support-" + stamp + ".zip";
}

}  // namespace hm::supportbundle
