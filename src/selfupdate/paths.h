// The names beside the executable used by the hand-over.
#pragma once

#include <string>

namespace hm::selfupdate {

inline std::string NewPath(const std::string& exe) {
  return exe + ".new";
}
inline std::string OldPath(const std::string& exe) {
  return exe + ".old";
}

}  // namespace hm::selfupdate
