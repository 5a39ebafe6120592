// A client of many small files on a real file host, for the benchmarks of a
// first install: the files stored under their digests as `publish` writes
// them, the manifest beside them, nginx on loopback serving both (keep-alive,
// sendfile, as the README sets it up), and the command lines of the programs
// the launcher is measured against.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "client_files.h"
#include "platform/sha256.h"
#include "support/nginx.h"
#include "timing.h"

extern char** environ;

namespace hm::bench {

// Pseudo-random bytes, the same on every run.
class Bytes {
 public:
  void Fill(std::string& s, size_t n) {
    s.resize(n);
    for (size_t i = 0; i < n; i += 8) {
      x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
      std::memcpy(s.data() + i, &x_, std::min<size_t>(8, n - i));
    }
  }
  uint64_t Next() {
    x_ ^= x_ << 13, x_ ^= x_ >> 7, x_ ^= x_ << 17;
    return x_;
  }

 private:
  uint64_t x_ = 88172645463325252ull;
};

// Writes one hosted file under its digest into `store`; the body is not kept,
// so that the benchmark's own size does not blur a child's peak memory.
inline ClientFile Host(const fs::path& store, Bytes& bytes, std::string path, size_t size) {
  std::string s;
  bytes.Fill(s, size);
  std::string digest = platform::SHA256Hex(s);
  if (WriteFile(store / PathFromUtf8(digest), s)) {
    std::fprintf(stderr, "cannot write %s\n", digest.c_str());
    std::exit(1);
  }
  return {std::move(path), std::move(digest), static_cast<int64_t>(size)};
}

// n files of 1 to 7 KiB in folders of 100, as a client's scripts and data lie.
inline std::vector<ClientFile> HostSmallFiles(const fs::path& store, int n) {
  Bytes bytes;
  std::vector<ClientFile> files;
  files.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    size_t size = 1024 + bytes.Next() % (6 * 1024 + 1);
    files.push_back(Host(store, bytes, Sprintf("Data/Platform/d%d/f%d.js", i / 100, i), size));
  }
  return files;
}

// nginx serving root (the manifest and files/) on a loopback port, as an
// operator's host would: keep-alive and sendfile; no access log, which would
// only slow the host down for every client alike. Stopped also when the
// benchmark exits early.
class NginxHost {
 public:
  NginxHost() {
    live().push_back(&nginx_);  // the list first, so that it outlives the exit handler
    static bool registered = (std::atexit([] {
                                for (testsupport::Nginx* n : live()) n->Stop();
                              }),
                              true);
    (void)registered;
  }
  ~NginxHost() { std::erase(live(), &nginx_); }
  NginxHost(const NginxHost&) = delete;
  NginxHost& operator=(const NginxHost&) = delete;

  Error Start(const fs::path& prefix, const fs::path& root) {
    TRY(MkdirAll(prefix));
    auto ports = TRY(nginx_.StartOnFreePorts(prefix, 1, [&](const std::vector<int>& p) {
      return testsupport::Nginx::HTTPPreamble(prefix) +
             Sprintf(
                 "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n    sendfile on;\n"
                 "    access_log off;\n  }\n}\n",
                 p[0], testsupport::Nginx::HostPath(root));
    }));
    port_ = ports[0];
    return Error();
  }
  std::string URL() const { return Sprintf("http://127.0.0.1:%d", port_); }

 private:
  static std::vector<testsupport::Nginx*>& live() {
    static std::vector<testsupport::Nginx*> v;
    return v;
  }
  testsupport::Nginx nginx_;
  int port_ = 0;
};

// Runs argv to its end with its output thrown away; returns its peak resident
// memory in KiB. Exits the benchmark when it fails. The peak comes from
// /usr/bin/time, a small process that starts argv itself: a process started
// straight from the benchmark counts the benchmark's own memory, which it
// shared until its exec, into its peak.
inline long RunMeasured(const std::vector<std::string>& command) {
  const std::string peakFile = TempDir() + "/hm-bench-peak-" + std::to_string(getpid());
  std::vector<std::string> argv = {"/usr/bin/time", "-f", "%M", "-o", peakFile};
  argv.insert(argv.end(), command.begin(), command.end());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", command[0].c_str());
    std::exit(1);
  }
  long peak = std::atol(ReadFile(PathFromUtf8(peakFile)).value_or("0").c_str());
  Remove(PathFromUtf8(peakFile)).ignore();
  return peak;
}

struct SyncRun {
  double seconds = 0;  // of the sync alone: clearing the last run's files is not counted
  long peakKiB = 0;
};

// hollowmarch-cli sync of the client into a new game folder below root, with
// a data folder of its own.
inline SyncRun Sync(const fs::path& root, const std::string& manifestURL, int jobs) {
  fs::remove_all(root / "game");
  fs::remove_all(root / "data");
  fs::create_directories(root / "game");
  setenv("LOCALAPPDATA", PathToUtf8(root / "data").c_str(), 1);
  SyncRun run;
  run.seconds = Seconds([&] {
    run.peakKiB = RunMeasured({HM_CLI_PATH, "sync", "--game", PathToUtf8(root / "game"), "--url",
                               manifestURL, "--jobs", std::to_string(jobs)});
  });
  return run;
}

// The same files through `curl --parallel`: a config naming every URL and
// where it goes, the folders made as needed.
inline std::string CurlList(const fs::path& root, const std::string& baseUrl,
                            const std::vector<ClientFile>& files) {
  std::string list = PathToUtf8(root / "curl.txt");
  std::ofstream out(list);
  for (const auto& f : files)
    out << "url = \"" << baseUrl << f.digest << "\"\noutput = \""
        << PathToUtf8(root / "curl" / PathFromUtf8(f.path)) << "\"\n";
  return list;
}

// Each of these clears what its last run wrote, then returns the seconds of
// the run alone.
inline double Curl(const fs::path& root, const std::string& list, int parallel) {
  fs::remove_all(root / "curl");
  return Seconds([&] {
    Shell(Sprintf(
        "curl -s --no-progress-meter --fail --parallel --parallel-max %d --create-dirs -K %s",
        parallel, list));
  });
}

// The same files through aria2c, which checks each file's digest.
inline std::string AriaList(const fs::path& root, const std::string& baseUrl,
                            const std::vector<ClientFile>& files) {
  std::string list = PathToUtf8(root / "aria2.txt");
  std::ofstream out(list);
  for (const auto& f : files)
    out << baseUrl << f.digest << "\n  out=" << f.path << "\n  checksum=sha-256=" << f.digest
        << "\n";
  return list;
}

inline double Aria(const fs::path& root, const std::string& list, int jobs) {
  fs::remove_all(root / "aria2");
  return Seconds([&] {
    Shell(
        Sprintf("aria2c -q -j %d -i %s -d %s --file-allocation=none --allow-overwrite=true "
                "--auto-file-renaming=false --summary-interval=0",
                jobs, list, PathToUtf8(root / "aria2")));
  });
}

// The local floor: a copy of the hosted files and a SHA-256 of every copy,
// six hashing at a time.
inline double Floor(const fs::path& root, const fs::path& store) {
  fs::remove_all(root / "floor");
  return Seconds([&] {
    Shell(
        Sprintf("cp -r %s %s && find %s -type f -print0 | xargs -0 -P 6 -n 64 sha256sum >/dev/null",
                PathToUtf8(store), PathToUtf8(root / "floor"), PathToUtf8(root / "floor")));
  });
}

}  // namespace hm::bench
