#include <set>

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

bool NeedsDownload(std::string_view gameDir, const std::string& path, int64_t size,
                   const std::string& digest, config::Config& cfg, bool full) {
  auto file = manifest::SafeJoin(PathFromUtf8(gameDir), path);
  if (!file) return true;
  auto st = Stat(*file);
  if (!st || st->size != size) return true;
  if (!full) {
    auto entry = cfg.InstalledEntry(path);
    // Digests compare without regard to case: the manifest may spell them in
    // capitals, while hashing gives lower case.
    if (entry && EqualFold(entry->SHA256, digest) && entry->Size == st->size &&
        entry->MTime == st->mtimeNanos)
      return false;
  }
  auto sum = fetch::FileSHA256(*file);
  if (!sum || !EqualFold(sum->hex, digest)) return true;
  cfg.SetInstalled(path, {.SHA256 = sum->hex, .Size = st->size, .MTime = st->mtimeNanos});
  return false;
}

Result<Plan> Check(const Context& ctx, const manifest::Manifest* m, std::string_view gameDir,
                   config::Config& cfg, progress::Reporter* rep, bool full) {
  static const manifest::Manifest kEmpty;
  const manifest::Manifest& man = m ? *m : kEmpty;
  Plan plan;
  progress::Phase(rep, "verify", "Checking your client files");
  progress::SetTotals(rep, static_cast<int>(man.files.size()), 0);
  std::set<std::string, std::less<>> listed;
  for (const auto& f : man.files) {
    if (Error err = ctx.Err()) return err;
    if (NeedsDownload(gameDir, f.path, f.size, f.sha256, cfg, full)) {
      plan.Download.push_back(f);
      plan.Bytes += f.size;
    }
    progress::FileDone(rep, "");
    listed.insert(f.path);
  }
  for (auto& p : cfg.InstalledPaths()) {
    if (!listed.contains(p)) plan.Prune.push_back(std::move(p));
  }
  if (full) {
    Swept swept = Sweep(gameDir, m);
    if (swept.err) return swept.err;
    std::set<std::string> pruned(plan.Prune.begin(), plan.Prune.end());
    for (auto& p : swept.Paths) {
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
