/*
 * Converts bytes to and from hexadecimal and Base64 text. The four public Base64 functions only
 * choose an alphabet and a padding rule for the shared Encode64 and Decode64. Decoding is strict:
 * a character outside the alphabet, whitespace included, fails the whole call and no partial
 * output is returned.
 */
#include "base/encoding.h"

#include "base/format.h"

namespace hm {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Packs three bytes into 24 bits and writes them as four 6-bit digits, highest first. One leftover
// byte gives two digits and two leftover bytes give three. "M" (0x4D) becomes 19 and 16, so "TQ",
// or "TQ==" with padding.
std::string Encode64(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

Result<std::string> Decode64(std::string_view in, const char* alphabet, bool padded) {
  if (padded && in.size() % 4 != 0) return Errorf("illegal base64 data: length %d", in.size());
  size_t end = in.size();
  if (padded) {
    // At most two "=" are stripped; a third stays in the input and is rejected as a character
    // outside the alphabet.
    for (int k = 0; k < 2 && end > 0 && in[end - 1] == '='; ++k) --end;
  }
  // A lone last digit carries 6 bits, too few for a byte.
  if (end % 4 == 1) return Errorf("illegal base64 data at input byte %d", end - 1);
  int value[256];
  for (int& v : value) v = -1;
  for (int k = 0; k < 64; ++k) value[static_cast<unsigned char>(alphabet[k])] = k;
  std::string out;
  out.reserve(end / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < end; ++i) {
    int v = value[static_cast<unsigned char>(in[i])];
    if (v < 0) return Errorf("illegal base64 data at input byte %d", i);
    // Old bits shift out at the top harmlessly, since only the lowest `bits` bits are still
    // unread. For "TR", acc is 19 * 64 + 17 = 1233: the upper 8 bits give 77 ("M"), and the 4 left
    // over are 0001, so the text is refused.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero, as a canonical encoder writes them.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return Errorf("illegal base64 data at input byte %d", end - 1);
  return out;
}

}  // namespace

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char HexDigit(unsigned v, bool upper) {
  // The mask keeps the index inside the table; a value above 15 yields its low four bits.
  return (upper ? "0123456789ABCDEF" : kHexDigits)[v & 15];
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not give a negative index after the shift.
  for (unsigned char c : bytes) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

Result<std::string> HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return NewError("encoding/hex: odd length hex string");
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) {
      // Reports the first bad character of the pair.
      char bad = hi < 0 ? text[i] : text[i + 1];
      return Errorf("encoding/hex: invalid byte: %q", std::string(1, bad));
    }
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Encode64(bytes, kStd, true);
}
Result<std::string> Base64Decode(std::string_view text) {
  return Decode64(text, kStd, true);
}
std::string Base64URLEncode(std::string_view bytes) {
  return Encode64(bytes, kURL, false);
}
Result<std::string> Base64URLDecode(std::string_view text) {
  return Decode64(text, kURL, false);
}

}  // namespace hm
