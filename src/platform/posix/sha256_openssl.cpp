/*
 * Computes SHA-256 digests and random bytes with OpenSSL. Final starts the next digest itself, so
 * one object can hash several messages in turn.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/format.h"
#include "platform/sha256.h"

namespace hm::platform {

struct SHA256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

SHA256::SHA256() : impl_(std::make_unique<Impl>()) {
  Init();
}
// Defined here, where Impl is complete, since deleting it needs the full type.
SHA256::~SHA256() = default;
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::Init() {
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}

void SHA256::Update(const void* data, size_t n) {
  EVP_DigestUpdate(impl_->ctx, data, n);
}

SHA256::Digest SHA256::Final() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
  Init();
  return d;
}

Error RandomBytes(void* buf, size_t n) {
  // RAND_bytes returns 1 on success; after any other result buf must not be used.
  if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1)
    return NewError("random: the system's random source failed");
  return Error();
}

}  // namespace hm::platform
