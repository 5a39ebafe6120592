// Download and verify a 512 MiB file from a loopback server: fetch::Download
// (which checks the SHA-256 as the bytes arrive) against
// `curl -s URL | tee FILE | openssl dgst -sha256`, two real tools downloading
// and hashing in one pipeline from the same server. Goal: at least 0.9x the
// pipeline's throughput.
#include <cstdlib>
#include <cstring>

#include "fetch/fetch.h"
#include "platform/sha256.h"
#include "support/http_server.h"
#include "timing.h"

using namespace hm;

int main() {
  // HM_BENCH_SMALL=1: 16 MiB, only to see that it works.
  const int64_t kSize = std::getenv("HM_BENCH_SMALL") ? 16LL << 20 : 512LL << 20;
  std::string pattern(1 << 20, '\0');
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<char>(i * 131 + i / 977);
  testsupport::HTTPServer srv;
  testsupport::Response r;
  r.generatedSize = kSize;
  r.fill = [&](int64_t off, char* buf, size_t n) {
    size_t at = static_cast<size_t>(off % static_cast<int64_t>(pattern.size()));
    for (size_t done = 0; done < n;) {
      size_t k = std::min(n - done, pattern.size() - at);
      std::memcpy(buf + done, pattern.data() + at, k);
      done += k;
      at = 0;
    }
  };
  srv.Serve("/big", r);
  platform::SHA256 h;
  for (int64_t off = 0; off < kSize; off += static_cast<int64_t>(pattern.size())) {
    std::string piece(pattern.size(), '\0');
    r.fill(off, piece.data(), piece.size());
    h.Update(piece);
  }
  const std::string digest = h.FinalHex();
  if (Error err = srv.Start()) return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
  std::string url = srv.URL() + "/big";
  std::string dir = bench::TempDir();
  std::string ours = dir + "/hm-bench-download.bin", theirs = dir + "/hm-bench-curl.bin";
  double best = 1e9, bestCurl = 1e9;
  for (int round = 0; round < 3; round++) {
    best = std::min(best, bench::Seconds([&] {
                      Error err = fetch::Download(Background(), url, PathFromUtf8(ours), digest,
                                                  kSize, nullptr);
                      if (err)
                        std::fprintf(stderr, "download: %s\n", err.message().c_str()), std::exit(1);
                    }));
    bestCurl = std::min(bestCurl, bench::Seconds([&] {
                          bench::Shell("curl -s " + url + " | tee " + theirs +
                                       " | openssl dgst -sha256 >/dev/null");
                        }));
  }
  bench::Shell("cmp " + ours + " " + theirs);
  std::remove(ours.c_str());
  std::remove(theirs.c_str());
  double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf(
      "Download + verify %.0f MiB: %.0f MiB/s; curl | tee | openssl dgst: %.0f MiB/s; ratio %.2fx "
      "(goal >= 0.9x)\n",
      mib, mib / best, mib / bestCurl, bestCurl / best);
}
