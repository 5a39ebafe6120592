// The application's view of the saved sign-in: the refresh token, the account
// and the token's expiry, kept in account.json in the data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/timeutil.h"

namespace hm::config {

struct Token {
  std::string Refresh;
  int64_t AccountID = 0;
  SystemTime ExpiresAt{};  // when the refresh token expires; zero: unknown
};

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Error Clear() = 0;
  // Any failure, and nothing stored, give the error "no stored token".
  virtual Result<Token> Load() = 0;
  // Refuses an empty refresh token; keeps the stored record's other fields.
  virtual Error Save(const Token& token) = 0;
};

// The store over account.json in the data folder (Dir()).
Result<std::unique_ptr<TokenStore>> newAccountStore();
// The same over account.json in the given folder.
std::unique_ptr<TokenStore> newAccountStoreIn(const std::string& dir);

}  // namespace hm::config
