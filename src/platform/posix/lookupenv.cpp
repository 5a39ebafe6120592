/*
 * Reads an environment variable, telling an unset one (nullopt) from an empty one.
 */
#include <cstdlib>

#include "platform/env.h"

namespace hm::platform {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace hm::platform
