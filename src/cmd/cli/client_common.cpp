/*
 * Prepares what a game-folder command needs and stops at the first step that fails. OpenClient
 * sets the download limit and the user agent before it fetches the release, so both are in place
 * for that request, and it settles the game folder earlier still, so a missing game is reported
 * without fetching anything.
 */
#include "cmd/cli/client_common.h"

#include <algorithm>

#include "base/format.h"
#include "cmd/cli/common.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "launch/trust.h"
#include "manifest/url.h"

namespace hm::cli {
Error ApplyDownloadLimit(const config::Config& cfg, const std::string& limitFlag) {
  int64_t kib = cfg.Read([](const config::Data& d) { return d.Settings.DownloadLimit; });
  if (!limitFlag.empty()) kib = TRY(config::ParseDownloadLimit(limitFlag));
  // The setting is in KiB and the fetcher gets bytes: 2048 becomes 2097152. Clamping first turns a
  // negative stored value into 0.
  fetch::SetDownloadLimit(std::clamp<int64_t>(kib, 0, config::kMaxDownloadLimit) * 1024);
  return Error();
}

Result<ClientContext> OpenClient(const std::string& gameFlag, const std::string& urlFlag,
                                 const std::string& limitFlag) {
  ClientContext c;
  c.cfg = TRY(config::Load());
  TRY(ApplyDownloadLimit(*c.cfg, limitFlag));
  // The address and the release keys come out of one Read, so they belong to the same
  // configuration state.
  auto [gamePath, url, keys] = c.cfg->Read([&](const config::Data& d) {
    std::string u = urlFlag.empty() ? manifest::EffectiveURL(manifest::kDefaultURL, d.Channel,
                                                             d.Settings.ManifestURL)
                                    : urlFlag;
    return std::tuple{d.GamePath, u, launch::ReleaseKeysOf(d, urlFlag)};
  });
  c.gameDir = gameFlag;
  if (c.gameDir.empty()) {
    auto installs = game::Detect(gamePath);
    if (installs.empty()) return game::ErrGameNotFound;
    c.gameDir = installs.front().Dir;
  }
  fetch::SetUserAgent(UserAgent());
  c.man = TRY(launch::FetchRelease(Background(), *c.cfg, url, keys));
  return c;
}

}  // namespace hm::cli
