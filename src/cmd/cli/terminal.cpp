#include "cmd/cli/terminal.h"

#include <cstdio>
#include <string>

#include "platform/console.h"

namespace hm::cli {
namespace {

std::string Size(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB"};
  int u = 0;
  while (bytes >= 1024 && u < 3) {
    bytes /= 1024;
    u++;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  return buf;
}

std::string Line(const progress::Event& e) {
  if (e.BytesTotal == 0 && e.BytesDone == 0) {
    if (e.FilesDone == 0) return e.Message;
    return "[" + std::to_string(e.FilesDone) + "/" + std::to_string(e.FilesTotal) + "] " + e.Detail;
  }
  std::string line = Size(static_cast<double>(e.BytesDone));
  if (e.BytesTotal > 0) line += " of " + Size(static_cast<double>(e.BytesTotal));
  if (e.BytesPerSec > 0) line += "  " + Size(e.BytesPerSec) + "/s";
  if (e.ETASeconds >= 0) {
    char eta[32];
    std::snprintf(eta, sizeof eta, "  %d:%02d left", e.ETASeconds / 60, e.ETASeconds % 60);
    line += eta;
  }
  return line;
}

void Show(const progress::Event& e) {
  std::fprintf(stderr, "\r%-72.72s", Line(e).c_str());
  std::fflush(stderr);
}

}  // namespace

std::unique_ptr<progress::Reporter> TerminalReporter() {
  if (!platform::StderrIsTerminal()) return nullptr;
  return progress::NewThrottled(std::make_shared<progress::Func>(Show),
                                std::chrono::milliseconds(200));
}

void EndTerminalLine(progress::Reporter* r) {
  if (r == nullptr) return;
  r->Flush();
  std::fprintf(stderr, "\n");
}

}  // namespace hm::cli
