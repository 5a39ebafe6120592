/*
 * Decodes and encodes UTF-8 one rune at a time, and builds validation and UTF-16 conversion on
 * those two steps. DecodeRune consumes at least one byte of non-empty input even when it fails, so
 * the loops here move forward and pick up again at the next byte.
 */
#include "base/utf8.h"

namespace hm {

std::pair<char32_t, size_t> DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t r;
  // The smallest code point that needs this length. It rejects overlong forms: E0 80 AF decodes to
  // 0x2F, below 0x800.
  char32_t min;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1, r = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2, r = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  if (s.size() < need + 1) return {kRuneError, 1};
  for (size_t i = 1; i <= need; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return {kRuneError, 1};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    r = (r << 6) | (b & 0x3f);
  }
  if (r < min || r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) return {kRuneError, 1};
  return {r, need + 1};
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = DecodeRune(s.substr(i));
    // The width tells an error from a real U+FFFD in the text, which decodes with width 3.
    if (r == kRuneError && w == 1) return false;
    i += w;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, w] = DecodeRune(s.substr(i));
    i += w;
    if (r >= 0x10000) {
      // The 20 bits left are split in two: U+1F600 becomes 0xF600, giving D83D and DE00.
      r -= 0x10000;
      out += static_cast<char16_t>(0xd800 + (r >> 10));
      out += static_cast<char16_t>(0xdc00 + (r & 0x3ff));
    } else {
      out += static_cast<char16_t>(r);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 &&
        s[i + 1] <= 0xdfff) {
      c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      // A surrogate without its partner has no UTF-8 form; the unit after it is still read on its
      // own.
      c = kRuneError;
    }
    AppendRune(out, c);
  }
  return out;
}

}  // namespace hm
