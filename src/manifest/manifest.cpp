#include "manifest/manifest.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include "base/format.h"
#include "base/json_value_writer.h"
#include "base/strings.h"
#include "base/url.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"
#include "manifest/signature.h"
#include "manifest/url.h"
#include "platform/dns.h"
#include "platform/http.h"

namespace hm::manifest {

Error DecodeJSON(const json::Value& v, Server& s) {
  return json::ObjectReader(v)("name", s.name)("host", s.host)("ip", s.ip)("port", s.port).err();
}

Error DecodeJSON(const json::Value& v, Game& g) {
  return json::ObjectReader(v)("supportedVersions", g.supportedVersions)("helpUrl", g.helpUrl)
      .err();
}

Error DecodeJSON(const json::Value& v, SKSEInfo& s) {
  return json::ObjectReader(v)("version", s.version)("sha256", s.sha256)("dll", s.dll)(
             "loader", s.loader)("archiveName", s.archiveName)("downloadPage", s.downloadPage)(
             "directUrl", s.directUrl)("size", s.size)
      .err();
}

Error DecodeJSON(const json::Value& v, Launcher& l) {
  return json::ObjectReader(v)("version", l.version)("url", l.url)("sha256", l.sha256)("size",
                                                                                       l.size)
      .err();
}

Error DecodeJSON(const json::Value& v, FileEntry& f) {
  return json::ObjectReader(v)("path", f.path)("size", f.size)("sha256", f.sha256).err();
}

Error DecodeJSON(const json::Value& v, Accounts& a) {
  // Read into a plain bool first, then copied only if the key is present and not null. An absent
  // key leaves the optional empty, which RegistrationOpen reads as true.
  bool open = false;
  TRY(json::ObjectReader(v)("enabled", a.enabled)("mode", a.mode)("apiBase", a.apiBase)(
          "serverKey", a.serverKey)("masterKey", a.masterKey)("registerUrl", a.registerUrl)(
          "registerOpen", open)
          .err());
  // Absent and false differ here.
  if (const json::Value* m = json::Find(v, "registerOpen"); m && !m->is_null())
    a.registerOpen = open;
  return Error();
}

Error DecodeJSON(const json::Value& v, BlockedMod& b) {
  return json::ObjectReader(v)("file", b.file)("sha256", b.sha256)("severity", b.severity)("reason",
                                                                                           b.reason)
      .err();
}

Error DecodeJSON(const json::Value& v, NewsItem& n) {
  return json::ObjectReader(v)("id", n.id)("tag", n.tag)("title", n.title)("body", n.body)(
             "url", n.url)("at", n.at)
      .err();
}

namespace {
// Far beyond any real client's settings, and small enough that the settings
// file written from them stays small.
constexpr int kMaxSettingsDepth = 32;
// 64 << 10 is 65536 bytes, measured on the compact form, so white space in the document does not
// count.
constexpr size_t kMaxSettingsBytes = 64 << 10;

// Checked before the value is copied: copying and writing one recurse per level.
Error checkSettingsBounds(const json::Value& settings) {
  // Depth is tested first because dump() below recurses as well.
  if (json::NestedDeeperThan(settings, kMaxSettingsDepth))
    return Errorf("manifest: clientSettings nests deeper than %d levels", kMaxSettingsDepth);
  // The replace handler substitutes invalid UTF-8; the default one would throw.
  auto compact = settings.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  if (compact.size() > kMaxSettingsBytes)
    return Errorf("manifest: clientSettings is larger than %d KiB", kMaxSettingsBytes >> 10);
  return Error();
}
}  // namespace

namespace {

// The files list as ParseStreaming read it, element by element.
struct StreamedFiles {
  std::vector<FileEntry> files;
  Error err;  // of the first element that did not decode

