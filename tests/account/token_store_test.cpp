#include "account/token_store.h"

#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "account/error.h"
#include "base/encoding.h"
#include "base/files.h"
#include "base/json.h"
#include "platform/env.h"
#include "support/tempdir.h"

namespace hm::account {
namespace {

using testsupport::TempDir;

class TokenStoreTest : public ::testing::Test {
 protected:
  // Runs before each test with a fresh directory. The variable belongs to the whole process, so
  // setting it again here also undoes a change made by an earlier test.
  void SetUp() override {
    // The Linux stand-in keeps its key in this file (DPAPI ignores it).
    ASSERT_FALSE(platform::Setenv("HM_DPAPI_KEY_FILE", PathToUtf8(dir.Path("keys/user.key"))));
  }

  std::string Path() const { return PathToUtf8(dir.Path("data/account.json")); }
  // A file that cannot be read gives an empty string, so a test that needs the file to exist has
  // to check for content.
  std::string Read() const { return ReadFile(dir.Path("data/account.json")).value_or(""); }
  // A failing ASSERT leaves only this helper, not the test that called it. The file calls return
  // an Error, which is false on success.
  void Write(std::string_view content) const {
    ASSERT_FALSE(MkdirAll(dir.Path("data")));
    ASSERT_FALSE(WriteFile(dir.Path("data/account.json"), content));
  }
  // Only labels the data with enc and encodes it in Base64; nothing is encrypted here. For "dpapi"
  // the caller must pass bytes that are already encrypted.
  void WriteEnvelope(int v, std::string_view enc, std::string_view data) const {
    json::Writer w;
    w.BeginObject().Field("v", v).Field("enc", enc).Field("data", Base64Encode(data)).EndObject();
    Write(w.str());
  }
  // Reduces a load to one string to compare, with markers in parentheses for outcomes that are not
  // account errors. The kind and operation are the same for each unreadable form, so they are
  // checked here once.
  static std::string LoadError(const TokenStore& s) {
    auto r = s.Load();
    if (r.has_value()) return "(loaded)";
    const AccountError* e = As<AccountError>(r.error());
    if (e == nullptr) return "(not an account error)";
    EXPECT_EQ(e->Kind, Kind::TokenUnreadable);
    EXPECT_EQ(e->Op, "TokenStore.Load");
    return e->Message;
  }

  TempDir dir;
};

Stored Sample() {
  Stored s;
  s.RefreshToken = "rt-123";
  s.Email = "Player@Example.com";
  s.DisplayName = "Lydia";
  s.PublicID = "pub-1";
  s.ProfileID = 42;
  // Has a fraction of a second, .1234567, so the round trip fails if the expiry is cut to whole
  // seconds.
  s.RefreshExpiresAt = SystemTime(std::chrono::nanoseconds(1900000000123456700));
  return s;
}

TEST_F(TokenStoreTest, NoFile) {
  TokenStore s(Path());
  auto r = s.Load();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(s.Clear());
}

#ifndef _WIN32
// A key file that holds no key never sealed anything: a crash between
// creating it and writing the key left it empty, damage left ten bytes, and
// every later save failed with "is not a key", so no sign-in was ever kept.
// A new key is made; what was there is kept beside it.
TEST_F(TokenStoreTest, AKeyFileThatIsNoKeyIsMadeAgain) {
  fs::path key = dir.Path("keys/user.key"), aside = dir.Path("keys/user.key.damaged");
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"empty", [&] { ASSERT_FALSE(WriteFile(key, "", 0600)); }},
      {"10 bytes", [&] { ASSERT_FALSE(WriteFile(key, "0123456789", 0600)); }},
      {"33 bytes", [&] { ASSERT_FALSE(WriteFile(key, std::string(33, 'k'), 0600)); }},
      {"a folder", [&] { fs::create_directory(key); }},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(key.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", key); }},
  };
  for (const auto& [name, make] : cases) {
    ASSERT_FALSE(MkdirAll(dir.Path("keys")));
    fs::remove_all(aside);
    make();
    TokenStore s(Path());
    Stored in = Sample();
    ASSERT_FALSE(s.Save(in)) << name;
    auto loaded = s.Load();
    ASSERT_TRUE(loaded.has_value()) << name << ": " << loaded.error().message();
    ASSERT_TRUE(loaded->has_value()) << name;
    EXPECT_EQ((*loaded)->RefreshToken, "rt-123") << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(key))) << name;
    EXPECT_EQ(ReadFile(key)->size(), 32u) << name;
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << name;
    // The key made stays the key: a second store reads what the first sealed.
    auto again = TokenStore(Path()).Load();
    ASSERT_TRUE(again.has_value() && again->has_value()) << name;
    fs::remove(key);
  }
}
#endif

