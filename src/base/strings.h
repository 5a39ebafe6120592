// Small string helpers (ASCII case, Unicode white space trimming as Go's
// strings.TrimSpace).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hm {

// Trims leading and trailing white space (ASCII and Unicode spaces).
std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);                 // ASCII letters only
std::string ToUpper(std::string_view s);                 // ASCII letters only
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace hm
