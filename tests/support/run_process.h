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

// The path of a program built by this build, given its path relative to the
// build folder (e.g. "src/cmd/cli/hollowmarch-cli"); ".exe" is added on Windows.
std::string BuiltProgram(const std::string& relative);

// Runs this build's hollowmarch-cli with args; a failure to start it fails the
// calling test and gives an empty output with exit code -1.
ProcessOutput RunCli(std::vector<std::string> args);

}  // namespace hm::testsupport
