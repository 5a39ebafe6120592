// Lexical path cleaning in the manner of Go's filepath.Clean: redundant
// separators and "." steps removed, ".." resolved where possible, no trailing
// separator. In the Windows style both "/" and "\" separate and the result
// uses "\", keeping a drive ("C:") or UNC ("\\server\share") volume in front.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hm {

enum class PathStyle { Posix, Windows };

// The style of the system the launcher runs on.
inline constexpr PathStyle kNativePathStyle =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::Windows : PathStyle::Posix;

std::string CleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// True when path is dir or lies below it, both cleaned first; Windows-style
// paths compare without regard to letter case, as that file system does.
bool PathWithin(std::string_view path, std::string_view dir, PathStyle style = kNativePathStyle);

}  // namespace hm
