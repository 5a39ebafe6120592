// A first install over a bad link: 2,000 files of 16 KiB and 20 of 8 MiB
// from a host in a network namespace of the benchmark's own, reached through
// a link of 60 ms +- 20 ms each way that loses 1 % of the packets each way
// (support/bad_link.h). From the demo host (the test support's HTTP server,
// keeping connections open) and from nginx, the launcher's install (six
// transfers at once, the default) side by side with `aria2c -j 6` (which
// checks each file's digest too) and `curl --parallel --parallel-max 6`
// (which checks nothing) over the same link; prints the times and the
// ratios. Linux as root only. HM_BENCH_SMALL=1 runs a tiny client instead,
// only to see that it works.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "client_files.h"
#include "clientsync/clientsync.h"
#include "support/bad_link.h"
#include "support/http_server.h"
#include "support/nginx.h"
#include "timing.h"

using namespace hm;
using bench::ClientFile;
using testsupport::BadLink;
using testsupport::Nginx;

namespace {

constexpr int kNginxPort = 8080, kDemoPort = 8081;  // inside the host's own namespace

struct Setup {
  fs::path root;
  std::vector<ClientFile> files;
  BadLink* link = nullptr;
};

// Runs argv in the player's namespace to its end; exits the benchmark when it
// fails.
double timed(const Setup& s, const std::vector<std::string>& argv) {
  return bench::Seconds([&] {
    if (Error err = s.link->Run(BadLink::Side::Player, argv)) {
      std::fprintf(stderr, "%s\n", err.message().c_str());
      std::exit(1);
    }
  });
}

// The launcher's install (what `hollowmarch-cli sync` runs once it has the
// manifest, six transfers at once), on a thread of the player's namespace:
// the command itself refuses plain http beyond this computer.
double ours(const Setup& s, const std::string& base) {
  fs::remove_all(s.root / "game");
  fs::create_directories(s.root / "game");
  manifest::Manifest m;
  m.baseUrl = base + "/files/";
  clientsync::Plan plan;
  for (const auto& f : s.files) {
    plan.Download.push_back(m.files.size());
    m.files.push_back({f.path, f.size, f.digest});
    plan.Bytes += f.size;
  }
  plan.Files = static_cast<int>(m.files.size());
  config::Config cfg;
  clientsync::Applied applied;
  double t = bench::Seconds([&] {
    std::thread([&] {
      auto inside = s.link->Enter(BadLink::Side::Player);
      applied = clientsync::Apply(Background(), m, PathToUtf8(s.root / "game"), cfg, plan, nullptr);
    }).join();
  });
  if (applied.err) {
    std::fprintf(stderr, "install: %s\n", applied.err.message().c_str());
    std::exit(1);
  }
  if (!bench::SameFiles(s.root / "game", s.root / "host", s.files)) std::exit(1);
  return t;
}

// A reference tool fetching every file into root/<name>: one entry per file
// in root/<name>.txt, then argv (given that list and the folder) is timed.
double reference(const Setup& s, const std::string& name,
                 const std::function<std::string(const ClientFile&, const fs::path& out)>& entry,
                 const std::function<std::vector<std::string>(const std::string& list,
                                                              const std::string& out)>& argv) {
  fs::path out = s.root / name;
  fs::remove_all(out);
  fs::path list = s.root / (name + ".txt");
  {
    std::ofstream f(list);
    for (const auto& c : s.files) f << entry(c, out);
  }
  double t = timed(s, argv(PathToUtf8(list), PathToUtf8(out)));
  if (!bench::SameFiles(out, s.root / "host", s.files)) std::exit(1);
  return t;
}

double aria2(const Setup& s, const std::string& base) {
  return reference(
      s, "aria2",
      [&](const ClientFile& c, const fs::path&) {
        return Sprintf("%s/files/%s\n  out=%s\n  checksum=sha-256=%s\n", base, c.digest, c.path,
                       c.digest);
      },
      [](const std::string& list, const std::string& out) -> std::vector<std::string> {
        return {"/usr/bin/aria2c",
                "-q",
                "-j",
                "6",
                "-i",
                list,
                "-d",
                out,
                "--file-allocation=none",
                "--allow-overwrite=true",
                "--auto-file-renaming=false",
                "--summary-interval=0"};
      });
}

double curl(const Setup& s, const std::string& base) {
  return reference(
      s, "curl",
      [&](const ClientFile& c, const fs::path& out) {
        return Sprintf("url = \"%s/files/%s\"\noutput = \"%s\"\n", base, c.digest,
                       PathToUtf8(out / PathFromUtf8(c.path)));
      },
      [](const std::string& list, const std::string&) -> std::vector<std::string> {
        return {"/usr/bin/curl",
                "-s",
                "-f",
                "--create-dirs",
                "--parallel",
                "--parallel-max",
                "6",
                "-K",
                list};
      });
}

void compare(const Setup& s, const char* host, const std::string& base) {
  double sync = ours(s, base), a = aria2(s, base), c = curl(s, base);
  std::printf(
      "  from %s: ours %.1f s; aria2c -j 6 %.1f s (ratio %.2fx); "
      "curl --parallel-max 6 %.1f s (ratio %.2fx)\n",
      host, sync, a, a / sync, c, c / sync);
  std::fflush(stdout);
}

}  // namespace

