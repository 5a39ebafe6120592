// The DER form of an ECDSA signature, read strictly on every platform so that
// both builds refuse the same inputs as malformed.
#include "platform/signature.h"

#include "base/encoding.h"
#include "base/strings.h"

namespace hm::platform {
namespace {

// One INTEGER of at most 32 significant bytes, left-padded to 32 into out.
bool readInteger(std::string_view& in, std::string& out) {
  if (in.size() < 2 || static_cast<uint8_t>(in[0]) != 0x02) return false;
  size_t len = static_cast<uint8_t>(in[1]);
  if (len == 0 || len > 33 || in.size() < 2 + len) return false;
  std::string_view value = in.substr(2, len);
  in.remove_prefix(2 + len);
  auto byte = [&](size_t i) { return static_cast<uint8_t>(value[i]); };
  if (byte(0) & 0x80) return false;                                   // negative
  if (byte(0) == 0 && (len == 1 || !(byte(1) & 0x80))) return false;  // zero or not minimal
  if (byte(0) == 0) value.remove_prefix(1);
  if (value.size() > 32) return false;
  out.append(32 - value.size(), '\0');
  out.append(value);
  return true;
}

}  // namespace

Result<std::string> SignatureRawFromDER(std::string_view der) {
  if (der.size() < 2 || static_cast<uint8_t>(der[0]) != 0x30) return ErrSignatureMalformed;
  size_t len = static_cast<uint8_t>(der[1]);
  if (len >= 0x80 || der.size() != 2 + len) return ErrSignatureMalformed;
  std::string_view body = der.substr(2);
  std::string raw;
  if (!readInteger(body, raw) || !readInteger(body, raw) || !body.empty())
    return ErrSignatureMalformed;
  return raw;
}

namespace {

void appendInteger(std::string& out, std::string_view value) {
  while (value.size() > 1 && value[0] == 0 && !(static_cast<uint8_t>(value[1]) & 0x80))
    value.remove_prefix(1);
  bool pad = static_cast<uint8_t>(value[0]) & 0x80;
  out += '\x02';
  out += static_cast<char>(value.size() + (pad ? 1 : 0));
  if (pad) out += '\0';
  out.append(value);
}

// PKCS#8 of an id-ecPublicKey on prime256v1: this, d, kKeyMiddle, the point.
constexpr std::string_view kKeyHead(
    "\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86"
    "\x48\xce\x3d\x03\x01\x07\x04\x6d\x30\x6b\x02\x01\x01\x04\x20",
    36);
constexpr std::string_view kKeyMiddle("\xa1\x44\x03\x42\x00", 5);
constexpr std::string_view kPEMBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPEMEnd = "-----END PRIVATE KEY-----";

}  // namespace

std::string SignatureDERFromRaw(std::string_view raw) {
  std::string body;
  appendInteger(body, raw.substr(0, 32));
  appendInteger(body, raw.substr(32, 32));
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

std::string P256KeyPEM(const P256Key& key) {
  std::string der = std::string(kKeyHead) + key.d + std::string(kKeyMiddle) + key.point;
  std::string b64 = Base64Encode(der);
  std::string pem = std::string(kPEMBegin) + "\n";
  for (size_t i = 0; i < b64.size(); i += 64) pem += b64.substr(i, 64) + "\n";
  return pem + std::string(kPEMEnd) + "\n";
}

Result<P256Key> P256KeyFromPEM(std::string_view pem) {
  const Error bad = NewError(
      "not an ECDSA P-256 key in PKCS#8 PEM with its public key (as openssl genpkey writes it)");
  size_t begin = pem.find(kPEMBegin), end = pem.find(kPEMEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return bad;
  std::string b64;
  for (char c : pem.substr(begin + kPEMBegin.size(), end - begin - kPEMBegin.size()))
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64 += c;
  auto der = Base64Decode(b64);
  size_t size = kKeyHead.size() + 32 + kKeyMiddle.size() + kP256PointSize;
  if (!der || der->size() != size || !HasPrefix(*der, kKeyHead) ||
      std::string_view(*der).substr(kKeyHead.size() + 32, kKeyMiddle.size()) != kKeyMiddle)
    return bad;
  P256Key key{der->substr(kKeyHead.size(), 32), der->substr(size - kP256PointSize)};
  if (key.point[0] != 0x04) return bad;
  return key;
}

}  // namespace hm::platform
