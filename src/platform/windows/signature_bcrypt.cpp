/*
 * Creates and uses ECDSA P-256 keys through Windows CNG. Key material is rebuilt as a CNG blob,
 * imported for one operation and destroyed right after it. Messages are hashed with SHA-256 first,
 * because CNG signs and verifies a digest. CNG works with raw signatures while callers exchange
 * DER, so verification converts on the way in and signing on the way out. The provider handle is
 * the one piece of state the calls share.
 */
#include <windows.h>
// The Windows headers below need windows.h first.
#include <bcrypt.h>

#include <cstring>

#include "platform/sha256.h"
#include "platform/signature.h"

namespace hm::platform {
namespace {

// VerifyP256 answers false for this status; another nonzero status becomes an error.
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000);

// The provider is opened on the first call, and C++ makes the initialisation of a local static
// thread-safe. A null from a failed open is kept for the life of the process, so callers test for
// it before using a key.
BCRYPT_ALG_HANDLE ecdsa() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    BCryptOpenAlgorithmProvider(&h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    return h;
  }();
  return alg;
}

// The key from its blob: the header, then X, Y and (for a private key) d;
// null when CNG refuses it.
BCRYPT_KEY_HANDLE importKey(const wchar_t* type, ULONG magic, std::string_view point,
                            std::string_view d = {}) {
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB), '\0');
  // 32 is the byte length of one coordinate, as P-256 numbers have 256 bits.
  BCRYPT_ECCKEY_BLOB head{magic, 32};
  std::memcpy(blob.data(), &head, sizeof head);
  // Drops the leading 0x04 format byte, since the blob holds bare coordinates: 65 bytes become the
  // 64 of X and Y. An empty point would make substr throw, so its shape must be settled before the
  // call.
  blob.append(point.substr(1));
  blob.append(d);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptImportKeyPair(ecdsa(), nullptr, type, &key, reinterpret_cast<PUCHAR>(blob.data()),
                          static_cast<ULONG>(blob.size()), 0) != 0)
    return nullptr;
  return key;
}

SHA256::Digest digestOf(std::string_view message) {
  SHA256 h;
  h.Update(message);
  return h.Final();
}

}  // namespace

// False means a signature that does not match; bad DER, a malformed point or a missing provider is
// an error, and callers must keep the two apart.
Result<bool> VerifyP256(std::string_view point, std::string_view message, std::string_view der) {
  std::string raw = TRY(SignatureRawFromDER(der));
  if (point.size() != kP256PointSize || point[0] != 0x04)
    return NewError("public key is not an uncompressed P-256 point");
  if (!ecdsa()) return NewError("signature check: ECDSA P-256 is not available on this system");
  BCRYPT_KEY_HANDLE key = importKey(BCRYPT_ECCPUBLIC_BLOB, BCRYPT_ECDSA_PUBLIC_P256_MAGIC, point);
  if (!key) return NewError("public key is not a point on P-256");
  SHA256::Digest digest = digestOf(message);
  NTSTATUS status = BCryptVerifySignature(
      key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
      reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), 0);
  // The status is already held, so freeing the key here covers the three returns below.
  BCryptDestroyKey(key);
  if (status == 0) return true;
  if (status == kInvalidSignature) return false;
  return NewError("signature check failed");
}

Result<std::string> GenerateP256Key() {
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!ecdsa() || BCryptGenerateKeyPair(ecdsa(), &key, 256, 0) != 0)
    return NewError("key generation failed");
  // Room for the header and X, Y and d at 32 bytes apiece; the export must fill exactly this much.
  std::string blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32, '\0');
  ULONG got = 0;
  // CNG does not let a generated pair be used or exported until it is finalized.
  NTSTATUS status = BCryptFinalizeKeyPair(key, 0);
  if (status == 0)
    status =
        BCryptExportKey(key, nullptr, BCRYPT_ECCPRIVATE_BLOB, reinterpret_cast<PUCHAR>(blob.data()),
                        static_cast<ULONG>(blob.size()), &got, 0);
  BCryptDestroyKey(key);
  if (status != 0 || got != blob.size()) return NewError("key generation failed");
  std::string_view parts = std::string_view(blob).substr(sizeof(BCRYPT_ECCKEY_BLOB));
  // The export is ordered X, Y, d, so d sits at offset 64, and the point is the first 64 bytes
  // with the 0x04 byte put back in front.
  P256Key k{std::string(parts.substr(64, 32)), "\x04" + std::string(parts.substr(0, 64))};
  return P256KeyPEM(k);
}

Result<std::string> P256PublicPoint(std::string_view pem) {
  return TRY(P256KeyFromPEM(pem)).point;
}

Result<std::string> SignP256(std::string_view pem, std::string_view message) {
  P256Key k = TRY(P256KeyFromPEM(pem));
  if (!ecdsa()) return NewError("signing: ECDSA P-256 is not available on this system");
  BCRYPT_KEY_HANDLE key =
      importKey(BCRYPT_ECCPRIVATE_BLOB, BCRYPT_ECDSA_PRIVATE_P256_MAGIC, k.point, k.d);
  if (!key) return NewError("signing key is not a P-256 key");
  SHA256::Digest digest = digestOf(message);
  std::string raw(kP256RawSignatureSize, '\0');
  ULONG got = 0;
  NTSTATUS status =
      BCryptSignHash(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                     reinterpret_cast<PUCHAR>(raw.data()), static_cast<ULONG>(raw.size()), &got, 0);
  BCryptDestroyKey(key);
  // A raw P-256 signature has a fixed size, so another length counts as a failure too.
  if (status != 0 || got != raw.size()) return NewError("signing failed");
  return SignatureDERFromRaw(raw);
}

}  // namespace hm::platform
