#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace hm::platform {

void UseBinaryStdio() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool StderrIsTerminal() {
  return _isatty(_fileno(stderr)) != 0;
}

}  // namespace hm::platform
