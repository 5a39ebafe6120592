#include "support/bad_link.h"

#ifdef _WIN32

namespace hm::testsupport {

std::string BadLink::Unavailable() {
  return "network namespaces exist only on Linux";
}
Result<std::unique_ptr<BadLink>> BadLink::Make(const Shape&) {
  return NewError(Unavailable());
}
BadLink::~BadLink() = default;
std::string BadLink::HostAddress() {
  return "";
}
std::string BadLink::PlayerAddress() {
  return "";
}
BadLink::Inside::~Inside() = default;
BadLink::Inside::Inside(Inside&& other) noexcept : previous_(other.previous_) {}
BadLink::Inside BadLink::Enter(Side) const {
  return Inside(-1);
}
Result<int> BadLink::Spawn(Side, const std::vector<std::string>&, const fs::path&) {
  return NewError(Unavailable());
}
Error BadLink::Run(Side, const std::vector<std::string>&) {
  return NewError(Unavailable());
}
Error BadLink::SetOutage(bool) {
  return NewError(Unavailable());
}
Error BadLink::SetStall(bool) {
  return NewError(Unavailable());
}

}  // namespace hm::testsupport

#else

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/oserror.h"
#include "base/strings.h"

namespace hm::testsupport {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHub = "/usr/bin/vde_switch";
constexpr const char* kFilter = "/usr/bin/wirefilter";
constexpr const char* kIP = "/usr/sbin/ip";
constexpr const char* kNft = "/usr/sbin/nft";
constexpr const char* kTable = "inet hmlink";

// A fresh network namespace, held by the descriptor returned (-1 on failure).
int newNamespace() {
  int fd = -1;
  std::thread([&fd] {
    if (::unshare(CLONE_NEWNET) == 0) fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  }).join();
  return fd;
}

// fork + setns + exec; between fork and exec only system calls.
Result<int> spawnIn(int ns, const std::vector<std::string>& argv, int in, int out) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Errorf("fork: %w", ErrnoError(errno));
  if (pid == 0) {
    if (::setns(ns, CLONE_NEWNET) != 0) ::_exit(126);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return static_cast<int>(pid);
}

int openLog(const fs::path& log) {
  return ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

bool exited(int pid, int* status) {
  return ::waitpid(pid, status, WNOHANG) == pid;
}

void killAndWait(int pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

std::string BadLink::Unavailable() {
  if (::geteuid() != 0) return "network namespaces need root";
  for (const char* program : {kHub, kFilter, kIP, kNft})
    if (::access(program, X_OK) != 0)
      return Sprintf("%s is missing (scripts/packages.d/fetch.txt lists it)", program);
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun for tap devices";
  int ns = newNamespace();
  if (ns < 0) return Sprintf("cannot make a network namespace: %s", ErrnoError(errno).message());
  ::close(ns);
  return "";
}

std::string BadLink::HostAddress() {
  return "10.77.0.1";
}
std::string BadLink::PlayerAddress() {
  return "10.77.0.2";
}

Result<std::unique_ptr<BadLink>> BadLink::Make(const Shape& shape) {
  std::unique_ptr<BadLink> link(new BadLink());
  TRY(link->start(shape));
  return link;
}

Error BadLink::start(const Shape& shape) {
  host_ = newNamespace();
  player_ = newNamespace();
  if (host_ < 0 || player_ < 0) return Errorf("network namespace: %w", ErrnoError(errno));
  // Short: the hub's socket path must fit a socket address.
  dir_ = PathFromUtf8(TRY(MkdirTemp("", "hm-link-")));
  std::string id = std::to_string(::getpid() % 1000000);
  hostTap_ = "hm" + id + "h";
  playerTap_ = "hm" + id + "p";
  const std::string sock = PathToUtf8(dir_ / "hub");
  auto console = [&](Side side, std::vector<std::string> argv, const char* log) -> Error {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ErrnoError(errno);
    int out = openLog(dir_ / log);
    auto pid = out < 0 ? Result<int>(ErrnoError(errno)) : spawnIn(fdOf(side), argv, fds[0], out);
    ::close(fds[0]);
    if (out >= 0) ::close(out);
    if (!pid) {
      ::close(fds[1]);
      return pid.error();
    }
    children_.push_back(*pid);
    consoles_.push_back(fds[1]);
    return Error();
  };
  TRY(Run(Side::Host, {kIP, "link", "set", "lo", "up"}));
  TRY(Run(Side::Player, {kIP, "link", "set", "lo", "up"}));
  TRY(console(Side::Host, {kHub, "--hub", "--tap", hostTap_, "--sock", sock}, "hub.log"));
  TRY(waitForDevice(Side::Host, hostTap_));
  for (int i = 0; !Stat(dir_ / "hub" / "ctl"); i++) {
    if (i == 1000) return NewError("the hub did not open its socket");
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> filter = {kFilter, "-v", sock + ":tap://" + playerTap_};
  if (shape.delayMs > 0)
    filter.insert(filter.end(), {"-d", Sprintf("%d+%d", shape.delayMs, shape.jitterMs)});
  TRY(console(Side::Player, filter, "filter.log"));
  TRY(waitForDevice(Side::Player, playerTap_));
  for (auto [side, tap, address] : {std::tuple{Side::Host, hostTap_, HostAddress()},
                                    std::tuple{Side::Player, playerTap_, PlayerAddress()}}) {
    TRY(Run(side, {kIP, "addr", "add", address + "/24", "dev", tap}));
    TRY(Run(side, {kIP, "link", "set", tap, "up"}));
  }
  // Every packet to or from the player passes "cut" (empty unless an outage
  // or a stall is on), then loses its share.
  std::string loss =
      shape.lossPercent > 0 ? Sprintf(" numgen random mod 100 < %d drop", shape.lossPercent) : "";
  std::string rules = Sprintf(
      "table %s {\n"
      "  chain cut {\n  }\n"
      "  chain in {\n    type filter hook input priority 0; policy accept;\n"
      "    iifname \"%s\" jump cut\n    iifname \"%s\"%s\n  }\n"
      "  chain out {\n    type filter hook output priority 0; policy accept;\n"
      "    oifname \"%s\" jump cut\n    oifname \"%s\"%s\n  }\n"
      "}\n",
      kTable, playerTap_, playerTap_, loss.empty() ? " accept" : loss, playerTap_, playerTap_,
      loss.empty() ? " accept" : loss);
  TRY(WriteFile(dir_ / "rules.nft", rules));
  return Run(Side::Player, {kNft, "-f", PathToUtf8(dir_ / "rules.nft")});
}

Error BadLink::waitForDevice(Side side, const std::string& name) {
  for (int i = 0; i < 500; i++) {
    if (!Run(side, {kIP, "link", "show", name})) return Error();
    std::this_thread::sleep_for(10ms);
  }
  return Errorf("no device %s: %s%s", name, ReadFile(dir_ / "hub.log").value_or(""),
                ReadFile(dir_ / "filter.log").value_or(""));
}

BadLink::~BadLink() {
  for (int fd : consoles_) ::close(fd);  // the hub and the filter quit at the end of their console
  for (int pid : children_) {
    int status = 0;
    bool gone = false;
    for (int i = 0; i < 200 && !(gone = exited(pid, &status)); i++)
      std::this_thread::sleep_for(10ms);
    if (!gone) killAndWait(pid);
  }
  for (int fd : {host_, player_})
    if (fd >= 0) ::close(fd);
  // The hub removes its own socket folder as it quits; a second pass sweeps
  // what a walk that met it missed.
  std::error_code ec;
  if (!dir_.empty() && fs::remove_all(dir_, ec) == static_cast<uintmax_t>(-1))
    fs::remove_all(dir_, ec);
}

BadLink::Inside::~Inside() {
  if (previous_ < 0) return;
  ::setns(previous_, CLONE_NEWNET);
  ::close(previous_);
}

BadLink::Inside::Inside(Inside&& other) noexcept : previous_(std::exchange(other.previous_, -1)) {}

BadLink::Inside BadLink::Enter(Side side) const {
  int previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous >= 0 && ::setns(fdOf(side), CLONE_NEWNET) != 0) {
    ::close(previous);
    previous = -1;
  }
  return Inside(previous);
}

Result<int> BadLink::Spawn(Side side, const std::vector<std::string>& argv, const fs::path& log) {
  int out = openLog(log);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  Result<int> pid = out < 0 || in < 0
                        ? Result<int>(Errorf("%s: %w", PathToUtf8(log), ErrnoError(errno)))
                        : spawnIn(fdOf(side), argv, in, out);
  for (int fd : {in, out})
    if (fd >= 0) ::close(fd);
  return pid;
}

Error BadLink::Run(Side side, const std::vector<std::string>& argv) {
  fs::path log = dir_ / "run.log";
  int pid = TRY(Spawn(side, argv, log));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Error();
  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
  return Errorf("%s: %s", cmd, TrimSpace(ReadFile(log).value_or("failed")));
}

Error BadLink::setCut(const std::string& rule) {
  std::string cmd = Sprintf("flush chain %s cut", kTable);
  if (!rule.empty()) cmd += Sprintf("; add rule %s cut %s", kTable, rule);
  return Run(Side::Player, {kNft, cmd});
}

Error BadLink::SetOutage(bool on) {
  return setCut(on ? "drop" : "");
}

Error BadLink::SetStall(bool on) {
  // A bare acknowledgement is 52 bytes, a handshake's segment at most 60.
  return setCut(on ? Sprintf("iifname \"%s\" ip length > 100 drop", playerTap_) : "");
}

}  // namespace hm::testsupport

#endif
