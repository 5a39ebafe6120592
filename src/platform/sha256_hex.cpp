#include "platform/sha256.h"

namespace hm::platform {

std::string HexEncode(const void* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; i++) {
    out[2 * i] = kDigits[p[i] >> 4];
    out[2 * i + 1] = kDigits[p[i] & 15];
  }
  return out;
}

std::string SHA256::FinalHex() {
  Digest d = Final();
  return HexEncode(d.data(), d.size());
}

std::string SHA256Hex(std::string_view data) {
  SHA256 h;
  h.Update(data);
  return h.FinalHex();
}

}  // namespace hm::platform
