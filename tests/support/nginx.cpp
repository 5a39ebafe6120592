#include "support/nginx.h"

#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/format.h"
#include "base/strings.h"
#include "platform/socket.h"

#ifdef _WIN32
#include <windows.h>

#include "base/utf8.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif

namespace hm::testsupport {
namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr int kStartsOnFreePorts = 8;

// nginx's answer when a port it should listen on is taken.
inline const Error ErrPortTaken = NewError("a port nginx should listen on is taken");

bool portTaken(const std::string& errorLog) {
  return errorLog.find("Address already in use") != std::string::npos;
}

bool listening(int port) {
  return static_cast<bool>(platform::TcpConn::Connect("127.0.0.1", static_cast<uint16_t>(port)));
}

std::vector<std::string> argsFor(const fs::path& prefix) {
  std::string p = Nginx::HostPath(prefix) + "/";
  return {kNginx, "-p", p, "-c", p + "nginx.conf", "-e", p + "error.log"};
}

#ifdef _WIN32
Error startLinux(const std::vector<std::string>& argv) {
  std::string program = "Z:" + argv[0];
  for (char& c : program)
    if (c == '/') c = '\\';
  std::string cmd = program;
  for (size_t i = 1; i < argv.size(); i++) cmd += " " + argv[i];
  std::u16string w = Utf8ToUtf16(cmd);
  std::wstring line(w.begin(), w.end());
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return Errorf("start %s: error %d", argv[0], static_cast<int>(GetLastError()));
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return Error();
}

// Wine hands no handle on a Linux program it starts, so nginx is started
// through a shell that first writes its process id (nginx then takes the
// shell's place), and it is watched and stopped by that id.
Result<long long> spawn(const fs::path& prefix) {
  fs::path idFile = prefix / "launched.pid";
  std::string idPath = Nginx::HostPath(idFile);
  std::string script =
      "echo $$ >" + idPath + ".new && mv " + idPath + ".new " + idPath + " && exec";
  for (const auto& a : argsFor(prefix)) script += " " + a;
  script += " >" + Nginx::HostPath(prefix / "stderr.log") + " 2>&1";
  TRY(startLinux({"/bin/sh", "-c", "\"" + script + "\""}));
  for (int i = 0; i < 400; i++) {
    if (auto id = ReadFile(idFile))
      if (auto pid = Atoi(TrimSpace(*id))) return *pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return Errorf("nginx's shell did not start");
}

bool alive(long long pid) {
  // A process that has ended but is not yet reaped reads "Z" (or "X").
  auto stat = ReadFile(PathFromUtf8(Sprintf("Z:\\proc\\%d\\stat", pid)));
  if (!stat) return false;
  size_t paren = stat->rfind(')');
  return paren == std::string::npos || paren + 2 >= stat->size() ||
         (stat->at(paren + 2) != 'Z' && stat->at(paren + 2) != 'X');
}

void sendSignal(long long pid, const char* name) {
  startLinux({"/bin/kill", Sprintf("-%s", name), Sprintf("%d", pid)}).ignore();
}
#else
// It dies with the test, also a killed one (the signal follows the thread
// that starts it: the test's own).
Result<long long> spawn(const fs::path& prefix) {
  std::vector<std::string> argv = {kSetpriv, "--pdeathsig", "KILL", "--"};
  for (auto& a : argsFor(prefix)) argv.push_back(std::move(a));
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  std::string out = PathToUtf8(prefix / "stderr.log");
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, kSetpriv, &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return Errorf("start nginx: %w", ErrnoError(rc));
  return static_cast<long long>(pid);
}

bool alive(long long pid) {
  int status = 0;
  return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == 0;
}

void sendSignal(long long pid, const char* name) {
  ::kill(static_cast<pid_t>(pid), std::string_view(name) == "KILL" ? SIGKILL : SIGTERM);
}
#endif

// Stops the process and waits until it has ended.
void stopProcess(long long pid) {
  sendSignal(pid, "TERM");
  for (int i = 0; i < 100 && alive(pid); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!alive(pid)) return;
  sendSignal(pid, "KILL");
  while (alive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

}  // namespace

std::string Nginx::HostPath(const fs::path& p) {
  std::string s = PathToUtf8(p);
#ifdef _WIN32
  // Wine starts a Linux program given by its Z: path; its arguments stay Unix paths.
  if (s.size() > 2 && s[1] == ':') s = s.substr(2);
  for (char& c : s)
    if (c == '\\') c = '/';
#endif
  return s;
}

std::string Nginx::Unavailable() {
#ifdef _WIN32
  if (!Stat(PathFromUtf8(std::string("Z:") + kNginx))) return "nginx is not installed";
#else
  if (!Stat(PathFromUtf8(kNginx))) return "nginx is not installed";
#endif
  return "";
}

int Nginx::FreePort() {
  auto s = platform::TcpListener::Listen("127.0.0.1", 0);
  return s ? (*s)->Port() : 0;
}

std::string Nginx::HTTPPreamble(const fs::path& prefix) {
  std::string p = HostPath(prefix);
  return Sprintf(
      "daemon off;\nmaster_process off;\npid %s/nginx.pid;\nevents { worker_connections 256; }\n"
      "http {\n"
      "  types { application/json json; text/plain txt; }\n"
      "  default_type application/octet-stream;\n"
      "  log_format ranges '$request|$status|$http_range|$body_bytes_sent';\n"
      "  access_log %s/access.log ranges;\n"
      "  client_body_temp_path %s/body;\n  proxy_temp_path %s/proxy;\n"
      "  fastcgi_temp_path %s/fastcgi;\n  uwsgi_temp_path %s/uwsgi;\n"
      "  scgi_temp_path %s/scgi;\n",
      p, p, p, p, p, p, p);
}

Error Nginx::Start(const fs::path& prefix, const std::string& config,
                   const std::vector<int>& ports) {
  Stop();
  prefix_ = prefix;
  ports_ = ports;
  TRY(WriteFile(prefix / "nginx.conf", config));
  for (const char* stale : {"nginx.pid", "launched.pid", "error.log"})
    Remove(prefix / stale).ignore();
  pid_ = TRY(spawn(prefix));
  running_ = true;
  // Listening on a port proves nothing: another program may hold it. nginx
  // writes its pid file once it has bound every port, so the file naming
  // this process is the proof.
  for (int i = 0; i < 400; i++) {
    if (!alive(pid_)) {
      running_ = false;
      std::string log = ReadFile(prefix_ / "error.log").value_or("");
      std::string why = ReadFile(prefix_ / "stderr.log").value_or("") + log;
      if (portTaken(log)) return WrapError("nginx quit: " + why, ErrPortTaken);
      return Errorf("nginx quit: %s", why);
    }
    if (std::string log = ReadFile(prefix_ / "error.log").value_or(""); portTaken(log)) {
      // It would try again for 2.5 s and might then take a port freed in the
      // meantime; a new start on new ports is the sound way.
      running_ = false;
      stopProcess(pid_);
      return WrapError("nginx could not listen: " + log, ErrPortTaken);
    }
    bool all = Atoi(TrimSpace(ReadFile(prefix_ / "nginx.pid").value_or(""))) == pid_;
    for (int port : ports) all = all && listening(port);
    if (all) return Error();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  Stop();
  return Errorf("nginx did not start listening: %s", ReadFile(prefix_ / "error.log").value_or(""));
}

Result<std::vector<int>> Nginx::StartOnFreePorts(
    const fs::path& prefix, size_t count,
    const std::function<std::string(const std::vector<int>&)>& configFor) {
  Error last;
  for (int attempt = 0; attempt < kStartsOnFreePorts; attempt++) {
    std::vector<int> ports;
    for (size_t i = 0; i < count; i++) ports.push_back(FreePort());
    last = Start(prefix, configFor(ports), ports);
    if (!last) return ports;
    if (!Is(last, ErrPortTaken)) return last;
  }
  return last;
}

void Nginx::Stop() {
  if (!std::exchange(running_, false)) return;
  stopProcess(pid_);
  pid_ = -1;
  for (int i = 0; i < 400; i++) {
    bool any = false;
    for (int port : ports_) any = any || listening(port);
    if (!any) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

std::vector<Nginx::Logged> Nginx::AccessLog() const {
  std::vector<Logged> out;
  for (const auto& line : Split(ReadFile(prefix_ / "access.log").value_or(""), "\n")) {
    std::vector<std::string> f = Split(line, "|");
    if (f.size() != 4) continue;
    out.push_back({f[0], static_cast<int>(Atoi(f[1]).value_or(0)), f[2], Atoi(f[3]).value_or(0)});
  }
  return out;
}

}  // namespace hm::testsupport
