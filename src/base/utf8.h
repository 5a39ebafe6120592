// UTF-8 decoding and UTF-16 conversion (the Windows API speaks UTF-16).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace hm {

inline constexpr char32_t kRuneError = 0xfffd;

// The first rune of s and its width in bytes. An empty string gives
// (kRuneError, 0); an invalid byte gives (kRuneError, 1).
std::pair<char32_t, size_t> DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s);

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

}  // namespace hm
