/*
 * Checks a release description and turns it into the manifest text the launcher reads. ReadRelease
 * decodes the operator's JSON, fixes its schema and channel, then makes a trial run through
 * Document with no files, so a faulty description fails without the client folder being touched.
 * Document is the one gate: it fills in the files, applies this code's stricter rules, serialises
 * the result and parses that text again. The checks stop at the first error, which is passed up
 * through TRY. Nothing here writes to disk or keeps state between calls.
 */
#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "base/url.h"
#include "manifest/channel.h"
#include "manifest/safepath.h"
#include "publish/publish.h"

namespace hm::publish {
namespace {

using manifest::IsHexDigest;

// C0 controls, DEL and the C1 controls (U+0080 to U+009F as UTF-8): what a
// terminal or a log would take for commands, or a header for a line end.
bool hasControl(std::string_view s, std::string_view allowed = "") {
  // Works on bytes, not characters. With nothing in allowed, line feed and tab are refused too.
  for (size_t i = 0; i < s.size(); i++) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 || c == 0x7f) && allowed.find(static_cast<char>(c)) == std::string_view::npos)
      return true;
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

Error checkText(std::string_view field, std::string_view text, std::string_view allowed = "") {
  if (hasControl(text, allowed))
    return Errorf("release: %s has a control character: %q", field, text);
  return Error();
}

// Empty, or an http(s) URL with a host and without control characters or
// spaces (a page, a link or a download the launcher opens or fetches).
Error checkURL(std::string_view field, std::string_view url) {
  // Empty means the field was not given. A field that is required must be tested for that
  // elsewhere.
  if (url.empty()) return Error();
  if (hasControl(url) || url.find(' ') != std::string_view::npos)
    return Errorf("release: %s has a control character or a space: %q", field, url);
  if (!IsWebLink(url)) return Errorf("release: %s must be an http:// or https:// URL", field);
  return Error();
}

// A plain file name, as a browser saves it into the Downloads folder.
Error checkFileName(std::string_view field, std::string_view name) {
  TRY(checkText(field, name));
  // Both separators are refused whatever system this runs on, since the name is used on the
  // player's machine. An empty name passes as not given.
  if (!name.empty() && (name.find_first_of("/\\") != std::string_view::npos ||
                        !manifest::SafeRelativePath(name) || name == "."))
    return Errorf("release: %s must be a plain file name: %q", field, name);
  return Error();
}

Error checkSKSEEntry(const std::string& version, const manifest::SKSEInfo& s) {
  std::string at = "the SKSE entry for game " + version;
  // The version is a map key taken from the document, and it becomes part of every field name
  // below, so it is checked first.
  TRY(checkText(at, version));
  TRY(checkText(at + ": version", s.version));
  TRY(checkFileName(at + ": archiveName", s.archiveName));
  TRY(checkURL(at + ": downloadPage", s.downloadPage));
  TRY(checkURL(at + ": directUrl", s.directUrl));
  if (s.size < 0) return Errorf("release: %s: size is negative", at);
  return Error();
}

// Strings the launcher shows, logs, opens or sends: no control characters in
// names, plain http(s) in every URL.
Error checkFields(const manifest::Manifest& r) {
  TRY(checkText("clientVersion", r.clientVersion));
  TRY(checkText("server.name", r.server.name));
  TRY(checkText("server.host", r.server.host));
  TRY(checkText("server.ip", r.server.ip));
  for (const auto& v : r.game.supportedVersions) TRY(checkText("game.supportedVersions", v));
  TRY(checkURL("game.helpUrl", r.game.helpUrl));
  TRY(checkURL("baseUrl", r.baseUrl));
  TRY(checkText("launcher.version", r.launcher.version));
  TRY(checkURL("launcher.url", r.launcher.url));
  if (r.launcher.size < 0) return NewError("release: launcher.size is negative");
  TRY(checkURL("accounts.apiBase", r.accounts.apiBase));
  TRY(checkURL("accounts.registerUrl", r.accounts.registerUrl));
  TRY(checkText("accounts.serverKey", r.accounts.serverKey));
  TRY(checkText("accounts.masterKey", r.accounts.masterKey));
  for (const auto& b : r.blocked) {
    TRY(checkText("blocked.file", b.file));
    TRY(checkText("blocked.reason", b.reason));
  }
  for (const auto& n : r.news) {
    for (std::string_view text : {n.id, n.tag, n.title, n.at}) TRY(checkText("news", text));
    // The body is the one text that may span lines: line feed and tab pass, but a carriage return
    // is still refused.
    TRY(checkText("news.body", n.body, "\n\t"));
    TRY(checkURL("news.url", n.url));
  }
  return Error();
}

Error checkSKSE(const manifest::Manifest& r) {
  if (r.game.supportedVersions.empty()) return NewError("release: game.supportedVersions is empty");
  // First pass: each supported game must have an entry naming both files.
  for (const auto& version : r.game.supportedVersions) {
    auto it = r.skse.find(version);
    if (it == r.skse.end()) return Errorf("release: no SKSE entry for game %s", version);
    if (it->second.dll.empty() || it->second.loader.empty())
      return Errorf("release: the SKSE entry for game %s needs dll and loader", version);
  }
  // Second pass: every entry, including those for games not listed as supported. Those may leave
  // dll and loader empty, but a path that is given must be safe.
  for (const auto& [version, s] : r.skse) {
    TRY(checkSKSEEntry(version, s));
    for (const auto& path : {s.dll, s.loader})
      if (!path.empty() && !manifest::SafeRelativePath(path))
        return Errorf("manifest: unsafe path %q", path);
    // A direct download needs a digest to be checked against, so directUrl without sha256 is an
    // error. With neither, the entry passes here and Warnings reports it if its game is supported.
    // A sha256 that is given must be well formed either way.
    if ((!s.sha256.empty() || !s.directUrl.empty()) && !IsHexDigest(s.sha256))
      return Errorf("release: bad sha256 for the SKSE entry of game %s", version);
  }
  return Error();
}

// What Parse lets through but the launcher would refuse later or ignore.
Error checkRelease(const manifest::Manifest& r) {
  TRY(checkFields(r));
  if (!r.launcher.url.empty() &&
      (!HasPrefix(ToLower(r.launcher.url), "https://") || r.launcher.version.empty()))
    return NewError("release: launcher.url needs https:// and a launcher.version");
  TRY(checkSKSE(r));
  if (!r.expires.empty() && !ParseRFC3339(r.expires))
    return Errorf("release: expires %q is not an RFC 3339 time", r.expires);
  // A blocked mod may go without a digest; only a malformed one is refused.
  for (const auto& b : r.blocked)
    if (!b.sha256.empty() && !IsHexDigest(b.sha256))
      return Errorf("release: bad sha256 for blocked mod %q", b.file);
  return Error();
}

}  // namespace