TEST_F(TokenStoreTest, SaveAndLoadRoundTrip) {
  TokenStore s(Path());
  Stored in = Sample();
  ASSERT_FALSE(s.Save(in));
  EXPECT_NE(in.SavedAt, SystemTime{});  // filled in on the caller's record

  auto out = s.Load();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  ASSERT_TRUE(out->has_value());
  const Stored& got = **out;
  EXPECT_EQ(got.RefreshToken, "rt-123");
  EXPECT_EQ(got.Email, "Player@Example.com");
  EXPECT_EQ(got.DisplayName, "Lydia");
  EXPECT_EQ(got.PublicID, "pub-1");
  EXPECT_EQ(got.ProfileID, 42);
  EXPECT_EQ(got.RefreshExpiresAt, in.RefreshExpiresAt);
  // Save stamps the caller's record with the same time it writes, so the two must be equal and not
  // merely close.
  EXPECT_EQ(got.SavedAt, in.SavedAt);

  // The envelope: version 1, DPAPI, Base64; the token is not in the clear.
  std::string file = Read();
  EXPECT_EQ(file.find("rt-123"), std::string::npos);
  auto env = json::Parse(file);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ((*env)["v"], 1);
  EXPECT_EQ((*env)["enc"], "dpapi");
  EXPECT_TRUE(Base64Decode((*env)["data"].get<std::string>()).has_value());
  // Pins the layout too: one field per line, indented by two spaces.
  EXPECT_NE(file.find("\n  \"enc\": \"dpapi\""), std::string::npos) << file;
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, which must give group and others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  ASSERT_FALSE(s.Clear());
  EXPECT_FALSE(Stat(PathFromUtf8(Path())).has_value());
}

TEST_F(TokenStoreTest, ZeroExpiryIsWrittenAsYearOne) {
  TokenStore s(Path());
  Stored in = Sample();
  in.RefreshExpiresAt = {};
  ASSERT_FALSE(s.Save(in));
  auto out = s.Load();
  ASSERT_TRUE(out.has_value() && out->has_value());
  EXPECT_EQ((*out)->RefreshExpiresAt, SystemTime{});
  // A default SystemTime is the clock's epoch and would look long past in a plain comparison.
  // Expired has to read it as no known expiry.
  EXPECT_FALSE((*out)->Expired(std::chrono::system_clock::now()));
}

TEST_F(TokenStoreTest, DamagedBlobCannotBeDecrypted) {
  TokenStore s(Path());
  Stored in = Sample();
  ASSERT_FALSE(s.Save(in));
  auto env = *json::Parse(Read());
  std::string blob = *Base64Decode(env["data"].get<std::string>());
  // XOR with a nonzero value is certain to change the byte. The two positions must differ or the
  // second flip would undo the first; they meet only in a blob of 5 or 6 bytes, far shorter than
  // this record.
  blob[blob.size() / 2] ^= 0x55;
  blob[blob.size() - 3] ^= 0x55;
  // The envelope around the damaged blob is valid again, so the failure comes from decryption and
  // not from the JSON or Base64 steps.
  WriteEnvelope(1, "dpapi", blob);
  EXPECT_EQ(LoadError(s), "the saved sign-in could not be decrypted; please sign in again");
  EXPECT_FALSE(Read().empty());  // left in place
}

#ifndef _WIN32
TEST_F(TokenStoreTest, AnotherUsersBlobCannotBeDecrypted) {
  TokenStore s(Path());
  Stored in = Sample();
  ASSERT_FALSE(s.Save(in));
  // The blob on disk stays intact; only the key changes. Loading under a key other than the one
  // used for saving must fail just like a damaged blob.
  ASSERT_FALSE(platform::Setenv("HM_DPAPI_KEY_FILE", PathToUtf8(dir.Path("keys/other.key"))));
  EXPECT_EQ(LoadError(s), "the saved sign-in could not be decrypted; please sign in again");
}
#endif

