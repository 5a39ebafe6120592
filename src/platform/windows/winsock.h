// Winsock must be started once per process before any socket call.
#pragma once

namespace hm::platform {

// Starts Winsock 2.2 on the first call; true when it is available.
bool StartWinsock();

}  // namespace hm::platform
