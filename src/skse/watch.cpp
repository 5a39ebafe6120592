// Watching the Downloads folder while the player fetches the archive.
#include "base/format.h"
#include "skse/internal.h"

namespace hm::skse {

Result<std::string> watchFor(const Context& ctx, const WatchOptions& opts) {
  auto deadline = Clock::now() + opts.timeout;
  while (Clock::now() < deadline) {
    auto wait = std::min(opts.tick, deadline - Clock::now());
    if (opts.picked != nullptr) {
      auto [tickCtx, cancel] = WithTimeout(ctx, wait);
      auto picked = opts.picked->Receive(tickCtx);
      cancel();
      if (Error err = ctx.Err()) return err;
      if (picked && !picked->empty()) return *picked;
    } else if (Error err = Sleep(ctx, wait)) {
      return err;
    }
    std::string found = findArchiveNamed(opts.folder, opts.archiveName);
    if (!found.empty()) return found;
  }
  return Errorf("SKSE archive %s did not appear in %s", opts.archiveName, opts.folder);
}

}  // namespace hm::skse
