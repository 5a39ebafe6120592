// Text wrapped to a width, for help texts on a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hm {

// The characters a terminal shows for UTF-8 text (one per code point).
size_t DisplayWidth(std::string_view s);
// text's words in lines of at most width characters, each ending in a line
// break; the first line starts with first, the others with indent spaces. A
// word longer than a line stands alone on its line.
std::string WrapText(std::string_view text, size_t width, std::string_view first = "",
                     size_t indent = 0);
// Paragraphs separated by blank lines, each wrapped, a blank line between.
std::string WrapParagraphs(std::string_view text, size_t width);

struct WrapRow {
  std::string left, right;
};
// "  left   right" lines with the rights in one column, each wrapped under
// itself; a left too long for the column has its right on the next line.
std::string WrapColumns(const std::vector<WrapRow>& rows, size_t width);

}  // namespace hm
