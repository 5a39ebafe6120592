#include "platform/console.h"

#include <unistd.h>

#include <cstdio>

namespace hm::platform {

void UseBinaryStdio() {}

bool StderrIsTerminal() {
  return isatty(fileno(stderr)) != 0;
}

}  // namespace hm::platform
