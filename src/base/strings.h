// Small string helpers (ASCII case, Unicode white space trimming as Go's
// strings.TrimSpace).
#pragma once

#include <cstdint>
#include <optional>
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
// The words of s between runs of ASCII white space (Go's strings.Fields for
// ASCII text).
std::vector<std::string_view> Fields(std::string_view s);
// Equality in time that depends only on the lengths, not on where the first
// difference is (for secrets such as tokens and nonces).
bool ConstantTimeEqual(std::string_view a, std::string_view b);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Go's strconv.Atoi on 64 bits: an optional sign and decimal digits, nothing
// else; out of range is no number.
std::optional<int64_t> Atoi(std::string_view s);

}  // namespace hm
