/*
 * Computes SHA-256 through Windows CNG and draws random bytes from the system generator. All hash
 * objects share one algorithm provider, while each owns its hash handle. Init replaces that
 * handle, Update feeds it, and Final takes the digest and calls Init, leaving the object ready for
 * the next message.
 */
#include <windows.h>
// The Windows headers below need windows.h first.
#include <bcrypt.h>

#include "base/format.h"
#include "platform/sha256.h"

namespace hm::platform {
namespace {

// Opened on first use and kept until the process ends, since every hash is created from it.
BCRYPT_ALG_HANDLE algorithm() {
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return h;
  }();
  return alg;
}

}  // namespace

struct SHA256::Impl {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Impl() {
    if (hash) BCryptDestroyHash(hash);
  }
};

SHA256::SHA256() : impl_(std::make_unique<Impl>()) {
  Init();
}
SHA256::~SHA256() = default;
// A moved-from object has no Impl, so it may only be destroyed or assigned to.
SHA256::SHA256(SHA256&&) noexcept = default;
SHA256& SHA256::operator=(SHA256&&) noexcept = default;

void SHA256::Init() {
  if (impl_->hash) BCryptDestroyHash(impl_->hash);
  impl_->hash = nullptr;
  BCryptCreateHash(algorithm(), &impl_->hash, nullptr, 0, nullptr, 0, 0);
}

void SHA256::Update(const void* data, size_t n) {
  const auto* p = static_cast<const UCHAR*>(data);
  while (n > 0) {
    // The length parameter has 32 bits, so input goes in pieces of at most 1 GiB; 3 GiB takes
    // three calls.
    ULONG part = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    BCryptHashData(impl_->hash, const_cast<UCHAR*>(p), part, 0);
    p += part;
    n -= part;
  }
}

SHA256::Digest SHA256::Final() {
  Digest d{};
  BCryptFinishHash(impl_->hash, d.data(), static_cast<ULONG>(d.size()), 0);
  // A finished CNG hash accepts no more data, so a fresh one replaces it.
  Init();
  return d;
}

Error RandomBytes(void* buf, size_t n) {
  if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(n),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    return NewError("random: the system's random source failed");
  return Error();
}

}  // namespace hm::platform
