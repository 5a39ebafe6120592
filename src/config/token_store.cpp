/*
 * Adapts the account store over account.json to the narrower TokenStore interface: Load copies
 * three fields of the stored record into a Token, and Save reads the record, changes those fields
 * and writes it back.
 */
#include "config/token_store.h"

#include "account/token_store.h"
#include "base/files.h"
#include "config/config.h"

namespace hm::config {
namespace {

class accountStore final : public TokenStore {
 public:
  explicit accountStore(std::string path) : file_(std::move(path)) {}

  Error Clear() override { return file_.Clear(); }

  Result<Token> Load() override {
    auto r = file_.Load();
    if (!r || !r->has_value()) return NewError("no stored token");
    const account::Stored& s = **r;
    return Token{s.RefreshToken, s.ProfileID, s.RefreshExpiresAt};
  }

  Error Save(const Token& token) override {
    if (token.Refresh.empty()) return NewError("config: refusing to save an empty refresh token");
    account::Stored record;
    // When nothing can be loaded, the record stays blank and the save goes ahead with the token's
    // fields alone.
    if (auto existing = file_.Load(); existing && existing->has_value()) record = **existing;
    record.RefreshToken = token.Refresh;
    // Zero leaves the stored ID alone: AccountID 0 over a record with ProfileID 42 keeps 42. The
    // expiry has no such test, so a zero one overwrites.
    if (token.AccountID != 0) record.ProfileID = token.AccountID;
    record.RefreshExpiresAt = token.ExpiresAt;
    return file_.Save(record);
  }

 private:
  account::TokenStore file_;
};

}  // namespace

std::unique_ptr<TokenStore> newAccountStoreIn(const std::string& dir) {
  return std::make_unique<accountStore>(PathToUtf8(PathFromUtf8(dir) / "account.json"));
}

Result<std::unique_ptr<TokenStore>> newAccountStore() {
  auto dir = Dir();
  if (!dir) return dir.error();
  return newAccountStoreIn(*dir);
}

}  // namespace hm::config
