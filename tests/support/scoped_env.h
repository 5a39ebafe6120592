// Sets (or unsets) an environment variable for one scope and restores it after,
// telling a variable set to "" apart from an unset one.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace hm::testsupport {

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

}  // namespace hm::testsupport
