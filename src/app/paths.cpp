#include "app/paths.h"

#include "config/config.h"

namespace hm::app {

std::string logPathOrEmpty() {
  return {};
}

std::string dataDirOrEmpty() {
  auto dir = config::Dir();
  return dir ? *dir : std::string();
}

}  // namespace hm::app
