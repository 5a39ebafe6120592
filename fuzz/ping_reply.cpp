// The status responder's reply: any datagram from the network.
#include "fuzz.h"
#include "netstat/ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool valid = false;
  // The seeds answer this nonce, so the fuzzer starts past the nonce check.
  hm::netstat::parseReply(hm::fuzz::Bytes(data, size), 0x01020304, &valid);
  return 0;
}
