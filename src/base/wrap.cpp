/*
 * Breaks text greedily between words, measuring in code points. WrapText fills the lines;
 * WrapParagraphs and WrapColumns call it per paragraph or row. Each result already ends in a line
 * break, so they simply append.
 */
#include "base/wrap.h"

#include <algorithm>

#include "base/strings.h"

namespace hm {
namespace {

// A left column wider than this would leave the rights too little room.
constexpr size_t kMaxLeftColumn = 22;

}  // namespace

size_t DisplayWidth(std::string_view s) {
  // Continuation bytes (10xxxxxx) are skipped, so the two bytes of "é" count once.
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string WrapText(std::string_view text, size_t width, std::string_view first, size_t indent) {
  std::string out(first);
  size_t used = DisplayWidth(first);
  bool lineEmpty = true;
  for (std::string_view word : Fields(text)) {
    size_t w = DisplayWidth(word);
    // The 1 is the joining space. An empty line takes its word at any width, so an overlong word
    // overflows.
    if (!lineEmpty && used + 1 + w > width) {
      out += "\n" + std::string(indent, ' ');
      used = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      used++;
    }
    out += word;
    used += w;
    lineEmpty = false;
  }
  return out + "\n";
}

std::string WrapParagraphs(std::string_view text, size_t width) {
  std::string out;
  for (const std::string& para : Split(text, "\n\n")) {
    if (!out.empty()) out += "\n";
    out += WrapText(para, width);
  }
  return out;
}

std::string WrapColumns(const std::vector<WrapRow>& rows, size_t width) {
  size_t left = 0;
  for (const WrapRow& r : rows) {
    size_t w = DisplayWidth(r.left);
    // Longer lefts don't widen the column: lefts of 4, 10 and 30 give left 10 and indent 15.
    if (w <= kMaxLeftColumn) left = std::max(left, w);
  }
  const size_t indent = 2 + left + 3;
  std::string out;
  for (const WrapRow& r : rows) {
    std::string head = "  " + r.left;
    if (DisplayWidth(r.left) > left) {
      out += head + "\n";
      head = std::string(indent, ' ');
    } else {
      head += std::string(indent - DisplayWidth(head), ' ');
    }
    out += WrapText(r.right, width, head, indent);
  }
  return out;
}

}  // namespace hm
