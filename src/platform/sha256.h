// SHA-256 (streaming) and a cryptographic random source. OpenSSL on Linux,
// CNG (BCrypt) on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hm::platform {

class SHA256 {
 public:
  static constexpr size_t kSize = 32;
  using Digest = std::array<uint8_t, kSize>;

  SHA256();
  ~SHA256();
  SHA256(SHA256&&) noexcept;
  SHA256& operator=(SHA256&&) noexcept;

  // Starts over (the constructor already did).
  void Init();
  void Update(const void* data, size_t n);
  void Update(std::string_view s) { Update(s.data(), s.size()); }
  Digest Final();
  // Final as 64 lower-case hexadecimal digits.
  std::string FinalHex();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The lower-case hex digest of data.
std::string SHA256Hex(std::string_view data);

// Fills buf with n cryptographically random bytes.
Error RandomBytes(void* buf, size_t n);

}  // namespace hm::platform
