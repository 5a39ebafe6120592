#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/signature.h"

namespace hm::platform {
namespace {

struct Free {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(BIGNUM* n) const { BN_free(n); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// SubjectPublicKeyInfo of an id-ecPublicKey on prime256v1, up to the point.
constexpr unsigned char kSPKIPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                         0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

Result<Owned<EVP_PKEY>> publicKey(std::string_view point) {
  if (point.size() != kP256PointSize || point[0] != 0x04)
    return NewError("public key is not an uncompressed P-256 point");
  std::string der(reinterpret_cast<const char*>(kSPKIPrefix), sizeof kSPKIPrefix);
  der.append(point);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Owned<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) return NewError("public key is not a point on P-256");
  return key;
}

Result<Owned<EVP_PKEY>> privateKey(std::string_view pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return NewError("not a PEM private key");
  char group[64] = {};
  size_t len = 0;
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      !EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                      &len) ||
      std::string_view(group, len) != "prime256v1")
    return NewError("not an ECDSA P-256 key");
  return key;
}

}  // namespace

Result<bool> VerifyP256(std::string_view point, std::string_view message, std::string_view der) {
  TRY(SignatureRawFromDER(der).err());
  auto key = TRY(publicKey(point));
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return NewError("signature check could not start");
  int ok =
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return ok == 1;
}

Result<std::string> GenerateP256Key() {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return NewError("key generation failed");
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return NewError("key could not be written as PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<std::string> P256PublicPoint(std::string_view pem) {
  auto key = TRY(privateKey(pem));
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  bool got = EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
             EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  Owned<BIGNUM> ox(x), oy(y);
  if (!got) return NewError("key has no public point");
  std::string point(kP256PointSize, '\0');
  point[0] = 0x04;
  auto* out = reinterpret_cast<unsigned char*>(point.data());
  if (BN_bn2binpad(x, out + 1, 32) != 32 || BN_bn2binpad(y, out + 33, 32) != 32)
    return NewError("key has no public point");
  return point;
}

Result<std::string> SignP256(std::string_view pem, std::string_view message) {
  auto key = TRY(privateKey(pem));
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  size_t len = 0;
  const auto* msg = reinterpret_cast<const unsigned char*>(message.data());
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, msg, message.size()) != 1)
    return NewError("signing failed");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, msg,
                     message.size()) != 1)
    return NewError("signing failed");
  sig.resize(len);
  return sig;
}

}  // namespace hm::platform
