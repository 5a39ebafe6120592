/*
 * A function-local static runs WSAStartup once; later calls return that first result, failure
 * included.
 */
#include "platform/windows/winsock.h"

#include <winsock2.h>

namespace hm::platform {

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace hm::platform