TEST_F(TokenStoreTest, PlainEnvelopeLoads) {
  // Leaves out the other fields, which shows that a record need not be complete to load.
  WriteEnvelope(1, "plain", R"({"refreshToken":"plain-rt","profileId":7,"email":"a@b.c"})");
  auto r = TokenStore(Path()).Load();
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->RefreshToken, "plain-rt");
  EXPECT_EQ((*r)->ProfileID, 7);
  EXPECT_EQ((*r)->Email, "a@b.c");
}

// An empty refresh token counts as no sign-in, not as corruption, so callers get the same answer
// as for a missing file.
TEST_F(TokenStoreTest, RecordWithoutRefreshTokenIsNone) {
  WriteEnvelope(1, "plain", R"({"refreshToken":"","email":"a@b.c"})");
  auto r = TokenStore(Path()).Load();
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
}

// Each row breaks one layer: the outer JSON, the format number, the Base64, the encryption name,
// then the inner JSON. The last row decodes cleanly to "[1,2", an array that is never closed.
TEST_F(TokenStoreTest, UnreadableForms) {
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"not JSON", "{nope", "the saved sign-in is corrupt"},
      {"version 2", R"({"v":2,"enc":"plain","data":""})",
       "the saved sign-in is in an unknown format"},
      {"no version", R"({"enc":"plain","data":""})", "the saved sign-in is in an unknown format"},
      {"bad Base64", R"({"v":1,"enc":"plain","data":"***"})", "the saved sign-in is corrupt"},
      {"unknown encryption", R"({"v":1,"enc":"rot13","data":""})",
       "the saved sign-in uses an unknown encryption (rot13)"},
      {"inner not JSON", R"({"v":1,"enc":"plain","data":")" + Base64Encode("[1,2") + R"("})",
       "the saved sign-in is corrupt"},
  };
  for (const auto& c : cases) {
    Write(c.file);
    EXPECT_EQ(LoadError(TokenStore(Path())), c.message) << c.name;
    // A failed load must not rewrite or delete the file.
    EXPECT_EQ(Read(), c.file) << c.name;
  }
}

TEST_F(TokenStoreTest, SaveWithoutTokenChangesNothing) {
  TokenStore s(Path());
  Stored first = Sample();
  ASSERT_FALSE(s.Save(first));
  std::string before = Read();
  Stored empty;
  Error err = s.Save(empty);
  const AccountError* e = As<AccountError>(err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Kind, Kind::BadRequest);
  EXPECT_EQ(e->Message, "nothing to save");
  EXPECT_EQ(e->Op, "TokenStore.Save");
  // The refusal has to come before the file is touched, so a rejected save cannot cost the user
  // the earlier sign-in.
  EXPECT_EQ(Read(), before);
}

TEST_F(TokenStoreTest, LeftoverTemporaryFilesAreSwept) {
  // Load and Clear both sweep. Names that start with "account.json." and end in ".tmp" go,
  // including those with nothing between; another file's temporary and the .bak stay.
  for (bool viaClear : {false, true}) {
    ASSERT_FALSE(MkdirAll(dir.Path("data")));
    for (const char* name : {"account.json.12345.tmp", "account.json..tmp", "account.json.tmp",
                             "other.json.1.tmp", "account.json.bak"})
      ASSERT_FALSE(WriteFile(dir.Path(std::string("data/") + name), "x"));
    TokenStore s(Path());
    if (viaClear) {
      ASSERT_FALSE(s.Clear());
    } else {
      ASSERT_TRUE(s.Load().has_value());
    }
    auto names = ReadDirNames(dir.Path("data"));
    ASSERT_TRUE(names.has_value());
    // Directory listings come in no fixed order.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"account.json.bak", "other.json.1.tmp"}));
    // Clears the two survivors so the second pass starts from an empty directory.
    ASSERT_FALSE(Remove(dir.Path("data/account.json.bak")));
    ASSERT_FALSE(Remove(dir.Path("data/other.json.1.tmp")));
  }
}

TEST(Stored, Expired) {
  auto now = SystemTime(std::chrono::seconds(2000000000));
  Stored s;
  // No expiry is set yet, so the record does not expire; the cases below sit one second on either
  // side of now.
  EXPECT_FALSE(s.Expired(now));
  s.RefreshExpiresAt = now - std::chrono::seconds(1);
  EXPECT_TRUE(s.Expired(now));
  s.RefreshExpiresAt = now + std::chrono::seconds(1);
  EXPECT_FALSE(s.Expired(now));
}

}  // namespace
}  // namespace hm::account
