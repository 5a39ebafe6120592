// Real nginx on loopback, the host players meet: one process in the
// foreground (no master, no daemon) whose configuration, pid file, logs and
// temporary folders all live under a prefix folder of the test's. The Linux
// tests spawn it; the Windows tests (under Wine) start the same Linux program
// through CreateProcess and a shell that gives its process id.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace hm::testsupport {

class Nginx {
 public:
  Nginx() = default;
  ~Nginx() { Stop(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Why nginx cannot run here ("" when it can), for GTEST_SKIP.
  static std::string Unavailable();
  // A folder of the test's as nginx names it (under Wine: a Z: path turned
  // into the Linux path).
  static std::string HostPath(const std::filesystem::path& p);
  // The "http { ... }" preamble that keeps every file nginx writes under the
  // prefix; the access log records each request's range and bytes sent
  // (AccessLog).
  static std::string HTTPPreamble(const std::filesystem::path& prefix);

  // Writes `config` (a whole nginx.conf) under the prefix, starts nginx and
  // waits until this nginx listens on every port (not some other program
  // that holds one of them). For ports the test already holds: the same ones
  // again, or a network namespace of its own.
  Error Start(const std::filesystem::path& prefix, const std::string& config,
              const std::vector<int>& ports);
  // Starts nginx with the configuration `configFor` makes for `count` free
  // loopback ports, and gives those ports. A port that another program takes
  // between its choice and nginx's bind is replaced, and nginx started again.
  Result<std::vector<int>> StartOnFreePorts(
      const std::filesystem::path& prefix, size_t count,
      const std::function<std::string(const std::vector<int>&)>& configFor);
  // Stops nginx and waits until its ports are closed.
  void Stop();

  struct Logged {
    std::string request;  // "GET /path HTTP/1.1"
    int status = 0;
    std::string range;  // the request's Range header, "-" when none
    int64_t bodyBytes = 0;
  };
  // The requests served so far, oldest first.
  std::vector<Logged> AccessLog() const;

 private:
  static int FreePort();

  std::filesystem::path prefix_;
  std::vector<int> ports_;
  bool running_ = false;
  long long pid_ = -1;
};

}  // namespace hm::testsupport
