// The names beside the executable used by the hand-over.
#pragma once

#include <string>
#include <string_view>

namespace hm::selfupdate {

inline std::string NewPath(const std::string& exe) {
  return exe + ".new";
}
inline std::string OldPath(const std::string& exe) {
  return exe + ".old";
}

// Exactly 64 hexadecimal digits, either case.
bool validDigest(std::string_view s);

}  // namespace hm::selfupdate
