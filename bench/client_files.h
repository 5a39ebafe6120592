// A client release for the install benchmarks: its files written under their
// digests into a host folder (not kept in memory, so that a benchmark's own
// size does not blur what it measures), and its manifest.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "platform/sha256.h"

namespace hm::bench {

struct ClientFile {
  std::string path, digest;
  int64_t size = 0;
};

// `small` files of 16 KiB and `large` of largeSize, written into host.
inline std::vector<ClientFile> MakeClient(const fs::path& host, int small, int large,
                                          size_t largeSize) {
  std::vector<ClientFile> files;
  uint64_t x = 88172645463325252ull;
  auto add = [&](std::string path, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i + 8 <= n; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(s.data() + i, &x, 8);
    }
    std::string digest = platform::SHA256Hex(s);
    if (WriteFile(host / digest, s)) std::exit(1);
    files.push_back({std::move(path), digest, static_cast<int64_t>(n)});
  };
  for (int i = 0; i < small; i++) add(Sprintf("Data/Platform/d%d/f%d.js", i / 100, i), 16 * 1024);
  for (int i = 0; i < large; i++) add(Sprintf("Data/Platform/big/b%d.bin", i), largeSize);
  return files;
}

inline int64_t TotalBytes(const std::vector<ClientFile>& files) {
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  return total;
}

// An unsigned manifest whose files lie under base + "/files/".
inline std::string ManifestJSON(const std::string& base, const std::vector<ClientFile>& files) {
  std::string list;
  for (const auto& f : files)
    list += Sprintf(R"(%s{"path":"%s","size":%d,"sha256":"%s"})", list.empty() ? "" : ",", f.path,
                    f.size, f.digest);
  return Sprintf(
      R"({"schema":1,"clientVersion":"1.0.0",)"
      R"("server":{"name":"Bench","host":"localhost","ip":"127.0.0.1","port":7777},)"
      R"("game":{"supportedVersions":["1.6.1170.0"],"helpUrl":"https://example.test/help"},)"
      R"("skse":{},"launcher":{"version":"1.5.0","url":"","sha256":""},)"
      R"("baseUrl":"%s/files/","clientSettings":{},"files":[%s],)"
      R"("accounts":{"enabled":false,"mode":"none"}})",
      base, list);
}

// Every file of the client lies under folder with the host's bytes.
inline bool SameFiles(const fs::path& folder, const fs::path& host,
                      const std::vector<ClientFile>& files) {
  for (const auto& f : files)
    if (ReadFile(folder / PathFromUtf8(f.path)).value_or("") !=
        ReadFile(host / f.digest).value_or("-")) {
      std::fprintf(stderr, "%s differs\n", f.path.c_str());
      return false;
    }
  return true;
}

}  // namespace hm::bench
