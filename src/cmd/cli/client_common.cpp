#include "cmd/cli/client_common.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

#include "base/format.h"
#include "cmd/cli/common.h"
#include "fetch/fetch.h"
#include "game/game.h"
#include "manifest/url.h"

namespace hm::cli {
namespace {

// "download  3/10 files  12.4/40.0 MiB  Data/Platform/x.js"
void ShowLine(const progress::Event& e) {
  std::string line = Sprintf("%s  %d/%d files", e.Phase, e.FilesDone, e.FilesTotal);
  if (e.BytesTotal > 0) {
    char mib[48];
    std::snprintf(mib, sizeof mib, "  %.1f/%.1f MiB", e.BytesDone / 1048576.0,
                  e.BytesTotal / 1048576.0);
    line += mib;
  }
  if (!e.Detail.empty()) line += "  " + e.Detail;
  if (line.size() > 78) line = line.substr(0, 75) + "...";
  std::fprintf(stderr, "\r%-78s", line.c_str());
  std::fflush(stderr);
}

}  // namespace

Result<ClientContext> OpenClient(const std::string& gameFlag, const std::string& urlFlag) {
  ClientContext c;
  c.cfg = TRY(config::Load());
  auto [gamePath, url] = c.cfg->Read([&](const config::Data& d) {
    std::string u = urlFlag.empty() ? manifest::EffectiveURL(manifest::kDefaultURL, d.Channel,
                                                             d.Settings.ManifestURL)
                                    : urlFlag;
    return std::pair{d.GamePath, u};
  });
  c.gameDir = gameFlag;
  if (c.gameDir.empty()) {
    auto installs = game::Detect(gamePath);
    if (installs.empty()) return game::ErrGameNotFound;
    c.gameDir = installs.front().Dir;
  }
  fetch::SetUserAgent(UserAgent());
  auto fetched = manifest::Fetch(Background(), url);
  if (!fetched.manifest) return fetched.manifest.error();
  c.man = std::move(*fetched.manifest);
  return c;
}

std::unique_ptr<progress::Reporter> TerminalReporter() {
  if (!isatty(fileno(stderr))) return nullptr;
  return progress::NewThrottled(std::make_shared<progress::Func>(ShowLine),
                                std::chrono::milliseconds(200));
}

void EndProgress(progress::Reporter* rep) {
  if (rep == nullptr) return;
  rep->Flush();
  std::fprintf(stderr, "\n");
}

}  // namespace hm::cli
