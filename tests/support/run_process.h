// Runs a program to completion and captures its output, for tests of the
// executables themselves.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace hm::testsupport {

struct ProcessOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// argv[0] is the program's path; the environment is inherited.
Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv);

// A program left running in the background with its output discarded, for
// tests that end it the hard way (as a crash or a killed process would end).
class StartedProcess {
 public:
  static Result<StartedProcess> Start(const std::vector<std::string>& argv);
  StartedProcess(StartedProcess&& other) noexcept;
  StartedProcess& operator=(StartedProcess&&) = delete;
  ~StartedProcess();  // kills it if it still runs
  // Ends it at once (SIGKILL, TerminateProcess) and waits until it is gone.
  void Kill();

 private:
  StartedProcess() = default;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int pid_ = -1;
#endif
};

// The path of a program built by this build, given its path relative to the
// build folder (e.g. "src/cmd/cli/hollowmarch-cli"); ".exe" is added on Windows.
std::string BuiltProgram(const std::string& relative);

// Runs this build's hollowmarch-cli with args; a failure to start it fails the
// calling test and gives an empty output with exit code -1.
ProcessOutput RunCli(std::vector<std::string> args);

}  // namespace hm::testsupport
