// FileSHA256 of a 1 GiB file against `openssl dgst -sha256` (goal >= 0.9x) and
// `sha256sum` (goal >= 3x).
#include <fstream>

#include "fetch/fetch.h"
#include "timing.h"

using namespace hm;

// Writes the file once, then has the three hashers read it in turn, keeping each one's fastest of
// three rounds.
int main() {
  std::string path = bench::TempDir() + "/hm-bench-sha256.bin";
  {
    // Closed at the end of this scope, so that buffered bytes reach the file before anything reads
    // it.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 1024; i++) {
      // Sets one byte in 64 and leaves the others zero; the cast wraps at 256, so i = 1 writes the
      // bytes 1, 65, 129, 193, then 1 again.
      for (size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  bench::Shell("cat " + path + " > /dev/null");  // warm the page cache
  double ours = 1e9, openssl = 1e9, sum = 1e9;
  std::string digest;
  for (int round = 0; round < 3; round++) {
    ours = std::min(ours,
                    bench::Seconds([&] { digest = fetch::FileSHA256(PathFromUtf8(path))->hex; }));
    openssl = std::min(openssl, bench::Seconds([&] {
                         bench::Shell("openssl dgst -sha256 " + path + " > /dev/null");
                       }));
    sum =
        std::min(sum, bench::Seconds([&] { bench::Shell("sha256sum " + path + " > /dev/null"); }));
  }
  // The pipeline's status is grep's, so a digest unlike sha256sum's ends the run here, before any
  // figure is printed.
  bench::Shell("sha256sum " + path + " | grep -q " + digest);
  std::remove(path.c_str());
  std::printf(
      "FileSHA256 1 GiB: %.0f MiB/s; openssl dgst: %.0f MiB/s (ratio %.2fx, goal >= 0.9x); "
      "sha256sum: %.0f MiB/s (ratio %.2fx, goal >= 3x)\n",
      1024 / ours, 1024 / openssl, openssl / ours, 1024 / sum, sum / ours);
}
