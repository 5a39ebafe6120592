#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/timeutil.h"
#include "manifest/channel.h"
#include "manifest/safepath.h"
#include "publish/publish.h"

namespace hm::publish {
namespace {

using manifest::IsHexDigest;

Error checkSKSE(const manifest::Manifest& r) {
  if (r.game.supportedVersions.empty()) return NewError("release: game.supportedVersions is empty");
  for (const auto& version : r.game.supportedVersions) {
    auto it = r.skse.find(version);
    if (it == r.skse.end()) return Errorf("release: no SKSE entry for game %s", version);
    if (it->second.dll.empty() || it->second.loader.empty())
      return Errorf("release: the SKSE entry for game %s needs dll and loader", version);
  }
  for (const auto& [version, s] : r.skse) {
    for (const auto& path : {s.dll, s.loader})
      if (!path.empty() && !manifest::SafeRelativePath(path))
        return Errorf("manifest: unsafe path %q", path);
    if ((!s.sha256.empty() || !s.directUrl.empty()) && !IsHexDigest(s.sha256))
      return Errorf("release: bad sha256 for the SKSE entry of game %s", version);
  }
  return Error();
}

// What Parse lets through but the launcher would refuse later or ignore.
Error checkRelease(const manifest::Manifest& r) {
  std::string base = ToLower(r.baseUrl);
  if (!HasPrefix(base, "https://") && !HasPrefix(base, "http://"))
    return NewError("release: baseUrl must be an http:// or https:// URL");
  if (!r.launcher.url.empty() &&
      (!HasPrefix(ToLower(r.launcher.url), "https://") || r.launcher.version.empty()))
    return NewError("release: launcher.url needs https:// and a launcher.version");
  TRY(checkSKSE(r));
  if (!r.expires.empty() && !ParseRFC3339(r.expires))
    return Errorf("release: expires %q is not an RFC 3339 time", r.expires);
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
  if (json::Find(*doc, "files") != nullptr)
    return NewError("release: the files come from the client folder; remove \"files\"");
  manifest::Manifest r;
  if (Error err = manifest::DecodeJSON(*doc, r)) return Errorf("release: bad JSON: %w", err);
  r.schema = manifest::kSchema;
  r.channel = manifest::NormaliseChannel(r.channel);
  if (Error err = manifest::ValidChannel(r.channel)) return Errorf("release: %w", err);
  TRY(Document(r, {}, "").err());
  return r;
}

Result<std::string> Document(manifest::Manifest release, const std::vector<ClientFile>& files,
                             std::string generatedAt) {
  release.schema = manifest::kSchema;
  release.generatedAt = std::move(generatedAt);
  release.files.clear();
  release.files.reserve(files.size());
  for (const auto& f : files) release.files.push_back({f.path, f.size, f.sha256});
  std::string doc = manifest::Marshal(release);
  TRY(manifest::Parse(doc).err());
  TRY(checkRelease(release));
  return doc;
}

std::string ManifestName(std::string_view channel) {
  if (channel.empty()) return "manifest.json";
  return "manifest-" + std::string(channel) + ".json";
}

std::string Now() {
  return RFC3339Local(std::chrono::system_clock::now());
}

}  // namespace hm::publish
