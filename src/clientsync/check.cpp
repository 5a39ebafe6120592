#include <set>
#include <unordered_set>

#include "base/files.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"

namespace hm::clientsync {

void EncodeJSON(json::Writer& w, const Plan& p) {
  w.BeginObject().Field("bytes", p.Bytes).Field("files", p.Files).Field("pruned", p.Pruned);
  w.Field("upToDate", p.UpToDate).FieldOmitEmpty("foreign", p.Foreign).EndObject();
}

namespace {

bool needsDownload(const fs::path& game, const std::string& path, int64_t size,
                   const std::string& digest, config::Config& cfg, bool full) {
  auto file = manifest::SafeJoin(game, path);
  if (!file) return true;
  auto st = Stat(*file);
  if (!st || st->size != size) return true;
  // Digests compare without regard to case: the manifest may spell them in
  // capitals, while hashing gives lower case. The entry is looked at in place.
  bool trusted = !full && cfg.Read([&](const config::Data& d) {
    auto it = d.Installed.find(path);
    return it != d.Installed.end() && EqualFold(it->second.SHA256, digest) &&
           it->second.Size == st->size && it->second.MTime == st->mtimeNanos;
  });
  if (trusted) return false;
  auto sum = fetch::FileSHA256(*file);
  if (!sum || !EqualFold(sum->hex, digest)) return true;
  cfg.SetInstalled(path, {.SHA256 = sum->hex, .Size = st->size, .MTime = st->mtimeNanos});
  return false;
}

}  // namespace

bool NeedsDownload(std::string_view gameDir, const std::string& path, int64_t size,
                   const std::string& digest, config::Config& cfg, bool full) {
  return needsDownload(PathFromUtf8(gameDir), path, size, digest, cfg, full);
}

Result<Plan> Check(const Context& ctx, const manifest::Manifest* m, std::string_view gameDir,
                   config::Config& cfg, progress::Reporter* rep, bool full) {
  static const manifest::Manifest kEmpty;
  const manifest::Manifest& man = m ? *m : kEmpty;
  Plan plan;
  progress::Phase(rep, progress::Stage::Verify, "Checking your client files");
  progress::SetTotals(rep, static_cast<int>(man.files.size()), 0);
  fs::path game = PathFromUtf8(gameDir);
  std::unordered_set<std::string_view> listed;
  listed.reserve(man.files.size());
  for (const auto& f : man.files) {
    if (Error err = ctx.Err()) return err;
    if (needsDownload(game, f.path, f.size, f.sha256, cfg, full)) {
      plan.Download.push_back(f);
      plan.Bytes += f.size;
    }
    progress::FileDone(rep, "");
    listed.insert(f.path);
  }
  // A path the manifest now spells in other letter case names the same file
  // on Windows: pruning it would delete the listed file. Its entry is only
  // dropped (the listed spelling gets its own).
  std::unordered_set<std::string> folded;
  for (const auto& f : man.files) folded.insert(ToLower(f.path));
  std::vector<std::string> respelled;
  cfg.Read([&](const config::Data& d) {
    for (const auto& [p, entry] : d.Installed) {
      if (listed.contains(p)) continue;
      (folded.contains(ToLower(p)) ? respelled : plan.Prune).push_back(p);
    }
  });
  for (const std::string& p : respelled) cfg.DeleteInstalled(p);
  if (full) {
    std::set<std::string> pruned(plan.Prune.begin(), plan.Prune.end());
    for (std::string& p : Sweep(gameDir, m)) {
      if (pruned.insert(p).second) plan.Prune.push_back(std::move(p));
    }
    plan.Foreign = ForeignSKSEPlugins(gameDir, m);
  }
  plan.Files = static_cast<int>(plan.Download.size());
  plan.Pruned = static_cast<int>(plan.Prune.size());
  plan.UpToDate = plan.Download.empty() && plan.Prune.empty();
  return plan;
}

}  // namespace hm::clientsync
