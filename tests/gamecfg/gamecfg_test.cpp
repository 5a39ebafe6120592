/*
 * Pins down the two files the launcher writes for the game client: the settings file and the auth
 * data file. Small builders supply valid input, and each test changes a field or two and then
 * compares exact bytes, exact error texts or the state of the disk. The Build functions are tested
 * for content and refusals, while the Write functions run in a temporary folder to show where the
 * file lands, that a refusal leaves nothing behind, and that replacing an existing entry is clean.
 * The file mode and link tests need POSIX calls and are built only off Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/files.h"
#include "base/oserror.h"
#include "base/strings.h"
#include "gamecfg/gamecfg.h"
#include "support/tempdir.h"

namespace hm::gamecfg {
namespace {

using testsupport::TempDir;

// No temporary file, whatever its name, is left beside target.
void ExpectNoTemporaryBeside(const fs::path& target) {
  // The listing itself must succeed, otherwise an unreadable folder would pass as one without
  // temporary files.
  auto names = ReadDirNames(target.parent_path());
  ASSERT_TRUE(names) << names.error().message();
  for (const std::string& n : *names) EXPECT_FALSE(HasSuffix(n, ".tmp")) << n;
}

std::string Str(const TempDir& d) {
  return PathToUtf8(d.Root());
}

// Gives the error text in place of the content when reading fails, so a comparison fails with the
// reason in its output.
std::string Read(const std::string& path) {
  auto data = ReadFile(PathFromUtf8(path));
  return data ? *data : "<unreadable: " + data.error().message() + ">";
}

// The blanks around the host and the slash after the master are there to be trimmed;
// OnlineFileBytes expects both gone. No profile id is set, since online input is refused with one.
ClientSettingsInput Online() {
  return {.host = " play.example.org ",
          .port = 7777,
          .master = "https://accounts.example.org/api/",
          .serverKey = "realm-1"};
}

// Leaving master empty is what makes the input offline. A fallbackMaster or a serverKey may be
// added later without turning it into online input.
ClientSettingsInput Offline(int64_t profileId) {
  return {.host = "10.0.0.5", .port = 7777, .profileId = profileId};
}

TEST(ClientSettings, OnlineFileBytes) {
  TempDir dir;
  auto path = WriteClientSettings(Str(dir), Online());
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, PathToUtf8((dir.Root() / "Data" / "Platform" / "Plugins" /
                               "skymp5-client-settings.txt")));
  // Keys come out sorted, indented by two spaces, and the file ends without a newline.
  EXPECT_EQ(Read(*path),
            "{\n"
            "  \"master\": \"https://accounts.example.org/api\",\n"
            "  \"server-info-ignore\": true,\n"
            "  \"server-ip\": \"play.example.org\",\n"
            "  \"server-master-key\": \"realm-1\",\n"
            "  \"server-port\": 7777,\n"
            "  \"server-public-keys\": {}\n"
            "}");
}

TEST(ClientSettings, OfflineFileBytesWithFallbackAndExtras) {
  TempDir dir;
  auto in = Offline(1);
  in.fallbackMaster = "http://Accounts.Example.org/";
  in.serverKey = "Realm";  // illegal: stays null without error
  // The extras collide on purpose with values the builder owns: port 1, master "x" and profile 9
  // must lose to 7777, the fallback master and profile 1. The public keys are taken over, and the
  // unknown keys zeta and alpha pass through unchanged.
  auto extra = json::Parse(R"({"server-port": 1, "master": "x", "gameData": {"profileId": 9},
      "server-public-keys": {"b": "k2", "a": "<k1&>"}, "zeta": [1, 2.5, "\u2028"], "alpha": null})");
  ASSERT_TRUE(extra);
  in.extra = *extra;
  auto path = WriteClientSettings(Str(dir), in);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(Read(*path),
            "{\n"
            "  \"alpha\": null,\n"
            "  \"gameData\": {\n"
            "    \"profileId\": 1\n"
            "  },\n"
            "  \"master\": \"http://Accounts.Example.org\",\n"
            "  \"server-info-ignore\": true,\n"
            "  \"server-ip\": \"10.0.0.5\",\n"
            "  \"server-master-key\": null,\n"
            "  \"server-port\": 7777,\n"
            "  \"server-public-keys\": {\n"
            "    \"a\": \"\\u003ck1\\u0026\\u003e\",\n"
            "    \"b\": \"k2\"\n"
            "  },\n"
            "  \"zeta\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"\\u2028\"\n"
            "  ]\n"
            "}");
}

TEST(ClientSettings, OfflineDefaultsAndIgnoredExtras) {
  auto in = Offline(1);
  // A value of the wrong type is dropped without an error, and the empty object stands in its
  // place.
  in.extra = json::Value::object({{"server-public-keys", "not an object"}});
  auto s = BuildClientSettings(in);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)["master"], "");
  EXPECT_TRUE((*s)["server-master-key"].is_null());
  EXPECT_EQ((*s)["gameData"]["profileId"], 1);
  EXPECT_EQ((*s)["server-public-keys"], json::Value::object());
  // The same input is built again with a fallback and a legal key, which replace the empty master
  // and the null key seen above.
  in.fallbackMaster = "https://a.example/";
  in.serverKey = "ok-key";
  s = BuildClientSettings(in);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["master"], "https://a.example");
  EXPECT_EQ((*s)["server-master-key"], "ok-key");
}

TEST(ClientSettings, Refusals) {
  struct Case {
    const char* name;
    ClientSettingsInput in;
    const char* want;
  };
  // Takes the input by value, so a row's change touches its own copy and the rows stay
  // independent.
  auto with = [](ClientSettingsInput in, auto change) {
    change(in);
    return in;
  };
  // Numeric rows sit just outside a limit: ports 0 and 65536 around 1..65535, and profile
  // 2147483648, one more than an int32 holds. The 33-letter key is refused for its length alone,
  // as its letters are legal. The same key fault is an error online, yet
  // OfflineFileBytesWithFallbackAndExtras shows it passing offline as null.
  const Case cases[] = {
      {"empty host", with(Online(), [](auto& i) { i.host = "  "; }),
       "gamecfg: server host is empty"},
      {"port 0", with(Online(), [](auto& i) { i.port = 0; }),
       "gamecfg: server port 0 is out of range"},
      {"port 65536", with(Online(), [](auto& i) { i.port = 65536; }),
       "gamecfg: server port 65536 is out of range"},
      {"bad key", with(Online(), [](auto& i) { i.serverKey = "-bad"; }),
       "gamecfg: master key \"-bad\" is not a legal server key (lowercase letters, digits, '-')"},
      {"long key", with(Online(), [](auto& i) { i.serverKey = std::string(33, 'a'); }),
       "gamecfg: master key \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\" is not a legal server key "
       "(lowercase letters, digits, '-')"},
      {"online profile", with(Online(), [](auto& i) { i.profileId = 5; }),
       "gamecfg: online mode must not carry a profile id — a gameData.profileId forces the client "
       "into offline mode and it will never spawn"},
      {"offline zero", Offline(0), "gamecfg: offline mode needs a positive profile id"},
      {"offline negative", Offline(-3), "gamecfg: offline mode needs a positive profile id"},
      {"offline too big", Offline(2147483648),
       "gamecfg: profile id 2147483648 does not fit in the int32 the server uses"},
      {"ftp master", with(Online(), [](auto& i) { i.master = "ftp://x.example"; }),
       "gamecfg: master \"ftp://x.example\" must be http or https"},
      {"no scheme", with(Online(), [](auto& i) { i.master = "accounts.example.org"; }),
       "gamecfg: master \"accounts.example.org\" must be http or https"},
      {"no host", with(Online(), [](auto& i) { i.master = "https:///api"; }),
       "gamecfg: master \"https:///api\" has no host"},
      {"query", with(Online(), [](auto& i) { i.master = "https://a.example/api?x=1"; }),
       "gamecfg: master \"https://a.example/api?x=1\" must not carry a query or fragment"},
      {"fragment", with(Online(), [](auto& i) { i.master = "https://a.example/#top"; }),
       "gamecfg: master \"https://a.example/#top\" must not carry a query or fragment"},
      {"not a URL", with(Online(), [](auto& i) { i.master = "https://a.example:80x/"; }),
       "gamecfg: master \"https://a.example:80x/\" is not a URL: parse \"https://a.example:80x/\": "
       "invalid port \":80x\" after host"},
      {"bad fallback", with(Offline(7), [](auto& i) { i.fallbackMaster = "://x"; }),
       "gamecfg: master \"://x\" is not a URL: parse \"://x\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    auto s = BuildClientSettings(c.in);
    ASSERT_FALSE(s) << c.name;
    // The whole message is compared, so rewording an error means changing its row here.
    EXPECT_EQ(s.error().message(), c.want) << c.name;
  }
}

TEST(ClientSettings, RefusalWritesNothing) {
  TempDir dir;
  auto in = Online();
  // Online input with a profile id is refused. The missing Data folder shows that the input is
  // checked before any directory is created.
  in.profileId = 1;
  EXPECT_FALSE(WriteClientSettings(Str(dir), in));
  EXPECT_FALSE(fs::exists(dir.Root() / "Data"));
}

TEST(ClientSettings, MasterNormalisation) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.example/api/", "https://a.example/api"},
      {"https://a.example/", "https://a.example"},
      {"https://a.example", "https://a.example"},
      {"HTTPS://user@a.example:8443//", "https://user@a.example:8443"},
  };
  for (const auto& [in, want] : cases) {
    auto s = BuildClientSettings({.host = "h", .port = 1, .master = in, .serverKey = "k"});
    ASSERT_TRUE(s) << in << ": " << s.error().message();
    EXPECT_EQ((*s)["master"], want) << in;
  }
}

// The session has 16 characters, the shortest length accepted. The display name carries blanks to
// trim and a < to escape.
AuthDataInput Auth() {
  return {.session = "abcdefghijklmnop", .masterApiId = 42, .displayName = "  Lydia <3 "};
}

TEST(AuthData, Bytes) {
  auto data = BuildAuthData(Auth());
  ASSERT_TRUE(data);
  // The leading // turns the whole line into a comment for a JavaScript reader, so the JSON must
  // stay on one line.
  EXPECT_EQ(*data,
            "//{\"session\":\"abcdefghijklmnop\",\"masterApiId\":42,\"discordUsername\":"
            "\"Lydia \\u003c3\",\"discordDiscriminator\":null,\"discordAvatar\":null}");
  // A display name of blanks only becomes null, not an empty string. A realm key alone is enough
  // to add the realm object, with empty texts and port 0 for what is not set.
  auto in = Auth();
  in.displayName = " ";
  in.realmKey = "eu";
  data = BuildAuthData(in);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data,
            "//{\"session\":\"abcdefghijklmnop\",\"masterApiId\":42,\"discordUsername\":null,"
            "\"discordDiscriminator\":null,\"discordAvatar\":null,"
            "\"realm\":{\"key\":\"eu\",\"name\":\"\",\"host\":\"\",\"port\":0}}");
  in.realmName = "Europe";
  in.realmHost = "eu.example.org";
  in.realmPort = 7777;
  data = BuildAuthData(in);
  ASSERT_TRUE(data);
  // The two closing braces in the pattern also pin the realm object as the last member.
  EXPECT_NE(
      data->find(R"("realm":{"key":"eu","name":"Europe","host":"eu.example.org","port":7777}})"),
      std::string::npos);
}

TEST(AuthData, Refusals) {
  const char* badSession = "gamecfg: session string is not base64url, refusing to write it";
  struct Case {
    std::string session;
    int64_t id;
    std::string want;
  };
  // Lengths 15 and 513 lie just outside 16..512. The characters +, / and = belong to ordinary
  // padded base64 and are refused, because the session must be unpadded base64url.
  const Case cases[] = {
      {std::string(15, 'a'), 1, badSession},
      {std::string(513, 'a'), 1, badSession},
      {"abcdefghijklmno+", 1, badSession},
      {"abcdefghijklmno/", 1, badSession},
      {"abcdefghijklmno=", 1, badSession},
      {std::string(16, 'a'), 0, "gamecfg: masterApiId 0 is outside 1..2147483647"},
      {std::string(16, 'a'), 2147483648,
       "gamecfg: masterApiId 2147483648 is outside 1..2147483647"},
  };
  for (const auto& c : cases) {
    auto data = BuildAuthData({.session = c.session, .masterApiId = c.id});
    ASSERT_FALSE(data) << c.session;
    EXPECT_EQ(data.error().message(), c.want);
  }
  // Both upper limits at once: 512 characters and the largest int32 are still accepted.
  EXPECT_TRUE(BuildAuthData({.session = std::string(512, '-'), .masterApiId = 2147483647}));
}

TEST(AuthData, WriteAndClear) {
  TempDir dir;
  auto path = WriteAuthData(Str(dir), Auth());
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, PathToUtf8(dir.Root() / "Data" / "Platform" / "PluginsNoLoad" /
                              "auth-data-no-load.js"));
  EXPECT_EQ(Read(*path), *BuildAuthData(Auth()));
  ExpectNoTemporaryBeside(PathFromUtf8(*path));
  // The result is an Error, so false means success. The second call below finds no file and must
  // succeed too, which makes clearing repeatable.
  EXPECT_FALSE(ClearAuthData(Str(dir)));
  EXPECT_FALSE(fs::exists(PathFromUtf8(*path)));
  EXPECT_FALSE(ClearAuthData(Str(dir)));
}

TEST(AuthData, FailedReplaceKeepsNoTemporary) {
  TempDir dir;
  // A non-empty folder in the file's place: the rename cannot replace it.
  fs::path target = PathFromUtf8(AuthDataPath(Str(dir)));
  fs::create_directories(target / "inside");
  auto path = WriteAuthData(Str(dir), Auth());
  ASSERT_FALSE(path);
  // Only the start of the message is compared, since the rest is the system's own wording and
  // differs between platforms.
  EXPECT_TRUE(HasPrefix(path.error().message(), "gamecfg: replace " + PathToUtf8(target) + ": "))
      << path.error().message();
  ExpectNoTemporaryBeside(target);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

#ifndef _WIN32
// Uses lstat so that a link would be judged itself and not through its target. The mask keeps the
// permission and special bits and drops the file type.
unsigned Mode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Links wait both at the target and at the target's name with .tmp added. Writing must replace the
// first with a regular file and must not write through either, which the untouched contents and
// mode of the two outside files prove.
TEST(AuthData, PrivateFromCreationAndLinksReplaced) {
  TempDir dir;
  fs::path target = PathFromUtf8(AuthDataPath(Str(dir)));
  fs::create_directories(target.parent_path());
  fs::path outside = dir.Root() / "outside.txt";
  fs::path outsideTmp = dir.Root() / "outside-tmp.txt";
  ASSERT_FALSE(WriteFile(outside, "keep", 0644));
  ASSERT_FALSE(WriteFile(outsideTmp, "keep too", 0666));
  // Sets the bits directly, because the umask may have narrowed them when the file was created.
  fs::permissions(outsideTmp, fs::perms(0666));
  fs::create_symlink(outside, target);
  fs::create_symlink(outsideTmp, target.string() + ".tmp");
  // With a umask of 0 nothing is masked away, so a result of 0600 can come only from the writer.
  // The old mask is put back before the first assertion, as a failed ASSERT leaves the test at
  // once and the mask belongs to the whole process.
  mode_t old = ::umask(0);
  auto path = WriteAuthData(Str(dir), Auth());
  ::umask(old);
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(Mode(target), 0600u);
  EXPECT_EQ(Read(outside.string()), "keep");
  EXPECT_EQ(Read(outsideTmp.string()), "keep too");
  EXPECT_EQ(Mode(outsideTmp), 0666u);
}

TEST(ClientSettings, ModeIsExactDespiteStaleTemporary) {
  TempDir dir;
  fs::path target = PathFromUtf8(ClientSettingsPath(Str(dir)));
  fs::create_directories(target.parent_path());
  // A leftover with mode 0600 must not pass its mode on to the new file.
  ASSERT_FALSE(WriteFile(target.string() + ".tmp", "stale", 0600));
  // This mask would cut a requested 0644 down to 0600 at creation, so the expected 0644 holds only
  // if the mode is set regardless of the umask.
  mode_t old = ::umask(077);
  auto path = WriteClientSettings(Str(dir), Online());
  ::umask(old);
  ASSERT_TRUE(path);
  EXPECT_EQ(Mode(target), 0644u);
}
#endif

}  // namespace
}  // namespace hm::gamecfg