int main() {
  if (std::string why = BadLink::Unavailable(); !why.empty()) {
    std::printf("bench_bad_link: skipped: %s\n", why.c_str());
    return 0;
  }
  if (std::string why = Nginx::Unavailable(); !why.empty()) {
    std::printf("bench_bad_link: skipped: %s\n", why.c_str());
    return 0;
  }
  const bool small = std::getenv("HM_BENCH_SMALL") != nullptr;
  auto link = BadLink::Make({.delayMs = 60, .jitterMs = 20, .lossPercent = 1});
  if (!link) return std::fprintf(stderr, "%s\n", link.error().message().c_str()), 1;
  Setup s;
  s.link = link->get();
  s.root = PathFromUtf8(bench::TempDir()) / Sprintf("hm-bench-bad-link-%d", getpid());
  fs::remove_all(s.root);
  fs::create_directories(s.root / "host");
  fs::create_directories(s.root / "nginx");
  setenv("LOCALAPPDATA", PathToUtf8(s.root / "data").c_str(), 1);  // the install's configuration
  s.files = small ? bench::MakeClient(s.root / "host", 40, 2, 1 << 20)
                  : bench::MakeClient(s.root / "host", 2000, 20, 8 << 20);

  // Both hosts in the host's namespace, serving the same folder.
  testsupport::HTTPServer demo;
  Nginx nginx;
  std::string demoBase = Sprintf("http://%s:%d", BadLink::HostAddress(), kDemoPort);
  std::string nginxBase = Sprintf("http://%s:%d", BadLink::HostAddress(), kNginxPort);
  {
    auto inside = s.link->Enter(BadLink::Side::Host);
    demo.SetKeepAlive(true);
    demo.Handle("GET", "/files/*", [&](const testsupport::Request& r) {
      std::string digest = r.path.substr(7);
      if (digest.find_first_of("/.") != std::string::npos || !fs::exists(s.root / "host" / digest))
        return testsupport::Response::Text(404, "missing");
      testsupport::Response resp;
      resp.file = s.root / "host" / digest;
      return resp;
    });
    if (Error err = demo.Start(kDemoPort, BadLink::HostAddress()))
      return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
    demo.Serve("/manifest.json",
               testsupport::Response::JSON(200, bench::ManifestJSON(demoBase, s.files)));
    fs::create_directories(s.root / "site");
    fs::create_directory_symlink(s.root / "host", s.root / "site" / "files");
    if (WriteFile(s.root / "site" / "manifest.json", bench::ManifestJSON(nginxBase, s.files)))
      return 1;
    std::string conf = Nginx::HTTPPreamble(s.root / "nginx") +
                       Sprintf("  server {\n    listen %d;\n    root %s;\n  }\n}\n", kNginxPort,
                               Nginx::HostPath(s.root / "site"));
    if (Error err = nginx.Start(s.root / "nginx", conf, {kNginxPort}))
      return std::fprintf(stderr, "%s\n", err.message().c_str()), 1;
  }

  double mib = static_cast<double>(bench::TotalBytes(s.files)) / (1 << 20);
  std::printf(
      "First install over 60 ms +- 20 ms with 1 %% loss, %zu files (%.0f MiB); "
      "ratio = their time / ours (above 1: ours is faster):\n",
      s.files.size(), mib);
  std::fflush(stdout);
  compare(s, "the demo host", demoBase);
  compare(s, "nginx", nginxBase);
  {
    auto inside = s.link->Enter(BadLink::Side::Host);
    nginx.Stop();
    demo.Stop();
  }
  fs::remove_all(s.root);
}
