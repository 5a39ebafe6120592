#include "app/app.h"

namespace hm::app {

void App::logText(const std::string& /*line*/) {}

}  // namespace hm::app
