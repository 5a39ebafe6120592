// Sets (or unsets) an environment variable for one test and restores it after.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace hm::testing {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    std::string old = platform::Getenv(name_);
    if (!old.empty()) old_ = old;
    if (value)
      platform::Setenv(name_, *value).ignore();
    else
      platform::Unsetenv(name_).ignore();
  }
  ~ScopedEnv() {
    if (old_)
      platform::Setenv(name_, *old_).ignore();
    else
      platform::Unsetenv(name_).ignore();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace hm::testing
