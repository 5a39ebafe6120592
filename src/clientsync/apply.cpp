#include "base/files.h"
#include "base/format.h"
#include "base/links.h"
#include "base/strings.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

// Removes one obsolete file. A recorded file goes only while it still holds
// the bytes the launcher wrote (in another game folder, or changed since, it
// is the player's: its entry is dropped and the file stays); when it cannot be
// removed its entry stays, so the next run tries again. A swept file (never
// recorded) is removed if it can be.
void pruneOne(std::string_view gameDir, const std::string& rel, config::Config& cfg,
              progress::Reporter* rep) {
  auto file = manifest::SafeJoin(PathFromUtf8(gameDir), rel);
  std::optional<config::InstalledFile> entry = cfg.InstalledEntry(rel);
  if (!file) {  // would leave the game folder: only forgotten, never deleted
    cfg.DeleteInstalled(rel);
    return;
  }
  if (entry) {
    auto digest = fetch::FileSHA256(*file);
    if (!digest || !EqualFold(digest->hex, entry->SHA256)) {
      cfg.DeleteInstalled(rel);
      return;
    }
  }
  std::error_code ec;
  fs::permissions(*file, fs::perms(0666), fs::perm_options::replace, ec);  // read-only
  if (Error err = Remove(*file)) {
    progress::Detail(rep, "%s stays for now: %s", rel, err.message());
    return;
  }
  cfg.DeleteInstalled(rel);
}

void Prune(const std::vector<std::string>& paths, std::string_view gameDir, config::Config& cfg,
           progress::Reporter* rep, bool dryRun) {
  progress::Phase(rep, "prune", "Removing %d old file(s)", static_cast<int>(paths.size()));
  progress::SetTotals(rep, static_cast<int>(paths.size()), 0);
  for (const auto& p : paths) {
    if (!dryRun) pruneOne(gameDir, p, cfg, rep);
    progress::FileDone(rep, p);
  }
  if (!dryRun) cfg.Save().ignore();
}

Error DownloadOne(const Context& ctx, const manifest::Manifest& m, std::string_view gameDir,
                  config::Config& cfg, const manifest::FileEntry& f, progress::Reporter* rep) {
  fs::path dest = TRY(manifest::SafeJoin(PathFromUtf8(gameDir), f.path));
  TRY(MkdirBelow(PathFromUtf8(gameDir), f.path.substr(0, f.path.rfind('/') + 1)));
  TRY(fetch::Download(ctx, m.baseUrl + f.sha256, dest, f.sha256, f.size, rep));
  if (auto st = Stat(dest))
    cfg.SetInstalled(f.path, {.SHA256 = f.sha256, .Size = st->size, .MTime = st->mtimeNanos});
  return Error();
}

}  // namespace

Applied Apply(const Context& ctx, const manifest::Manifest& m, std::string_view gameDir,
              config::Config& cfg, const Plan& plan, progress::Reporter* rep,
              const ApplyOptions& options) {
  const bool dryRun = options.dryRun;
  Applied out;
  if (!plan.Prune.empty()) Prune(plan.Prune, gameDir, cfg, rep, dryRun);
  if (plan.Download.empty()) return out;
  progress::Phase(rep, "download", "Updating client files");
  progress::SetTotals(rep, static_cast<int>(plan.Download.size()), plan.Bytes);
  for (const auto& f : plan.Download) {
    if (Error err = ctx.Err()) {
      out.err = err;
      return out;
    }
    if (!dryRun) {
      if (Error err = DownloadOne(ctx, m, gameDir, cfg, f, rep)) {
        out.err = Errorf("%s: %w", f.path, err);
        return out;
      }
    }
    progress::FileDone(rep, f.path);
    // Saved after every file, so an interrupted update resumes with the rest.
    if (!dryRun) cfg.Save().ignore();
    ++out.Count;
  }
  return out;
}

}  // namespace hm::clientsync
