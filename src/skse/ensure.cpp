// Making sure the game version's SKSE64 build is installed.
#include <chrono>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "fetch/fetch.h"
#include "manifest/safepath.h"
#include "progress/progress.h"
#include "skse/internal.h"
#include "skse/skse.h"

namespace hm::skse {
namespace {

using namespace std::chrono_literals;

constexpr Duration kDefaultWait = 15min;
constexpr Duration kWatchTick = 2s;

// A path that SafeJoin refuses and a folder of that name both count as absent.
bool fileExists(const std::string& gameDir, const std::string& rel) {
  auto path = manifest::SafeJoin(PathFromUtf8(gameDir), rel);
  if (!path) return false;
  auto info = Stat(*path);
  return info && !info->isDir;
}

// The archive fetched from the entry's direct URL into the launcher's own
// folder (not a shared temporary one, where another user could plant it).
Result<std::string> downloadDirect(const Context& ctx, const Options& opts) {
  const manifest::SKSEInfo& info = opts.SKSE;
  progress::Detail(opts.Reporter, "downloading %s", info.directUrl);
  fs::path dest = PathFromUtf8(opts.FetchDir) / PathFromUtf8(safeName(info.archiveName));
  if (info.size > 0)
    TRY(fetch::Download(ctx, info.directUrl, dest, info.sha256, info.size, opts.Reporter));
  else
    TRY(fetch::DownloadAtMost(ctx, info.directUrl, dest, info.sha256, kMaxArchiveBytes,
                              opts.Reporter));
  return PathToUtf8(dest);
}

Error installFound(const std::string& archive, const std::string& gameDir, const Options& opts) {
  return InstallArchive(archive, gameDir, opts.Reporter, opts.SKSE).Err;
}

// When the manifest gives the archive's digest, an archive from the Downloads
// folder (found, watched or picked) must be that very file.
Error checkDigest(const std::string& archive, const manifest::SKSEInfo& info) {
  // Without a well-formed digest there is nothing to compare, and the archive is accepted as it
  // is.
  if (!manifest::IsHexDigest(info.sha256)) return Error();
  auto digest = fetch::FileSHA256(PathFromUtf8(archive));
  if (!digest) return Errorf("read %s: %w", archive, digest.error());
  // Hex digits may come in either letter case, so the comparison ignores it.
  if (EqualFold(digest->hex, info.sha256)) return Error();
  return Errorf("%s is not the SKSE64 archive %s the server names: its SHA-256 differs", archive,
                info.archiveName);
}

// Without a digest to check it against, an archive found in the Downloads
// folder is installed only when the player vouches for it (Confirm): a
// drive-by download of the same name would otherwise be what Play starts.
Result<bool> confirmFound(const std::string& archive, const Options& opts) {
  if (manifest::IsHexDigest(opts.SKSE.sha256)) return true;  // checkDigest decides
  if (!opts.Confirm) return false;
  fs::path path = PathFromUtf8(archive);
  auto info = Stat(path);
  progress::Detail(opts.Reporter,
                   "found %s; the server names no digest to check it against, so you are asked",
                   archive);
  return opts.Confirm({.Path = archive,
                       .Name = PathToUtf8(path.filename()),
                       .Size = info ? info->size : 0,
                       .ModifiedUnixMilli = info ? info->mtimeNanos / 1'000'000 : 0});
}

}  // namespace

bool Installed(const std::string& gameDir, const manifest::SKSEInfo& info) {
  // An entry without names counts as not installed, which lets Ensure go on to report it as
  // unusable.
  return !info.loader.empty() && !info.dll.empty() && fileExists(gameDir, info.loader) &&
         fileExists(gameDir, info.dll);
}

std::string FindArchive(const std::string& folder, const manifest::SKSEInfo& info) {
  return findArchiveNamed(folder, info.archiveName);
}

InstallResult InstallArchive(const std::string& archive, const std::string& gameDir,
                             progress::Reporter* reporter, const manifest::SKSEInfo& info) {
  return installFrom(archive, gameDir, info, reporter);
}

Error Ensure(const Context& ctx, const std::string& gameDir, const Options& opts) {
  const manifest::SKSEInfo& info = opts.SKSE;
  if (Installed(gameDir, info)) return Error();
  if (info.loader.empty() || info.dll.empty()) return NewError("manifest has no usable SKSE entry");
  progress::Phase(opts.Reporter, progress::Stage::Skse, "SKSE64 %s has to be installed once",
                  info.version);

  // The direct way needs a digest to check the download against; any failure
  // falls back to the manual way.
  if (!info.directUrl.empty() && info.DirectURLVerified() && !opts.FetchDir.empty()) {
    if (auto archive = downloadDirect(ctx, opts)) {
      Error err = installFound(*archive, gameDir, opts);
      if (!err || ctx.Err()) return err;
    }
  }

  if (opts.DownloadsDir.empty())
    return Errorf("no Downloads folder to watch for %s", info.archiveName);
  // Once the player is shown an archive, only one under the archive's own
  // name takes its place: a numbered copy turning up (a drive-by download)
  // must not swap what "Install this file" means under the player's click.
  std::string shown;
  auto offer = [&](const std::string& archive) -> Result<bool> {
    auto ownName = [&](const std::string& a) {
      return EqualFold(PathToUtf8(PathFromUtf8(a).filename()), info.archiveName);
    };
    if (!shown.empty() && !ownName(archive)) return false;
    bool take = TRY(confirmFound(archive, opts));
    if (!take && opts.Confirm) shown = archive;
    return take;
  };
  Rejected rejected;
  std::string found = FindArchive(opts.DownloadsDir, info);
  if (!found.empty()) {
    Error refused = checkDigest(found, info);
    if (!refused) {
      bool take = TRY(offer(found));
      if (take) return installFound(found, gameDir, opts);
    } else {
      progress::Detail(opts.Reporter, "%s", refused.message());
    }
    rejected[found] = archiveTime(found);
  }
  if (opts.Ask && shown.empty()) TRY(opts.Ask(info.downloadPage, info.archiveName));

  progress::Detail(opts.Reporter, "watching %s", opts.DownloadsDir);
  std::string archive = TRY(watchFor(
      ctx, {.folder = opts.DownloadsDir,
            .archiveName = info.archiveName,
            .timeout = opts.WaitTimeout > Duration::zero() ? opts.WaitTimeout : kDefaultWait,
            .tick = kWatchTick,
            .picked = opts.Picked,
            .check = [&info](const std::string& a) { return checkDigest(a, info); },
            .rejected =
                [&opts](const Error& err) { progress::Detail(opts.Reporter, "%s", err.message()); },
            .offer = offer,
            .passedOver = rejected}));
  return installFound(archive, gameDir, opts);
}

}  // namespace hm::skse
