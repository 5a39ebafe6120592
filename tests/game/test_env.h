// Helpers for the game tests: the fixture locations handed over by CTest.
#pragma once

#include <string>

#include "base/files.h"
#include "platform/env.h"
#include "support/scoped_env.h"

namespace hm::game {

using testsupport::ScopedEnv;

// A Linux path from CTest's environment, as the test's platform opens it
// (Wine shows the Linux root as drive Z:).
inline std::string FixturePath(const char* var, std::string_view rel = "") {
  std::string p = platform::Getenv(var);
#ifdef _WIN32
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
#endif
  if (!rel.empty()) p = PathToUtf8(PathFromUtf8(p) / PathFromUtf8(rel));
  return p;
}

}  // namespace hm::game