  json::StreamedMember Member() {
    return {.key = "files",
            .onArray =
                [this] {
                  files.clear();
                  err = Error();
                },
            .onElement =
                [this](json::Value&& v) {
                  if (err) return;
                  FileEntry f;
                  err = json::DecodeValue(v, f);
                  if (!err) files.push_back(std::move(f));
                }};
  }
};

// DecodeJSON, with the files list taken from `streamed` when the document's
// "files" is the array it streamed.
Error decodeManifest(const json::Value& v, Manifest& m, StreamedFiles* streamed) {
  json::ObjectReader r(v);
  r("schema", m.schema)("channel", m.channel)("clientVersion", m.clientVersion)(
      "generatedAt", m.generatedAt)("expires", m.expires)("server", m.server)("game", m.game)(
      "skse", m.skse)("launcher", m.launcher)("baseUrl", m.baseUrl);
  auto listed = v.is_object() ? v.find("files") : v.end();
  if (streamed && listed != v.end() && listed->is_array()) {
    if (!r.err() && streamed->err) return Errorf("json: field %q: %w", "files", streamed->err);
    m.files = std::move(streamed->files);
  } else {
    r("files", m.files);
  }
  TRY(r("accounts", m.accounts)("blocked", m.blocked)("news", m.news).err());
  if (const json::Value* cs = json::Find(v, "clientSettings"); cs && !cs->is_null()) {
    if (!cs->is_object())
      return Errorf("json: field %q: %w", "clientSettings", json::TypeError(*cs, "object"));
    TRY(checkSettingsBounds(*cs));
    m.clientSettings = *cs;
  }
  return Error();
}

}  // namespace

Error DecodeJSON(const json::Value& v, Manifest& m) {
  return decodeManifest(v, m, nullptr);
}

namespace {

// A name Windows reserves for a device, whatever extension follows (and with
// the spaces Windows drops before it): CON, PRN, AUX, NUL, the console's
// CONIN$ and CONOUT$, and COM and LPT with a digit 0-9 or a superscript 1-3.
bool deviceName(std::string_view part) {
  std::string_view stem = part.substr(0, part.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string base = ToLower(stem);
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (base == device) return true;
  if (!HasPrefix(base, "com") && !HasPrefix(base, "lpt")) return false;
  std::string_view n = std::string_view(base).substr(3);
  // ¹ ² ³ in UTF-8.
  return (n.size() == 1 && n[0] >= '0' && n[0] <= '9') || n == "\xc2\xb9" || n == "\xc2\xb2" ||
         n == "\xc2\xb3";
}

// A client file's path must name one file that Windows can create inside the
// game folder: no empty or "." element, no trailing dot or space (Windows
// drops them, so two names would be one file), no character Windows forbids
// and no device name.
bool creatablePath(std::string_view path) {
  if (path.empty() || !SafeRelativePath(path)) return false;
  for (std::string_view part : Split(path, "/")) {
    if (part.empty() || part == "." || part.back() == '.' || part.back() == ' ' || deviceName(part))
      return false;
    // Unsigned, so that the bytes of non-ASCII UTF-8 characters do not turn negative and fall
    // below 0x20.
    for (unsigned char c : part)
      if (c < 0x20 ||
          std::string_view("<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
        return false;
  }
  return true;
}

char foldedASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool lessFolded(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return foldedASCII(x) < foldedASCII(y);
  });
}

// The first entry, in list order, whose path an earlier entry already names
// in other letter case (two spellings of one path are one file on Windows),
// or files.size(). Sorted by place, not copied: the list may be long.
size_t firstRespelled(const std::vector<FileEntry>& files) {
  std::vector<uint32_t> order(files.size());
  for (size_t i = 0; i < files.size(); i++) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return lessFolded(files[a].path, files[b].path);
  });
  size_t first = files.size();
  for (size_t k = 1; k < order.size(); k++) {
    if (!lessFolded(files[order[k - 1]].path, files[order[k]].path))
      first = std::min<size_t>(first, order[k]);  // stable: the later of the two
  }
  return first;
}

Error validateFiles(const std::vector<FileEntry>& files) {
  const size_t respelled = firstRespelled(files);
  int64_t total = 0;
  for (size_t i = 0; i < files.size(); i++) {
    const FileEntry& f = files[i];
    if (!creatablePath(f.path) || i == respelled) return Errorf("manifest: unsafe path %q", f.path);
    if (!IsHexDigest(f.sha256)) return Errorf("manifest: bad sha256 for %q", f.path);
    if (f.size < 0 || f.size > std::numeric_limits<int64_t>::max() - total)
      return Errorf("manifest: bad size for %q", f.path);
    total += f.size;
  }
  return Error();
}

// Links shown to the player and opened in the browser: empty, or a web link.
Error checkLink(std::string_view field, std::string_view url) {
  if (url.empty() || IsWebLink(url)) return Error();
  return Errorf("manifest: %s %q is not an http or https link", field, url);
}

Error validateLinks(const Manifest& m) {
  TRY(checkLink("game.helpUrl", m.game.helpUrl));
  for (const auto& [version, s] : m.skse)
    TRY(checkLink(Sprintf("skse[%q].downloadPage", version), s.downloadPage));
  for (size_t i = 0; i < m.news.size(); i++)
    TRY(checkLink(Sprintf("news[%d].url", i), m.news[i].url));
  return Error();
}

Error validate(const Manifest& m) {
  if (m.schema != kSchema) return MakeError(SchemaError{m.schema, kSchema});
  if (m.server.port == 0 || (m.server.host.empty() && m.server.ip.empty()))
    return NewError("manifest: server address missing");
  if (m.baseUrl.empty() || m.baseUrl.back() != '/')
    return NewError("manifest: baseUrl must end with /");
  if (!m.launcher.url.empty() && !IsHexDigest(m.launcher.sha256))
    return NewError("manifest: launcher.url without a valid launcher.sha256");
  // E-mail, password and tokens go there.
  if (m.AccountsEnabled() && !platform::SecureOrLoopback(TrimSpace(m.accounts.apiBase)))
    return Errorf("manifest: accounts.apiBase %q is not an https address", m.accounts.apiBase);
  TRY(validateLinks(m));
  return validateFiles(m.files);
}

// A part that is missing or not a decimal integer (with an optional sign, as
// Go's strconv.Atoi reads one) counts as 0.
int64_t component(const std::vector<std::string>& parts, size_t i) {
  // Lets versions of unequal length be compared: the third part of "1.2" reads as 0.
  if (i >= parts.size()) return 0;
  return Atoi(parts[i]).value_or(0);
}

}  // namespace

