// Release signatures: ECDSA over P-256 with SHA-256, the scheme OpenSSL's
// libcrypto and Windows' CNG both verify natively. A signature travels in the
// DER form `openssl dgst -sha256 -sign` writes; a public key is the 65-byte
// uncompressed point (0x04, X, Y). Signing keys are PKCS#8 PEM files, as
// `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256` writes them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

inline constexpr size_t kP256PointSize = 65;
inline constexpr size_t kP256RawSignatureSize = 64;  // r and s, 32 bytes each

// The signature is not a DER ECDSA-Sig-Value of two P-256 sized integers.
inline const Error ErrSignatureMalformed = NewError("signature is malformed");

// The DER signature as r || s (32 bytes each), strictly read: minimal lengths,
// positive integers, nothing after the sequence. ErrSignatureMalformed else.
Result<std::string> SignatureRawFromDER(std::string_view der);

// r || s as DER.
std::string SignatureDERFromRaw(std::string_view raw);

// A P-256 signing key in its parts: the private scalar d (32 bytes) and the
// public point.
struct P256Key {
  std::string d;
  std::string point;
};
// The PKCS#8 PEM form, with the public key inside, exactly as
// `openssl genpkey` writes it; the reader takes that form only.
std::string P256KeyPEM(const P256Key& key);
Result<P256Key> P256KeyFromPEM(std::string_view pem);

// True when der is a valid signature of message under the public key point;
// false for a well-formed signature by another key or of other bytes.
// ErrSignatureMalformed for a signature that is not one; an error for a point
// that is not on the curve.
Result<bool> VerifyP256(std::string_view point, std::string_view message, std::string_view der);

// A new signing key as PKCS#8 PEM.
Result<std::string> GenerateP256Key();
// The public point of a PEM private key on P-256 (on Linux also SEC 1).
Result<std::string> P256PublicPoint(std::string_view pem);
// The DER signature of message under the PEM private key.
Result<std::string> SignP256(std::string_view pem, std::string_view message);

}  // namespace hm::platform
