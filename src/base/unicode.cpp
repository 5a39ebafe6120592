/*
 * Answers questions about single runes by binary search in sorted range tables, and lower-cases
 * whole strings by decoding, mapping and re-encoding one rune at a time.
 */
#include "base/unicode.h"

#include <algorithm>
#include <cstdint>

#include "base/strings.h"
#include "base/utf8.h"

namespace hm {
namespace {

struct PrintRange {
  char32_t lo, hi;
};

// Only every stride-th rune counted from lo is mapped, by adding delta. With lo U+0100, stride 2
// and delta 1, U+0100 becomes U+0101 while U+0101 stays.
struct LowerRun {
  char32_t lo, hi;
  int32_t stride, delta;
};

#include "base/unicode_tables.inc"

// The last entry whose lo is at most r, or null.
template <class T, size_t N>
const T* Covering(const T (&table)[N], char32_t r) {
  // Needs entries sorted by lo and not overlapping, since only the one just before the found
  // position is tested against hi.
  auto it = std::upper_bound(std::begin(table), std::end(table), r,
                             [](char32_t v, const T& e) { return v < e.lo; });
  if (it == std::begin(table)) return nullptr;
  const T* e = std::prev(it);
  return r <= e->hi ? e : nullptr;
}

}  // namespace

bool IsPrint(char32_t r) {
  return Covering(kPrintRanges, r) != nullptr;
}

char32_t ToLowerRune(char32_t r) {
  const LowerRun* run = Covering(kLowerRuns, r);
  if (run == nullptr || (r - run->lo) % static_cast<char32_t>(run->stride) != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + run->delta);
}

std::string ToLowerUnicode(std::string_view s) {
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return ToLower(s);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto [r, width] = DecodeRune(s);
    AppendRune(out, ToLowerRune(r));
    s.remove_prefix(width);
  }
  return out;
}

}  // namespace hm