// Accepts 64 hex digits in either case, so digests must be compared without regard to case.
bool IsHexDigest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string SchemaError::Error() const {
  return Sprintf(
      "manifest schema %d is newer than this launcher understands (%d) — the launcher needs "
      "updating",
      Have, Want);
}

Result<Manifest> Parse(std::string_view bytes) {
  // The files list, by far the largest part, never stands in memory as a tree.
  StreamedFiles streamed;
  auto doc = json::ParseStreaming(bytes, streamed.Member());
  if (!doc) return Errorf("manifest: bad JSON: %w", doc.error());
  if (const json::Value* cs = json::Find(*doc, "clientSettings"); cs && cs->is_object())
    TRY(checkSettingsBounds(*cs));
  Manifest m;
  if (!doc->is_null()) {
    if (Error err = decodeManifest(*doc, m, &streamed))
      return Errorf("manifest: bad JSON: %w", err);
  }
  TRY(validate(m));
  return m;
}

Fetched Fetch(const Context& ctx, std::string_view url) {
  return Fetch(ctx, url, Trust{});
}

namespace {

// A signature is a few dozen bytes; anything much longer is not one.
constexpr int64_t kMaxSignatureBytes = 4096;

Result<std::string> fetchSignature(const Context& ctx, std::string_view url) {
  std::string sigURL = SignatureURL(url);
  auto sig = fetch::Get(ctx, sigURL, kMaxSignatureBytes, std::chrono::seconds(20));
  if (sig) return sig;
  const fetch::HTTPError* http = As<fetch::HTTPError>(sig.error());
  if (http && (http->Status == 404 || http->Status == 410))
    return MakeError(ReleaseError{Refusal::Unsigned, sigURL});
  return Errorf("manifest: %w", sig.error());
}

}  // namespace

