// Runs a program to completion and captures its output, for tests of the
// executables themselves.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hm::testsupport {

struct ProcessOutput {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// argv[0] is the program's path; the environment is inherited. Standard input
// is the test's own, or input when given.
Result<ProcessOutput> RunProcess(const std::vector<std::string>& argv,
                                 const std::optional<std::string>& input = std::nullopt);

// A program left running while the test talks to it; its standard output is
// read by the test. Killed by the destructor if it still runs.
class ChildProcess {
 public:
  // argv[0] is the program's path; the environment is inherited. With
  // writeStdin its standard input is written by the test (Write).
  static Result<std::unique_ptr<ChildProcess>> Start(const std::vector<std::string>& argv,
                                                     bool writeStdin = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of its standard output without the line end; none once
  // the output has ended.
  std::optional<std::string> ReadLine();
  // Writes to its standard input.
  void Write(std::string_view text);
  // Ends it at once, as kill -9 (TerminateProcess on Windows) does, and waits for it.
  void Kill();
  // Its exit code, once it has ended within timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  struct Handles;
  explicit ChildProcess(std::unique_ptr<Handles> h);
  std::unique_ptr<Handles> h_;
};

// The path of a program built by this build, given its path relative to the
// build folder (e.g. "src/cmd/cli/hollowmarch-cli"); ".exe" is added on Windows.
std::string BuiltProgram(const std::string& relative);

// Runs this build's hollowmarch-cli with args (and input on its standard input
// when given); a failure to start it fails the calling test and gives an empty
// output with exit code -1.
ProcessOutput RunCli(std::vector<std::string> args,
                     const std::optional<std::string>& input = std::nullopt);

}  // namespace hm::testsupport
