// Real nginx on loopback, the host players meet: one process in the
// foreground (no master, no daemon) whose configuration, pid file, logs and
// temporary folders all live under a prefix folder of the test's. The Linux
// tests spawn it; the Windows tests (under Wine) start the same Linux program
// through CreateProcess and stop it with "nginx -s stop".
#pragma once

#include <filesystem>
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
  // A free loopback port to put into a configuration.
  static int FreePort();
  // The "http { ... }" preamble that keeps every file nginx writes under the
  // prefix; the access log records each request's range and bytes sent
  // (AccessLog).
  static std::string HTTPPreamble(const std::filesystem::path& prefix);

  // Writes `config` (a whole nginx.conf) under the prefix, starts nginx and
  // waits until it listens on every port.
  Error Start(const std::filesystem::path& prefix, const std::string& config,
              const std::vector<int>& ports);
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
  std::filesystem::path prefix_;
  std::vector<int> ports_;
  bool running_ = false;
  long long pid_ = -1;  // Linux only
};

}  // namespace hm::testsupport
