// Helpers for the game tests: environment variables set for one scope, and the
// fixture locations handed over by CTest.
#pragma once

#include <optional>
#include <string>

#include "base/files.h"
#include "platform/env.h"

namespace hm::game {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(platform::LookupEnv(name_)) {
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& v) {
    if (v)
      platform::Setenv(name_, *v).ignore();
    else
      platform::Unsetenv(name_).ignore();
  }
  std::string name_;
  std::optional<std::string> old_;
};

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
