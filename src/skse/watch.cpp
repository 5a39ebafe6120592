// Watching the Downloads folder while the player fetches the archive.
#include "base/files.h"
#include "base/format.h"
#include "skse/internal.h"

namespace hm::skse {

// Each round first spends up to one tick waiting, on the picked queue when there is one, and then
// scans the folder once. An archive from either source must pass accept.
Result<std::string> watchFor(const Context& ctx, const WatchOptions& opts) {
  Rejected rejected = opts.passedOver;
  Error lastRefusal;
  // The archive when check accepts it; otherwise remembered as rejected.
  auto accept = [&](const std::string& archive) {
    Error err = opts.check ? opts.check(archive) : Error();
    if (!err) return true;
    rejected[archive] = archiveTime(archive);
    lastRefusal = err;
    if (opts.rejected) opts.rejected(err);
    return false;
  };
  auto deadline = Clock::now() + opts.timeout;
  while (Clock::now() < deadline) {
    // The last wait shrinks to what is left: with a 2 s tick and 0.5 s to go it lasts 0.5 s.
    auto wait = std::min(opts.tick, deadline - Clock::now());
    if (opts.picked != nullptr) {
      auto [tickCtx, cancel] = WithTimeout(ctx, wait);
      auto picked = opts.picked->Receive(tickCtx);
      cancel();
      // A tick that runs out also ends Receive without a value. Asking ctx, not tickCtx, tells
      // that apart from the caller's cancellation, which ends the watch.
      if (Error err = ctx.Err()) return err;
      if (picked && !picked->empty() && accept(*picked)) return *picked;
    } else if (Error err = Sleep(ctx, wait)) {
      return err;
    }
    std::string found = findArchiveNamed(opts.folder, opts.archiveName, rejected);
    if (found.empty()) continue;
    if (opts.offer) {
      bool take = TRY(opts.offer(found));
      if (!take) {
        // Declining an offer leaves lastRefusal alone, so a later timeout still reports the last
        // failed check.
        rejected[found] = archiveTime(found);
        continue;
      }
    }
    if (accept(found)) return found;
  }
  if (lastRefusal) return lastRefusal;
  return Errorf("SKSE archive %s did not appear in %s", opts.archiveName, opts.folder);
}

int64_t archiveTime(const std::string& path) {
  auto info = Stat(PathFromUtf8(path));
  return info ? info->mtimeNanos : 0;
}

}  // namespace hm::skse
