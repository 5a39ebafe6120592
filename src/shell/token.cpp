#include "shell/token.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <bcrypt.h>
#else
#include <openssl/rand.h>
#endif

namespace hm::shell {
namespace {

Error randomBytes(unsigned char* buf, size_t n) {
#ifdef _WIN32
  if (BCryptGenRandom(nullptr, buf, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    return NewError("random: BCryptGenRandom failed");
#else
  if (RAND_bytes(buf, static_cast<int>(n)) != 1) return NewError("random: RAND_bytes failed");
#endif
  return Error();
}

}  // namespace

Result<std::string> newToken() {
  unsigned char raw[16];
  if (Error err = randomBytes(raw, sizeof raw)) return err;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool tokenEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace hm::shell
