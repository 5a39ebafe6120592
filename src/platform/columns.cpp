#include "platform/console.h"

#include "base/strings.h"
#include "platform/env.h"

namespace hm::platform {

// COLUMNS as a shell or the user sets it, when it is a sensible width.
std::optional<int> ColumnsFromEnv() {
  auto text = LookupEnv("COLUMNS");
  if (!text) return std::nullopt;
  auto cols = Atoi(TrimSpace(*text));
  if (!cols || *cols <= 0 || *cols > 10000) return std::nullopt;
  return static_cast<int>(*cols);
}

}  // namespace hm::platform
