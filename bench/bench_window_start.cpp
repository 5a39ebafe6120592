// The window's start: from the process start until the window first shows
// the page with its state, for the launcher's WebKitGTK window against a bare
// WebKitGTK window (bench_bare_webview) showing a static copy of the same
// page as it first shows that state (goal: at most 1.3x the bare window's
// time). Both run alternately under Xvfb, round after round; each side is
// done when its window matches, but for a few pixels, what that side shows
// once it has settled. Then serve mode: from the process start until
// GetState answers with "ready". The launcher reads its manifest from the
// demo server. Runs itself under xvfb-run when there is no display;
// HM_BENCH_ROUNDS sets the rounds, HM_BENCH_SMALL=1 runs one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/http.h"
#include "support/run_process.h"
#include "timing.h"
#include "x_screen.h"

extern char** environ;

using namespace hm;
using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 1000, kHeight = 640;
// Pixels that may differ from the settled picture (a blinking caret, a
// figure that came in later), and by how much a colour channel may differ
// and still count as the same.
constexpr double kTolerance = 0.02;
constexpr int kChannelSlack = 16;

using bench::Picture;
using bench::Screen;

// Starts argv with its output going to the file `out`.
pid_t spawnQuiet(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0].c_str());
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void stop(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// With HM_BENCH_PICTURES set, the settled pictures are kept as PPM files in
// the temporary folder, to look at.
void keep(const Picture& p, const std::string& name) {
  if (!std::getenv("HM_BENCH_PICTURES")) return;
  std::string out = Sprintf("P6\n%d %d\n255\n", kWidth, kHeight);
  for (uint32_t px : p)
    out += {static_cast<char>(px >> 16), static_cast<char>(px >> 8), static_cast<char>(px)};
  if (WriteFile(PathFromUtf8(bench::TempDir() + "/" + name + ".ppm"), out)) std::exit(1);
}

// A window not yet drawn is one flat colour.
bool drawn(const Picture& p) {
  size_t other = 0;
  for (uint32_t px : p) other += px != p[0];
  return other > p.size() / 10;
}

bool samePixel(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (d > kChannelSlack || d < -kChannelSlack) return false;
  }
  return true;
}

bool matches(const Picture& a, const Picture& b) {
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); i++) differ += !samePixel(a[i], b[i]);
  return static_cast<double>(differ) < kTolerance * static_cast<double>(a.size());
}

// Starts argv and returns the seconds until its window matches `settled`;
// with no settled picture yet, returns the picture once it has held still for
// `settle` (however slowly a loaded machine draws it).
struct Shown {
  double seconds = 0;
  Picture picture;
};
Shown start(Screen& screen, const std::vector<std::string>& argv, const Picture* settled,
            Duration settle = 2s) {
  const std::string log = bench::TempDir() + "/hm-bench-window-start/child.log";
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = spawnQuiet(argv, log);
  Shown out;
  auto deadline = t0 + 60s;
  std::optional<bench::WindowId> win;
  Picture last;
  auto stillSince = t0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!win) win = screen.Find();
    if (win && settled) {
      auto p = screen.Grab(*win, kWidth, kHeight);
      if (p && matches(*p, *settled)) {
        out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        break;
      }
    } else if (win) {
      auto p = screen.Grab(*win, kWidth, kHeight);
      auto now = std::chrono::steady_clock::now();
      if (p && !last.empty() && matches(*p, last) && drawn(last) && now - stillSince > settle) {
        out.picture = std::move(*p);
        break;
      }
      if (p && (last.empty() || !matches(*p, last))) {
        last = std::move(*p);
        stillSince = now;
      }
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2ms);
  }
  stop(pid);
  // Gone before the next start, so that it is never taken for the next one's.
  for (int i = 0; i < 500 && screen.Find(); i++) std::this_thread::sleep_for(10ms);
  if (out.seconds == 0 && out.picture.empty()) {
    std::fprintf(stderr, "%s never showed its page (window %s); its output:\n%s\n", argv[0].c_str(),
                 win ? "found" : "not found", ReadFile(PathFromUtf8(log)).value_or("").c_str());
    std::exit(1);
  }
  return out;
}

// The line of the child's output that begins with prefix, without it.
std::string lineStarting(testsupport::ChildProcess& child, std::string_view prefix) {
  while (auto line = child.ReadLine())
    if (HasPrefix(*line, prefix)) return line->substr(prefix.size());
  std::fprintf(stderr, "no line %.*s\n", static_cast<int>(prefix.size()), prefix.data());
  std::exit(1);
}

std::unique_ptr<testsupport::ChildProcess> startChild(const std::vector<std::string>& argv) {
  auto child = testsupport::ChildProcess::Start(argv);
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", argv[0].c_str(), child.error().message().c_str());
    std::exit(1);
  }
  return std::move(*child);
}

// GetState of the served launcher at base (its URL before "#token=").
bool ready(const std::string& base, const std::string& token) {
  platform::HTTPRequest req;
  req.method = "POST";
  req.url = base + "bridge/GetState";
  req.headers.Add("X-Hollowmarch-Token", token);
  req.body = "[]";
  auto resp = platform::Do(Background(), req);
  return resp && resp->status == 200 && resp->body.find("\"ready\":true") != std::string::npos;
}

