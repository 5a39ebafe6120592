// The loopback bridge's request head: any bytes a local process sends.
#include "fuzz.h"
#include "shell/http_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto head = hm::shell::parseRequestHead(hm::fuzz::Bytes(data, size));
  if (head) hm::fuzz::Require(head->length <= 4 * 1024 * 1024);
  return 0;
}
