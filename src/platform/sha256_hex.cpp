/*
 * Produces the hex form of a digest by viewing the 32 raw bytes from Final as characters for
 * HexEncode.
 */
#include "base/encoding.h"
#include "platform/sha256.h"

namespace hm::platform {

std::string SHA256::FinalHex() {
  Digest d = Final();
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string SHA256Hex(std::string_view data) {
  SHA256 h;
  h.Update(data);
  return h.FinalHex();
}

}  // namespace hm::platform
