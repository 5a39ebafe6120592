// The saved sign-in: the last session's refresh token in account.json beside
// config.json, protected for the current user (DPAPI on Windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/timeutil.h"

namespace hm::account {

struct Stored {
  std::string RefreshToken;
  std::string Email;
  std::string DisplayName;
  std::string PublicID;
  int64_t ProfileID = 0;
  SystemTime SavedAt{};
  SystemTime RefreshExpiresAt{};  // the zero time: no known expiry

  bool Expired(SystemTime now) const {
    return RefreshExpiresAt != SystemTime{} && RefreshExpiresAt < now;
  }
};

class TokenStore {
 public:
  explicit TokenStore(std::string path) : path_(std::move(path)) {}

  const std::string& Path() const { return path_; }
  // None (and no error) when there is no file or no refresh token in it.
  Result<std::optional<Stored>> Load() const;
  // Fills an empty SavedAt of the record with the current time first.
  hm::Error Save(Stored& record) const;
  hm::Error Clear() const;
  // Removes leftover temporary files of earlier saves.
  void sweepTemps() const;

 private:
  std::string path_;
};

}  // namespace hm::account
