/*
 * Draws 16 bytes from the platform's random source and spells them as 32 hex digits, or fails.
 */
#include "shell/token.h"

#include "base/encoding.h"
#include "base/format.h"
#include "platform/sha256.h"

namespace hm::shell {

Result<std::string> newToken() {
  char raw[16];
  if (Error err = platform::RandomBytes(raw, sizeof raw)) return Errorf("random: %w", err);
  return HexEncode(std::string_view(raw, sizeof raw));
}

}  // namespace hm::shell
