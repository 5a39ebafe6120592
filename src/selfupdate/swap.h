// The file steps of the hand-over, apart so that each can be checked alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace hm::selfupdate {

struct SwapStep {
  const char* name;
  std::function<Error()> run;
};

// In order: the old build is kept as "<target>.old" (linked, else copied),
// then the running new build (self) replaces target in one rename. Target
// names a whole launcher before, between and after them, so a hand-over
// killed at any point leaves the player's shortcut working; a step that
// fails leaves the old build at target.
std::vector<SwapStep> swapSteps(const std::string& self, const std::string& target);

}  // namespace hm::selfupdate
