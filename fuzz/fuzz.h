// What every fuzz target defines: libFuzzer's entry point. The same source
// builds into a libFuzzer program (scripts/fuzz.sh) and, with replay_main.cpp,
// into a test that runs the target over its committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace hm::fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: a crash the fuzzer reports.
inline void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace hm::fuzz
