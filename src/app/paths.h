// The folders the snapshot shows; empty when they cannot be resolved.
#pragma once

#include <string>

namespace hm::app {

std::string logPathOrEmpty();
std::string dataDirOrEmpty();

}  // namespace hm::app
