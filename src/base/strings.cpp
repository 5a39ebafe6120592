/*
 * Trims, folds, compares, splits, joins and parses strings with free functions that share no
 * state. Case changes and word splitting look at ASCII bytes alone, while trimming decodes UTF-8
 * runes at both ends and tests them against one set of spaces. TrimSpace and Fields return views
 * into the caller's buffer, which must outlive them; Split and Join return copies.
 */
#include "base/strings.h"

#include <charconv>

#include "base/utf8.h"

namespace hm {
namespace {

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200a;
  }
}

// Width of a space rune ending at s's end, or 0.
size_t TrailingSpace(std::string_view s) {
  // Going backwards there is no lead byte to start from, so suffixes of one to four bytes are
  // tried until one decodes to a rune of exactly that length. For U+3000 (E3 80 80) the last byte
  // and the last two fail, and the third try returns 3.
  for (size_t w = 1; w <= 4 && w <= s.size(); ++w) {
    auto [r, width] = DecodeRune(s.substr(s.size() - w));
    if (width == w && !(r == kRuneError && width == 1)) return IsSpaceRune(r) ? w : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, w] = DecodeRune(s);
    if (!IsSpaceRune(r) || (r == kRuneError && w == 1)) break;
    s.remove_prefix(w);
  }
  while (size_t w = TrailingSpace(s)) s.remove_suffix(w);
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}
bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix);
}

std::vector<std::string_view> Fields(std::string_view s) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && space(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !space(s[i])) i++;
    // Trailing blanks leave i equal to start, so they add no empty word.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at start each time and the loop below would not advance.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  // The rest is added even when empty: "a,b," gives "a", "b" and "".
  out.emplace_back(s.substr(start));
  return out;
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  unsigned diff = a.size() == b.size() ? 0 : 1;
  if (diff == 0) {
    // OR keeps each differing bit, so the loop needs no early exit.
    for (size_t i = 0; i < a.size(); ++i)
      diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  }
  return diff == 0;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::optional<int64_t> Atoi(std::string_view s) {
  // from_chars takes no plus sign, so it is removed here; a minus behind it must be refused, or
  // "+-5" would read as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace hm
