/*
 * Resolves the log file and data folder, turning a failed lookup into an empty string.
 */
#include "app/paths.h"

#include "config/config.h"
#include "logfile/logfile.h"

namespace hm::app {

std::string logPathOrEmpty() {
  auto path = logfile::Path();
  return path ? *path : std::string();
}

std::string dataDirOrEmpty() {
  auto dir = config::Dir();
  return dir ? *dir : std::string();
}

}  // namespace hm::app
