#include "app/app.h"
#include "app/internal.h"
#include "logfile/logfile.h"

namespace hm::app {

void App::logText(const std::string& line) {
  if (log_) log_->Printf("%s", line);
}

}  // namespace hm::app
