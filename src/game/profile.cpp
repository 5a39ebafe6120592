#include "game/game.h"
#include "platform/sha256.h"

namespace hm::game {

int64_t NewProfileID() {
  std::array<uint8_t, 4> b{};
  // A failing random source leaves the bytes zero: the lowest number.
  if (platform::RandomBytes(b.data(), b.size())) b = {};
  return ProfileIDFromBytes(b);
}

}  // namespace hm::game