Fetched Fetch(const Context& ctx, std::string_view url, const Trust& trust) {
  if (Error err = CheckURL(url)) return {err, {}};
  auto body = fetch::Get(ctx, url, kMaxBytes, std::chrono::seconds(20));
  if (!body) return {Errorf("manifest: %w", body.error()), {}};
  std::string sig;
  if (trust.Signed()) {
    auto got = fetchSignature(ctx, url);
    if (!got) return {got.error(), {}};
    if (Error err = VerifySignature(trust.Keys, *body, *got)) return {err, {}};
    sig = std::move(*got);
  }
  Result<Manifest> parsed = Parse(*body);
  if (parsed && trust.Signed())
    if (Error err = CheckFresh(*parsed, trust)) return {err, {}, {}};
  return {std::move(parsed), std::move(*body), std::move(sig)};
}

// Reports no errors: whatever is wrong with the document or the block, ok is false. The URL must
// be https, with no exception for this computer.
LauncherInfo LauncherBlock(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc || !doc->is_object()) return {};
  Launcher l;
  const json::Value* block = json::Find(*doc, "launcher");
  // DecodeValue returns an Error, so a true value here means that decoding failed.
  if (block == nullptr || json::DecodeValue(*block, l)) return {};
  if (l.url.empty() || l.version.empty() || !IsHexDigest(l.sha256) || !HasPrefix(l.url, "https://"))
    return {};
  return {l.version, l.url, l.sha256, true};
}

// Compares part by part as numbers, so "1.9" is less than "1.10", and "1.2" equals "1.2.0".
bool VersionLess(std::string_view a, std::string_view b) {
  auto pa = Split(a, "."), pb = Split(b, ".");
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); i++) {
    int64_t x = component(pa, i), y = component(pb, i);
    if (x != y) return x < y;
  }
  return false;
}

// True without a direct URL as well, since there is then no download to verify.
bool SKSEInfo::DirectURLVerified() const {
  return directUrl.empty() || IsHexDigest(sha256);
}

// An exact text match, unlike VersionLess: "1.6" does not match "1.6.0".
bool Manifest::SupportsGameVersion(std::string_view version) const {
  for (const auto& v : game.supportedVersions)
    if (v == version) return true;
  return false;
}

// The flag tells an exact match from the fallback, which is the container's first entry. With no
// entries the result is empty.
Manifest::SKSEMatch Manifest::SKSEFor(std::string_view gameVersion) const {
  if (auto it = skse.find(std::string(gameVersion)); it != skse.end()) return {it->second, true};
  if (!skse.empty()) return {skse.begin()->second, false};
  return {};
}

int64_t Manifest::TotalBytes() const {
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

bool Manifest::AccountsEnabled() const {
  // Mode "none" or an empty address switches accounts off even when enabled is true. Otherwise
  // mode "password" is enough without the enabled flag.
  if (accounts.apiBase.empty() || EqualFold(accounts.mode, "none")) return false;
  return accounts.enabled || EqualFold(accounts.mode, "password");
}

// serverKey takes precedence; masterKey is used only when it is empty.
std::string Manifest::MasterKeyName() const {
  return accounts.serverKey.empty() ? accounts.masterKey : accounts.serverKey;
}

bool Manifest::RegistrationOpen() const {
  return accounts.registerOpen.value_or(true);
}

Manifest::Address Manifest::ServerAddress(const Context& ctx) const {
  return ServerAddressVia(ctx, platform::LookupHost);
}

Manifest::Address Manifest::ServerAddressVia(const Context& ctx, const LookupFunc& lookup) const {
  if (!server.host.empty()) {
    // Limits the wait for DNS to four seconds, after which the lookup counts as failed.
    auto [c, cancel] = WithTimeout(ctx, std::chrono::seconds(4));
    auto addrs = lookup(c, server.host);
    cancel();
    if (addrs) {
      if (server.ip.empty()) return {server.host, server.port};
      for (const auto& a : *addrs)
        if (a == server.ip) return {server.host, server.port};
    }
  }
  if (!server.ip.empty()) return {server.ip, server.port};
  // No IP to fall back on, so the unresolved name is returned as it is.
  return {server.host, server.port};
}

}  // namespace hm::manifest
