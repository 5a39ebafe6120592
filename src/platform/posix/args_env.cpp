/*
 * Wraps the C library's environment calls and derives the per-user folders from them. Names and
 * values are copied into strings first because the C functions need a terminating null.
 */
#include <cstdlib>

#include "base/format.h"
#include "base/oserror.h"
#include "platform/args.h"
#include "platform/env.h"

namespace hm::platform {

std::vector<std::string> Args(int argc, char** argv) {
  return {argv, argv + argc};
}

std::string Getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  // Unset and empty look the same from here on, so both folder functions treat them alike.
  return v ? v : "";
}

Error Setenv(std::string_view name, std::string_view value) {
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
    return LastSysError();
  return Error();
}

Error Unsetenv(std::string_view name) {
  if (::unsetenv(std::string(name).c_str()) != 0) return LastSysError();
  return Error();
}

Result<std::string> UserConfigDir() {
  std::string dir = Getenv("XDG_CONFIG_HOME");
  if (dir.empty()) {
    dir = Getenv("HOME");
    if (dir.empty()) return Errorf("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return dir + "/.config";
  }
  // A relative value is an error; it does not fall back to $HOME.
  if (dir[0] != '/') return Errorf("path in $XDG_CONFIG_HOME is relative");
  return dir;
}

Result<std::string> UserHomeDir() {
  std::string dir = Getenv("HOME");
  if (dir.empty()) return Errorf("$HOME is not defined");
  return dir;
}

}  // namespace hm::platform