struct Served {
  double url = 0, ready = 0;
};
Served serve(const std::string& launcher) {
  auto t0 = std::chrono::steady_clock::now();
  auto since = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  auto child = startChild({launcher, "--serve"});
  std::string url = lineStarting(*child, "HOLLOWMARCH_SERVE_URL=");
  Served s{.url = since()};
  auto hash = url.find("#token=");
  std::string base = url.substr(0, hash), token = url.substr(hash + 7);
  while (!ready(base, token)) {
    if (since() > 60) {
      child->Kill();
      std::fprintf(stderr, "serve mode never became ready\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
  s.ready = since();
  return s;
}

void cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HM_BINARY_DIR "/src/cmd/cli/hollowmarch-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = testsupport::RunProcess(argv);
  if (!out || out->exitCode != 0) {
    std::fprintf(stderr, "hollowmarch-cli %s failed\n", args[0].c_str());
    std::exit(1);
  }
}

std::string cliOutput(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HM_BINARY_DIR "/src/cmd/cli/hollowmarch-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = testsupport::RunProcess(argv);
  return out ? std::string(TrimSpace(out->out)) : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::vector<const char*> again = {"xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
    for (int i = 0; i < argc; i++) again.push_back(argv[i]);
    again.push_back(nullptr);
    execvp("xvfb-run", const_cast<char* const*>(again.data()));
    std::perror("xvfb-run");
    return 1;
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no running launcher to hand over to
  const bool small = std::getenv("HM_BENCH_SMALL") != nullptr;
  const char* r = std::getenv("HM_BENCH_ROUNDS");
  const int rounds = r && std::atoi(r) > 0 ? std::atoi(r) : (small ? 1 : 9);
  const std::string launcher = HM_BINARY_DIR "/src/cmd/gui/hollowmarch";

  fs::path root = PathFromUtf8(bench::TempDir()) / "hm-bench-window-start";
  fs::remove_all(root);
  fs::create_directories(root / "data" / "game");
  setenv("LOCALAPPDATA", PathToUtf8(root / "data").c_str(), 1);
  // GTK without animations, which WebKit takes as a wish for reduced motion
  // (the page's drifting background holds still), and without a blinking
  // caret, so that a picture can be compared with a later one.
  fs::create_directories(root / "xdg" / "gtk-3.0");
  if (WriteFile(root / "xdg" / "gtk-3.0" / "settings.ini",
                "[Settings]\ngtk-enable-animations=0\ngtk-cursor-blink=0\n"))
    return 1;
  setenv("XDG_CONFIG_HOME", PathToUtf8(root / "xdg").c_str(), 1);
  fs::copy_file(HM_BINARY_DIR "/tests/game/fixtures/versioned/SkyrimSE.exe",
                root / "data" / "game" / "SkyrimSE.exe");
  const std::string key = HM_SOURCE_DIR "/tools/demo/demo-release-key.pem";
  // Static, so that an early exit of the benchmark ends it too.
  static std::unique_ptr<testsupport::ChildProcess> demo;
  demo = startChild({HM_BINARY_DIR "/tools/hm-demo-server", "--port", "0", "--status-port", "0",
                     "--print-url", "--accounts", "--skse",
                     HM_BINARY_DIR "/tests/launch/skse64_2_02_06.7z", "--sign", key});
  std::string manifest = lineStarting(*demo, "");
  std::thread drain([&] {
    while (demo->ReadLine()) {
    }
  });
  cli({"config", "set", "manifest-url", manifest});
  cli({"config", "set", "manifest-key", cliOutput({"publish", "pubkey", key})});
  cli({"config", "set", "game-path", PathToUtf8(root / "data" / "game")});

  // The static copy, from the page served by the launcher itself.
  {
    static std::unique_ptr<testsupport::ChildProcess> served;  // static: as the demo server
    served = startChild({launcher, "--serve"});
    std::string url = lineStarting(*served, "HOLLOWMARCH_SERVE_URL=");
    bench::Shell(Sprintf("node %s/bench/window_static_copy.js '%s' %s/frontend/dist %s",
                         HM_SOURCE_DIR, url, HM_SOURCE_DIR, PathToUtf8(root / "copy")));
    served.reset();
  }
  const std::vector<std::string> bare = {HM_BINARY_DIR "/bench/bench_bare_webview",
                                         "file://" + PathToUtf8(root / "copy" / "static.html"),
                                         std::to_string(kWidth), std::to_string(kHeight)};

  Screen screen;
  // What each side shows once settled: the picture it is timed to reach.
  Picture ours = start(screen, {launcher}, nullptr).picture;
  Picture theirs = start(screen, bare, nullptr).picture;
  keep(ours, "hm-bench-window-launcher");
  keep(theirs, "hm-bench-window-bare");
  std::vector<double> a, b;
  for (int i = 0; i < rounds; i++) {
    a.push_back(start(screen, {launcher}, &ours).seconds);
    b.push_back(start(screen, bare, &theirs).seconds);
  }
  std::vector<double> url, readyAt;
  for (int i = 0; i < rounds; i++) {
    Served s = serve(launcher);
    url.push_back(s.url);
    readyAt.push_back(s.ready);
  }
  demo->Kill();
  drain.join();
  fs::remove_all(root);

  double oursT = bench::Median(a), bareT = bench::Median(b);
  std::printf("Window start under Xvfb, %d rounds alternating:\n", rounds);
  std::printf(
      "  launcher to its first state %.0f ms; bare WebKitGTK window with a static copy "
      "%.0f ms: ratio %.2fx (goal <= 1.3x)\n",
      oursT * 1e3, bareT * 1e3, oursT / bareT);
  std::printf("Serve mode: address printed after %.0f ms, GetState ready after %.0f ms\n",
              bench::Median(url) * 1e3, bench::Median(readyAt) * 1e3);
}
