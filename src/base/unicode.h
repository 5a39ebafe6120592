// Unicode facts as Go's standard library has them, from tables generated out
// of Go's own data (tools/gen/unicode_tables.go): which runes strconv.IsPrint
// accepts, and unicode.ToLower.
#pragma once

#include <string>
#include <string_view>

namespace hm {

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space; not other spaces, controls, format characters, surrogates,
// private-use, unassigned code points or noncharacters.
bool IsPrint(char32_t r);

// Go's unicode.ToLower of one rune.
char32_t ToLowerRune(char32_t r);

// Go's strings.ToLower: every rune lower-cased; an invalid UTF-8 byte in a
// string that is not plain ASCII becomes U+FFFD.
std::string ToLowerUnicode(std::string_view s);

}  // namespace hm
