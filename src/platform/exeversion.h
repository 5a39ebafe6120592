// The file version from an executable's version resource (VS_FIXEDFILEINFO).
// Windows asks the system (GetFileVersionInfo / VerQueryValue); Linux reads
// the PE file itself, so both give the same numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

// The file has no version resource (or is missing, or is not a PE file).
inline const Error ErrNoVersionInfo = NewError("no version info");

// The four parts of the file version: most significant double-word's high and
// low word, then the least significant double-word's.
using FileVersion = std::array<uint16_t, 4>;

Result<FileVersion> ReadFileVersion(std::string_view path);

}  // namespace hm::platform
