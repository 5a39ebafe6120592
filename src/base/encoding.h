// Hexadecimal and Base64 text forms of byte strings.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm {

std::string HexEncode(std::string_view bytes);  // lower case
// The digit of a value from 0 to 15, in lower case unless `upper`.
char HexDigit(unsigned v, bool upper = false);
// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char c);
// Either letter case; an odd length or a non-hex character is an error.
Result<std::string> HexDecode(std::string_view text);

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view bytes);
Result<std::string> Base64Decode(std::string_view text);
// URL-safe alphabet ("-" and "_") without padding.
std::string Base64URLEncode(std::string_view bytes);
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace hm
