/*
 * Checks the store made by newAccountStoreIn against account.json in a temporary folder. Tests
 * save and load tokens through that store, and use account::TokenStore on the same file to plant
 * or inspect fields that a Token does not carry, such as the email and display name.
 */
#include "config/token_store.h"

#include <gtest/gtest.h>

#include "account/token_store.h"
#include "base/files.h"
#include "platform/env.h"
#include "support/tempdir.h"

namespace hm::config {
namespace {

class AccountStoreTest : public ::testing::Test {
 protected:
  // The variable belongs to the whole process while the folder is new for each test, so it is set
  // again before a store is used.
  void SetUp() override {
    ASSERT_FALSE(platform::Setenv("HM_DPAPI_KEY_FILE", PathToUtf8(dir.Path("user.key"))));
  }
  std::string File() const { return PathToUtf8(dir.Path("account.json")); }

  testsupport::TempDir dir;
};

TEST_F(AccountStoreTest, NothingStored) {
  auto store = newAccountStoreIn(PathToUtf8(dir.Root()));
  auto r = store->Load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no stored token");
  // Clearing when nothing is stored is a success, although loading then is an error.
  EXPECT_FALSE(store->Clear());
}

TEST_F(AccountStoreTest, SaveKeepsTheStoredFieldsAndProfile) {
  account::Stored first;
  first.RefreshToken = "old";
  first.Email = "lydia@example.com";
  first.DisplayName = "Lydia";
  first.ProfileID = 42;
  ASSERT_FALSE(account::TokenStore(File()).Save(first));

  auto store = newAccountStoreIn(PathToUtf8(dir.Root()));
  // A whole number of seconds, so the comparison below does not depend on how finely the file
  // keeps time.
  SystemTime expiry(std::chrono::seconds(1900000000));
  ASSERT_FALSE(store->Save(Token{"new", 0, expiry}));

  auto token = store->Load();
  ASSERT_TRUE(token.has_value()) << token.error().message();
  EXPECT_EQ(token->Refresh, "new");
  EXPECT_EQ(token->AccountID, 42);  // account ID 0 keeps the stored profile
  EXPECT_EQ(token->ExpiresAt, expiry);
  auto stored = account::TokenStore(File()).Load();
  // Two levels: the outer one says whether reading worked, the inner one whether anything was
  // stored.
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->Email, "lydia@example.com");
  EXPECT_EQ((*stored)->DisplayName, "Lydia");

  // An account ID other than 0 replaces the stored 42.
  ASSERT_FALSE(store->Save(Token{"newer", 7, {}}));
  EXPECT_EQ(store->Load()->AccountID, 7);
}

TEST_F(AccountStoreTest, EmptyRefreshTokenIsRefused) {
  auto store = newAccountStoreIn(PathToUtf8(dir.Root()));
  ASSERT_FALSE(store->Save(Token{"kept", 5, {}}));
  // The refusal has to come before any write, so the file is compared byte for byte.
  std::string before = *ReadFile(dir.Path("account.json"));
  Error err = store->Save(Token{"", 9, {}});
  EXPECT_EQ(err.message(), "config: refusing to save an empty refresh token");
  EXPECT_EQ(*ReadFile(dir.Path("account.json")), before);
}

TEST_F(AccountStoreTest, UnreadableFileLoadsAsNoToken) {
  // Valid JSON, but not a record the store accepts; Load reports it with the same message as a
  // file that does not exist.
  ASSERT_FALSE(WriteFile(dir.Path("account.json"), R"({"v":2})"));
  auto store = newAccountStoreIn(PathToUtf8(dir.Root()));
  auto r = store->Load();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no stored token");
  // The next save overwrites it.
  ASSERT_FALSE(store->Save(Token{"fresh", 1, {}}));
  EXPECT_EQ(store->Load()->Refresh, "fresh");
}

}  // namespace
}  // namespace hm::config
