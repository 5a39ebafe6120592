// The checks on a 7z entry's name before anything is written for it: a name
// that passes must stay inside the game folder.
#include <string>

#include "base/strings.h"
#include "fuzz.h"
#include "skse/internal.h"
#include "skse/skse.h"

namespace {

using hm::fuzz::Require;

// Empty and "." elements are harmless: joining skips them.
bool Climbs(const std::string& rel) {
  for (const std::string& part : hm::Split(rel, "/"))
    if (part == "..") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name = hm::fuzz::Bytes(data, size);
  if (auto rel = hm::skse::entryTarget(name)) {
    Require(!rel->empty() && rel->front() != '/' && !Climbs(*rel));
    Require(rel->find('\\') == std::string::npos && rel->find(':') == std::string::npos);
  }
  std::string file = hm::skse::safeName(name);
  Require(!file.empty() && file != "." && file != "..");
  Require(file.find('/') == std::string::npos && file.find('\\') == std::string::npos);
  return 0;
}
