// Lexical path cleaning in the manner of Go's filepath.Clean: redundant
// separators and "." steps removed, ".." resolved where possible, no trailing
// separator. On Windows both "/" and "\" separate and the result uses "\",
// keeping a drive ("C:") or UNC ("\\server\share") volume in front.
#pragma once

#include <string>
#include <string_view>

namespace hm {

std::string CleanPath(std::string_view path);

}  // namespace hm
