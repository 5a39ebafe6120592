#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <unordered_set>

#include "base/files.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"
#include "platform/cpu.h"

namespace hm::clientsync {

void EncodeJSON(json::Writer& w, const Plan& p) {
  w.BeginObject().Field("bytes", p.Bytes).Field("files", p.Files).Field("pruned", p.Pruned);
  w.FieldOmitEmpty("strays", p.Strays)
      .Field("upToDate", p.UpToDate)
      .FieldOmitEmpty("foreign", p.Foreign)
      .EndObject();
}

namespace {

// What the installed table says of one manifest file, read for every file
// under one lock before any of them is looked at on disk.
struct Recorded {
  bool found = false;
  bool sameDigest = false;
  bool lowerCase = false;  // the recorded digest is as hashing spells it
  int64_t size = 0;
  int64_t mtime = 0;
};

bool isLowerCase(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool needsDownload(const fs::path& game, const manifest::FileEntry& f, const Recorded& rec,
                   config::Config& cfg, bool full) {
  auto file = manifest::SafeJoin(game, f.path);
  if (!file) return true;
  auto st = Stat(*file);
  if (!st || st->size != f.size) return true;
  if (!full && rec.sameDigest && rec.size == st->size && rec.mtime == st->mtimeNanos) return false;
  auto sum = fetch::FileSHA256(*file);
  if (!sum || !EqualFold(sum->hex, f.sha256)) return true;
  // A repair confirms most files exactly as recorded: nothing to write then.
  bool recorded =
      rec.sameDigest && rec.lowerCase && rec.size == st->size && rec.mtime == st->mtimeNanos;
  if (!recorded)
    cfg.SetInstalled(f.path, {.SHA256 = sum->hex, .Size = st->size, .MTime = st->mtimeNanos});
  return false;
}

// Digests compare without regard to case: the manifest may spell them in
// capitals, while hashing gives lower case.
Recorded recordedFor(const config::Data& d, const manifest::FileEntry& f) {
  auto it = d.Installed.find(f.path);
  if (it == d.Installed.end()) return {};
  return {.found = true,
          .sameDigest = EqualFold(it->second.SHA256, f.sha256),
          .lowerCase = isLowerCase(it->second.SHA256),
          .size = it->second.Size,
          .mtime = it->second.MTime};
}

// Runs fn(i) for i in [0, n) on every core, each worker taking the next index;
// stops taking new ones once ctx is done. Each worker reads one file at a time,
// so the reads in flight are bounded by the number of cores.
Error forEachOnAllCores(const Context& ctx, size_t n, const std::function<void(size_t)>& fn) {
  return ParallelForEach(ctx, n, platform::NumCPU(), fn);
}

// Table paths the manifest no longer lists, in the table's order. A path the
// manifest now spells in other letter case names the same file on Windows:
// pruning it would delete the listed file, so its entry is only dropped (the
// listed spelling gets its own).
std::vector<std::string> unlisted(const manifest::Manifest& man, config::Config& cfg) {
  std::unordered_set<std::string_view> listed;
  std::unordered_set<std::string> folded;
  for (const auto& f : man.files) {
    listed.insert(f.path);
    folded.insert(ToLower(f.path));
  }
  std::vector<std::string> prune, respelled;
  cfg.Read([&](const config::Data& d) {
    for (const auto& [p, entry] : d.Installed) {
      if (listed.contains(p)) continue;
      (folded.contains(ToLower(p)) ? respelled : prune).push_back(p);
    }
  });
  for (const std::string& p : respelled) cfg.DeleteInstalled(p);
  return prune;
}

}  // namespace

bool NeedsDownload(std::string_view gameDir, const std::string& path, int64_t size,
                   const std::string& digest, config::Config& cfg, bool full) {
  manifest::FileEntry f{path, size, digest};
  Recorded rec = cfg.Read([&](const config::Data& d) { return recordedFor(d, f); });
  return needsDownload(PathFromUtf8(gameDir), f, rec, cfg, full);
}

Result<Plan> Check(const Context& ctx, const manifest::Manifest* m, std::string_view gameDir,
                   config::Config& cfg, progress::Reporter* rep, bool full) {
  static const manifest::Manifest kEmpty;
  const manifest::Manifest& man = m ? *m : kEmpty;
  Plan plan;
  progress::Phase(rep, progress::Stage::Verify, "Checking your client files");
  progress::SetTotals(rep, static_cast<int>(man.files.size()), 0);
  if (Error err = ctx.Err()) return err;
  std::vector<Recorded> recorded(man.files.size());
  // Every table entry belongs to a listed file (manifest paths are distinct):
  // nothing to prune, and no need to build the sets that find what to prune.
  bool allListed = cfg.Read([&](const config::Data& d) {
    size_t found = 0;
    for (size_t i = 0; i < man.files.size(); i++) {
      recorded[i] = recordedFor(d, man.files[i]);
      found += recorded[i].found;
    }
    return found == d.Installed.size();
  });
  fs::path game = PathFromUtf8(gameDir);
  std::unique_ptr<bool[]> needed(new bool[man.files.size()]);
  TRY(forEachOnAllCores(ctx, man.files.size(), [&](size_t i) {
    needed[i] = needsDownload(game, man.files[i], recorded[i], cfg, full);
    progress::FileDone(rep, "");
  }));
  for (size_t i = 0; i < man.files.size(); i++) {
    if (!needed[i]) continue;
    plan.Download.push_back(i);
    plan.Bytes += man.files[i].size;
  }
  if (!allListed) plan.Prune = unlisted(man, cfg);
  if (full) {
    // What a release installed is pruned; what none did is the player's.
    std::set<std::string> pruned(plan.Prune.begin(), plan.Prune.end());
    for (std::string& p : Sweep(gameDir, m)) {
      if (!pruned.contains(p)) plan.Stray.push_back(std::move(p));
    }
    plan.Foreign = ForeignSKSEPlugins(gameDir, m);
  }
  plan.Files = static_cast<int>(plan.Download.size());
  plan.Pruned = static_cast<int>(plan.Prune.size());
  plan.Strays = static_cast<int>(plan.Stray.size());
  plan.UpToDate = plan.Download.empty() && plan.Prune.empty() && plan.Stray.empty();
  return plan;
}

}  // namespace hm::clientsync
