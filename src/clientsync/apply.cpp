#include "base/files.h"
#include "base/format.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"

namespace hm::clientsync {
namespace {

void Prune(const std::vector<std::string>& paths, std::string_view gameDir, config::Config& cfg,
           progress::Reporter* rep, bool dryRun) {
  progress::Phase(rep, "prune", "Removing %d old file(s)", static_cast<int>(paths.size()));
  progress::SetTotals(rep, static_cast<int>(paths.size()), 0);
  for (const auto& p : paths) {
    if (!dryRun) {
      // A path that would leave the game folder is only forgotten, never deleted.
      if (auto file = manifest::SafeJoin(PathFromUtf8(gameDir), p)) Remove(*file).ignore();
      cfg.DeleteInstalled(p);
    }
    progress::FileDone(rep, p);
  }
  if (!dryRun) cfg.Save().ignore();
}

Error DownloadOne(const Context& ctx, const manifest::Manifest& m, std::string_view gameDir,
                  config::Config& cfg, const manifest::FileEntry& f, progress::Reporter* rep) {
  fs::path dest = TRY(manifest::SafeJoin(PathFromUtf8(gameDir), f.path));
  TRY(fetch::Download(ctx, m.baseUrl + f.sha256, dest, f.sha256, rep));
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