Result<manifest::Manifest> ReadRelease(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc) return Errorf("release: bad JSON: %w", doc.error());
  if (!doc->is_object()) return NewError("release: bad JSON: not an object");
  // Looked up in the raw JSON because Document clears the file list: a list written by the
  // operator would otherwise vanish without a word.
  if (json::Find(*doc, "files") != nullptr)
    return NewError("release: the files come from the client folder; remove \"files\"");
  manifest::Manifest r;
  if (Error err = manifest::DecodeJSON(*doc, r)) return Errorf("release: bad JSON: %w", err);
  // Set after decoding, so a schema written in the description has no effect.
  r.schema = manifest::kSchema;
  auto channel = manifest::ReadChannel(r.channel);
  if (!channel) return Errorf("release: %w", channel.error());
  r.channel = *channel;
  // Only the error counts; the text is thrown away. Document works on its own copy, so r is
  // returned without the empty generatedAt used here.
  TRY(Document(r, {}, "").err());
  return r;
}

// Takes release by value because it overwrites schema, generatedAt and files; the caller's release
// stays as it was and can be used again.
Result<std::string> Document(manifest::Manifest release, const std::vector<ClientFile>& files,
                             std::string generatedAt) {
  release.schema = manifest::kSchema;
  release.generatedAt = std::move(generatedAt);
  release.files.clear();
  release.files.reserve(files.size());
  for (const auto& f : files) release.files.push_back({f.path, f.size, f.sha256});
  // The release's own rules first: they name the field in the operator's terms.
  TRY(checkRelease(release));
  std::string doc = manifest::Marshal(release);
  // Parses the very text that is returned, so a value that serialises into something the launcher
  // would refuse is caught here.
  TRY(manifest::Parse(doc).err());
  return doc;
}

std::vector<std::string> Warnings(const manifest::Manifest& release) {
  std::vector<std::string> out;
  for (const auto& version : release.game.supportedVersions) {
    auto it = release.skse.find(version);
    // A missing entry is passed over, since checkSKSE already makes that an error.
    if (it != release.skse.end() && !IsHexDigest(it->second.sha256))
      out.push_back(
          Sprintf("the SKSE entry for game %s has no sha256: players are asked to "
                  "confirm the archive they downloaded; give the official archive's "
                  "SHA-256 so the launcher can check it",
                  version));
  }
  return out;
}

std::string ManifestName(std::string_view channel) {
  // For example, "beta" gives "manifest-beta.json". The name is built from channel as it stands,
  // so pass the form ReadRelease stored.
  if (channel.empty()) return "manifest.json";
  return "manifest-" + std::string(channel) + ".json";
}

std::string Now() {
  return RFC3339Local(std::chrono::system_clock::now());
}

}  // namespace hm::publish
