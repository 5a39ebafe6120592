// The Linux stand-in for DPAPI: AES-256-GCM under a random per-user key kept in
// a file only the user can read. Blob: "HMDP1", 12-byte nonce, ciphertext,
// 16-byte tag.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <optional>

#include "base/files.h"
#include "base/format.h"
#include "platform/dpapi.h"
#include "platform/env.h"

namespace hm::platform {
namespace {

// Starts each blob, so foreign data is refused before the key is read.
constexpr std::string_view kMagic = "HMDP1";
// 32 bytes is the AES-256 key length; 12 is GCM's default nonce length in OpenSSL, so no call has
// to set it.
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

// The variable wins outright: the configuration folder is not looked up then, so a missing $HOME
// does no harm.
Result<std::string> KeyPath() {
  std::string path = Getenv("HM_DPAPI_KEY_FILE");
  if (!path.empty()) return path;
  auto dir = UserConfigDir();
  if (!dir) return dir.error();
  return *dir + "/hollowmarch/dpapi.key";
}

constexpr size_t kMaxKeyFile = 4096;

// The key in the file at p, or nullopt when there is none; damaged tells
// whether something is there that is no key (a file of another size, or no
// regular file at all).
Result<std::optional<std::string>> readKey(const fs::path& p, bool& damaged) {
  auto read = ReadFile(p, kMaxKeyFile);
  damaged = read ? read->size() != kKeySize
                 : Is(read.error(), ErrNotRegular) || Is(read.error(), ErrTooLarge);
  if (read && !damaged) return std::optional(std::move(*read));
  if (!read && !damaged && !Is(read.error(), ErrNotExist)) return read.error();
  return std::optional<std::string>();
}

// Under the key's lock: the key another process made meanwhile, or a new one.
// What is there but is no key never sealed anything (a key of the wrong size
// is refused before any use), so a new key loses nothing; the old file is
// kept beside it as "<key>.damaged".
Result<std::string> makeKey(const fs::path& p) {
  bool damaged = false;
  if (auto key = TRY(readKey(p, damaged))) return *key;
  if (damaged) TRY(Rename(p, PathFromUtf8(PathToUtf8(p) + ".damaged")));
  std::string key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1)
    return NewError("no random bytes for the key");
  TempFile file = TRY(TempFile::Create(p, {.mode = 0600, .sync = true}));
  TRY(file.Write(key));
  TRY(file.Keep());
  return key;
}

// The user's key, made on first use. Every process that makes or replaces it
// holds the lock beside it, and the key appears whole (a rename), so a reader
// never sees a part of one.
Result<std::string> UserKey() {
  fs::path p = PathFromUtf8(TRY(KeyPath()));
  bool damaged = false;
  if (auto key = TRY(readKey(p, damaged))) return *key;
  TRY(MkdirAll(p.parent_path(), 0700));
  FileLock lock =
      TRY(FileLock::Acquire(PathFromUtf8(PathToUtf8(p) + ".lock"), std::chrono::seconds(10)));
  return makeKey(p);
}

using Cipher = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// The description is ignored here. A blob is 33 bytes longer than its data: 10 bytes become 5 + 12
// + 10 + 16 = 43.
Result<std::string> ProtectData(std::string_view data, std::string_view) {
  auto key = UserKey();
  if (!key) return Errorf("protect: %w", key.error());
  std::string out(kMagic);
  std::string nonce(kNonceSize, '\0');
  // Each call needs a fresh nonce, because GCM loses its protection when one repeats under the
  // same key. Equal data thus gives different blobs.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceSize) != 1)
    return NewError("protect: no random bytes");
  out += nonce;
  Cipher c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string body(data.size(), '\0');
  int n = 0, fin = 0;
  unsigned char tag[kTagSize];
  // The calls run in order and stop at the first failure; the tag exists only after the final
  // step. GCM does not pad, so body needs exactly the size of the data.
  if (!c ||
      EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(body.data()), &n,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(body.data()) + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
    return NewError("protect: encryption failed");
  out += body;
  out.append(reinterpret_cast<const char*>(tag), kTagSize);
  return out;
}

Result<std::string> UnprotectData(std::string_view blob) {
  // The smallest blob is 33 bytes, for empty data. This check also keeps the subtractions below
  // from wrapping round.
  if (blob.size() < kMagic.size() + kNonceSize + kTagSize ||
      blob.substr(0, kMagic.size()) != kMagic)
    return NewError("unprotect: not a protected blob");
  // If no key file exists, this makes a new key, and the tag check below then fails.
  auto key = UserKey();
  if (!key) return Errorf("unprotect: %w", key.error());
  std::string_view nonce = blob.substr(kMagic.size(), kNonceSize);
  std::string_view body =
      blob.substr(kMagic.size() + kNonceSize, blob.size() - kMagic.size() - kNonceSize - kTagSize);
  std::string tag(blob.substr(blob.size() - kTagSize));
  Cipher c(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(body.size(), '\0');
  int n = 0, fin = 0;
  // The tag has to be set before the final step, which compares it. Until that succeeds the output
  // is unverified, so it is returned only afterwards.
  if (!c ||
      EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr,
                         reinterpret_cast<const unsigned char*>(key->data()),
                         reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
      EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                        reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &fin) != 1)
    return NewError("unprotect: the data was not protected by this user or is damaged");
  return out;
}

}  // namespace hm::platform
