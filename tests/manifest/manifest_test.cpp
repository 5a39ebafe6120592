/*
 * Checks how a manifest is parsed, written, queried and fetched. Most parsing tests build a valid
 * JSON document, change one thing, turn it into text and compare the outcome or the exact error
 * message with what they expect. The query tests fill a Manifest by hand, with a fake resolver
 * where a host name is looked up. The fetch tests run against a local HTTP server started anew for
 * each test, and the last test works out manifest URLs from plain strings.
 */
#include "manifest/manifest.h"
#include "manifest/url.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dns.h"

#include "support/http_server.h"

namespace hm::manifest {
namespace {

using namespace std::chrono_literals;

// 64 hex digits, the length a sha256 needs to pass; the 63-digit case below is refused.
const std::string kDigest(64, 'a');

// A valid document; tests change one value at a time.
json::Value validDoc() {
  return json::Value::parse(R"({
    "schema": 1, "channel": "", "clientVersion": "1.2.3",
    "server": {"name": "Hollowmarch", "host": "play.example", "ip": "192.0.2.7", "port": 7777},
    "game": {"supportedVersions": ["1.6.1170.0"], "helpUrl": "https://example/help"},
    "skse": {"1.6.1170.0": {"version": "2.2.6", "loader": "skse64_loader.exe",
                            "dll": "skse64_1_6_1170.dll"}},
    "launcher": {"version": "1.5.0", "url": "", "sha256": ""},
    "baseUrl": "https://files.example/objects/",
    "clientSettings": {"gameData": {"profileId": 1}},
    "files": [{"path": "Data/Platform/Plugins/client.js", "size": 10, "sha256": ""},
              {"path": "Data/SKSE/Plugins/mp.dll", "size": 32, "sha256": ""}],
    "accounts": {"enabled": true, "mode": "password", "apiBase": "https://acc.example"}
  })");
}

// Fills in the digests that validDoc leaves empty. The document is taken by value, so the caller's
// copy stays as it was.
json::Value withFiles(json::Value doc) {
  for (auto& f : doc["files"]) f["sha256"] = kDigest;
  return doc;
}

// Goes through text because Parse takes the document as it would arrive, so decoding is tested
// along with the rules.
Result<Manifest> parseDoc(const json::Value& doc) {
  return Parse(doc.dump());
}

TEST(ParseTest, AcceptsAValidDocumentLeniently) {
  json::Value doc = withFiles(validDoc());
  doc["CLIENTVERSION"] = doc["clientVersion"];  // exact match wins over a case-blind one
  doc["unknownKey"] = 5;
  auto m = parseDoc(doc);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->clientVersion, "1.2.3");
  EXPECT_EQ(m->server.port, 7777);
  EXPECT_EQ(m->files.size(), 2u);
  // The two file sizes, 10 + 32.
  EXPECT_EQ(m->TotalBytes(), 42);
  EXPECT_EQ(m->clientSettings["gameData"]["profileId"], 1);
  EXPECT_TRUE(m->SupportsGameVersion("1.6.1170.0"));
  // A supported version has to match in full; a leading part of one is not enough.
  EXPECT_FALSE(m->SupportsGameVersion("1.6.1170"));
}

TEST(ParseTest, NamesNearDevicesAndWebLinksPass) {
  json::Value doc = withFiles(validDoc());
  // Each name is one step away from a reserved one: COM10 has two digits, CONIN lacks the dollar
  // sign, and "nul-x" goes on after the device name without a dot. A check that merely compared
  // prefixes would refuse them.
  const char* paths[] = {"Data/COM10.dll",  "Data/console.txt", "Data/COMMON/x", "lptx/x",
                         "Data/com\u00b9x", "Data/CONIN",       "Data/nul-x.esp"};
  doc["files"] = json::Value::array();
  for (const char* p : paths)
    doc["files"].push_back({{"path", p}, {"size", 1}, {"sha256", kDigest}});
  doc["news"] = json::Value::parse(
      R"([{"id": "1", "url": ""}, {"id": "2", "url": "HTTPS://example.org/n?x=1#y"},
          {"id": "3", "url": "http://127.0.0.1:8080/"}])");
  doc["skse"]["1.6.1170.0"]["downloadPage"] = "https://skse.example/";
  auto m = parseDoc(doc);
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->files.size(), std::size(paths));
}

// One broken rule. change edits a fresh valid document, and message is the full error text
// expected. An empty message means that decoding itself must fail, where only the start of the
// text is compared.
struct Bad {
  const char* name;
  std::function<void(json::Value&)> change;
  std::string message;
};

TEST(ParseTest, RejectsEachRuleWithItsText) {
  // Messages quote the offending value with escapes, so a backslash shows doubled and a zero byte
  // as \x00. The path with the zero byte is built with its length, 8, because a plain literal
  // would end at that byte. The case "not json" dumps as a lone JSON string, which fails because
  // it is no object.
  const Bad cases[] = {
      {"not json", [](json::Value& d) { d = "x"; }, ""},
      {"schema 2", [](json::Value& d) { d["schema"] = 2; },
       "manifest schema 2 is newer than this launcher understands (1) — the launcher needs "
       "updating"},
      {"no schema", [](json::Value& d) { d.erase("schema"); },
       "manifest schema 0 is newer than this launcher understands (1) — the launcher needs "
       "updating"},
      {"port 0", [](json::Value& d) { d["server"]["port"] = 0; },
       "manifest: server address missing"},
      {"no host or ip",
       [](json::Value& d) {
         // Both have to be emptied: an address with just an ip is accepted, as
         // DigestsAndLauncherEdges shows.
         d["server"]["host"] = "";
         d["server"]["ip"] = "";
       },
       "manifest: server address missing"},
      {"baseUrl without slash", [](json::Value& d) { d["baseUrl"] = "https://f.example/o"; },
       "manifest: baseUrl must end with /"},
      {"empty baseUrl", [](json::Value& d) { d["baseUrl"] = ""; },
       "manifest: baseUrl must end with /"},
      {"launcher url without digest",
       [](json::Value& d) { d["launcher"]["url"] = "https://x/l.exe"; },
       "manifest: launcher.url without a valid launcher.sha256"},
      {"accounts over plain http",
       [](json::Value& d) { d["accounts"]["apiBase"] = "http://acc.example"; },
       R"(manifest: accounts.apiBase "http://acc.example" is not an https address)"},
      {"parent step", [](json::Value& d) { d["files"][0]["path"] = "Data/../x"; },
       R"(manifest: unsafe path "Data/../x")"},
      {"leading slash", [](json::Value& d) { d["files"][0]["path"] = "/etc/passwd"; },
       R"(manifest: unsafe path "/etc/passwd")"},
      {"backslash", [](json::Value& d) { d["files"][0]["path"] = "Data\\x"; },
       R"(manifest: unsafe path "Data\\x")"},
      {"dots in a name", [](json::Value& d) { d["files"][0]["path"] = "Data/a..b"; },
       R"(manifest: unsafe path "Data/a..b")"},
      {"drive letter", [](json::Value& d) { d["files"][0]["path"] = "C:/Windows/x.dll"; },
       R"(manifest: unsafe path "C:/Windows/x.dll")"},
      {"stream", [](json::Value& d) { d["files"][0]["path"] = "Data/x.esp:hidden"; },
       R"(manifest: unsafe path "Data/x.esp:hidden")"},
      {"nul", [](json::Value& d) { d["files"][0]["path"] = std::string("Data/x\0y", 8); },
       R"(manifest: unsafe path "Data/x\x00y")"},
      {"empty path", [](json::Value& d) { d["files"][0]["path"] = ""; },
       R"(manifest: unsafe path "")"},
      {"dot", [](json::Value& d) { d["files"][0]["path"] = "."; }, R"(manifest: unsafe path ".")"},
      {"folder", [](json::Value& d) { d["files"][0]["path"] = "Data/"; },
       R"(manifest: unsafe path "Data/")"},
      {"empty element", [](json::Value& d) { d["files"][0]["path"] = "Data//x"; },
       R"(manifest: unsafe path "Data//x")"},
      {"device", [](json::Value& d) { d["files"][0]["path"] = "Data/CON"; },
       R"(manifest: unsafe path "Data/CON")"},
      {"device with extension", [](json::Value& d) { d["files"][0]["path"] = "Data/nul.txt"; },
       R"(manifest: unsafe path "Data/nul.txt")"},
      {"com port", [](json::Value& d) { d["files"][0]["path"] = "com1/x"; },
       R"(manifest: unsafe path "com1/x")"},
      {"com port 0", [](json::Value& d) { d["files"][0]["path"] = "Data/COM0"; },
       R"(manifest: unsafe path "Data/COM0")"},
      {"printer port 0 with extension",
       [](json::Value& d) { d["files"][0]["path"] = "Data/LPT0.txt"; },
       R"(manifest: unsafe path "Data/LPT0.txt")"},
      {"com port superscript one",
       [](json::Value& d) { d["files"][0]["path"] = "Data/COM\u00b9.dll"; },
       "manifest: unsafe path \"Data/COM\u00b9.dll\""},
      {"printer port superscript two",
       [](json::Value& d) { d["files"][0]["path"] = "lpt\u00b2/x"; },
       "manifest: unsafe path \"lpt\u00b2/x\""},
      {"printer port superscript three",
       [](json::Value& d) { d["files"][0]["path"] = "Data/Lpt\u00b3.esp"; },
       "manifest: unsafe path \"Data/Lpt\u00b3.esp\""},
      {"console input", [](json::Value& d) { d["files"][0]["path"] = "Data/CONIN$"; },
       R"(manifest: unsafe path "Data/CONIN$")"},
      {"console output", [](json::Value& d) { d["files"][0]["path"] = "Data/conout$.log"; },
       R"(manifest: unsafe path "Data/conout$.log")"},
      {"device with spaces before the extension",
       [](json::Value& d) { d["files"][0]["path"] = "Data/nul  .txt"; },
       R"(manifest: unsafe path "Data/nul  .txt")"},
      {"news link to a desktop handler",
       [](json::Value& d) {
         // The first link is good, so the message has to name the second entry, counted from zero
         // as news[1].
         d["news"] = json::Value::parse(
             R"([{"id": "1", "url": "https://example/n"}, {"id": "2", "url": "hmtest://x"}])");
       },
       R"(manifest: news[1].url "hmtest://x" is not an http or https link)"},
      {"news link to a local file",
       [](json::Value& d) {
         d["news"] = json::Value::parse(R"([{"id": "1", "url": "file:///etc/passwd"}])");
       },
       R"(manifest: news[0].url "file:///etc/passwd" is not an http or https link)"},
      {"news link with a script",
       [](json::Value& d) {
         // The j delimiter is needed because the text contains a closing parenthesis followed by a
         // quote, which would end a plain raw string early.
         d["news"] = json::Value::parse(R"j([{"url": "javascript:alert(1)"}])j");
       },
       R"j(manifest: news[0].url "javascript:alert(1)" is not an http or https link)j"},
      {"help link with a line break",
       [](json::Value& d) { d["game"]["helpUrl"] = "https://example/help\r\nx"; },
       R"(manifest: game.helpUrl "https://example/help\r\nx" is not an http or https link)"},
      {"SKSE page elsewhere",
       [](json::Value& d) { d["skse"]["1.6.1170.0"]["downloadPage"] = "smb://host/share"; },
       R"(manifest: skse["1.6.1170.0"].downloadPage "smb://host/share" is not an http or https link)"},
      {"trailing dot", [](json::Value& d) { d["files"][0]["path"] = "Data/x."; },
       R"(manifest: unsafe path "Data/x.")"},
      {"trailing space", [](json::Value& d) { d["files"][0]["path"] = "Data /x"; },
       R"(manifest: unsafe path "Data /x")"},
      {"forbidden character", [](json::Value& d) { d["files"][0]["path"] = "Data/a?b"; },
       R"(manifest: unsafe path "Data/a?b")"},
      {"control character", [](json::Value& d) { d["files"][0]["path"] = "Data/\x01-x"; },
       R"(manifest: unsafe path "Data/\x01-x")"},
      {"same path in other case",
       [](json::Value& d) { d["files"][1]["path"] = "DATA/Platform/Plugins/client.js"; },
       R"(manifest: unsafe path "DATA/Platform/Plugins/client.js")"},
      {"negative size", [](json::Value& d) { d["files"][0]["size"] = -7; },
       R"(manifest: bad size for "Data/Platform/Plugins/client.js")"},
      {"sizes past counting",
       [](json::Value& d) {
         // The first size alone still fits in an int64_t; adding 1 takes the total past its
         // maximum. The error therefore names the second file, the one at which the sum no longer
         // fits.
         d["files"][0]["size"] = std::numeric_limits<int64_t>::max();
         d["files"][1]["size"] = 1;
       },
       R"(manifest: bad size for "Data/SKSE/Plugins/mp.dll")"},
      {"63 digits", [](json::Value& d) { d["files"][1]["sha256"] = std::string(63, 'a'); },
       R"(manifest: bad sha256 for "Data/SKSE/Plugins/mp.dll")"},
      {"wrong type", [](json::Value& d) { d["server"]["port"] = "7777"; }, ""},
  };
  for (const Bad& c : cases) {
    // Built anew for every case, since change edits the document in place and one fault would
    // otherwise hide the next.
    json::Value doc = withFiles(validDoc());
    c.change(doc);
    auto m = parseDoc(doc);
    ASSERT_FALSE(m) << c.name;
    if (c.message.empty()) {
      // rfind with position 0 tests for a prefix without searching further. The rest of the
      // message comes from the JSON decoder and is not pinned here.
      EXPECT_EQ(m.error().message().rfind("manifest: bad JSON: ", 0), 0u)
          << c.name << ": " << m.error().message();
    } else {
      EXPECT_EQ(m.error().message(), c.message) << c.name;
    }
  }
}

// The files list is read element by element; its errors, and which error
// comes first, are those of decoding the whole document at once.
TEST(Manifest, StreamedFilesFailAsTheWholeDocumentWould) {
  const std::pair<const char*, std::function<void(json::Value&)>> cases[] = {
      {"an entry that is no object", [](json::Value& d) { d["files"][1] = "x"; }},
      {"a path that is a number", [](json::Value& d) { d["files"][0]["path"] = 7; }},
      {"a size that is text", [](json::Value& d) { d["files"][1]["size"] = "7"; }},
      {"an earlier field fails first",
       [](json::Value& d) {
         // Two faults at once, in files and in server. Which of them has to be reported is not
         // written here; it is whatever decoding the whole document reports.
         d["files"][0] = 1;
         d["server"]["port"] = "7777";
       }},
      {"a later field after a good list", [](json::Value& d) { d["news"] = 3; }},
      {"files that is no list", [](json::Value& d) { d["files"] = json::Value::object(); }},
  };
  for (const auto& [name, change] : cases) {
    json::Value doc = withFiles(validDoc());
    change(doc);
    Manifest whole;
    // The expected text comes from decoding the same document in one go. The assertion on want
    // makes sure that the change really breaks decoding, as a case without an error would compare
    // nothing.
    Error want = json::DecodeValue(doc, whole);
    ASSERT_TRUE(want) << name;
    auto m = parseDoc(doc);
    ASSERT_FALSE(m) << name;
    EXPECT_EQ(m.error().message(), "manifest: bad JSON: " + want.message()) << name;
  }
}

// clientSettings is bounded before it is copied or written: nested 100,000
// deep it overflowed the stack, and 20,000 deep it became a settings file of
// hundreds of megabytes.
TEST(ParseTest, ClientSettingsAreBoundedInDepthAndSize) {
  // Builds the nesting as text: nested(2) gives {"a":{"a":1}}, so levels counts the objects and
  // not the number inside.
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; i++) text += R"({"a":)";
    return text + "1" + std::string(levels, '}');
  };
  // The limits are tested on both sides. The wrapping {"k":""} takes 8 bytes, so 65536 - 8 letters
  // make exactly 64 KiB and pass, while 65536 letters make 65544 bytes and fail. 32 levels pass
  // and 33 fail.
  struct Case {
    const char* name;
    std::string settings;
    std::string message;  // empty: accepted
  } cases[] = {
      {"32 levels", nested(32), ""},
      {"33 levels", nested(33), "manifest: clientSettings nests deeper than 32 levels"},
      {"100,000 levels", nested(100000), "manifest: clientSettings nests deeper than 32 levels"},
      {"64 KiB", R"({"k":")" + std::string((64 << 10) - 8, 'x') + R"("})", ""},
      {"past 64 KiB", R"({"k":")" + std::string(64 << 10, 'x') + R"("})",
       "manifest: clientSettings is larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    json::Value doc = withFiles(validDoc());
    // The settings are put in as text after the dump, so the test never has to build or dump a
    // value 100,000 levels deep itself, and the byte counts above stay exact.
    doc["clientSettings"] = "SETTINGS";
    std::string text = doc.dump();
    // 10 is the length of the marker with its two quotes; both quotes have to go, or the settings
    // would end up inside a string.
    text.replace(text.find(R"("SETTINGS")"), 10, c.settings);
    auto m = Parse(text);
    if (c.message.empty()) {
      EXPECT_TRUE(m) << c.name << ": " << m.error().message();
    } else {
      ASSERT_FALSE(m) << c.name;
      EXPECT_EQ(m.error().message(), c.message) << c.name;
    }
  }
}

TEST(ParseTest, SchemaErrorIsTyped) {
  json::Value doc = withFiles(validDoc());
  doc["schema"] = 2;
  auto m = parseDoc(doc);
  ASSERT_FALSE(m);
  // A caller can tell "too new" from other failures by the error's type and read both schema
  // numbers, without looking at the message text.
  const SchemaError* s = As<SchemaError>(m.error());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Have, 2);
  EXPECT_EQ(s->Want, 1);
}

TEST(ParseTest, DigestsAndLauncherEdges) {
  json::Value doc = withFiles(validDoc());
  // Upper-case hex digits are accepted as well.
  doc["files"][0]["sha256"] = std::string(64, 'F');
  doc["launcher"]["sha256"] = "junk";  // no URL: the digest is not looked at
  EXPECT_TRUE(parseDoc(doc));
  // Replaces the whole server object, so host and name are absent: an ip is enough, and 1 is a
  // valid port where 0 is refused.
  doc["server"] = {{"ip", "192.0.2.1"}, {"port", 1}};
  EXPECT_TRUE(parseDoc(doc));
}

TEST(MarshalTest, WritesWhatParseReadsBack) {
  json::Value doc = withFiles(validDoc());
  doc["generatedAt"] = "2026-12-15T12:00:00Z";
  doc["skse"]["1.6.640.0"] = {{"version", "2.2.3"},
                              {"loader", "skse64_loader.exe"},
                              {"dll", "skse64_1_6_640.dll"},
                              {"directUrl", "https://x/s.7z"},
                              {"sha256", kDigest}};
  // Some JSON writers escape angle brackets, ampersands and U+2028. However Marshal writes them,
  // the values read back below have to be the same.
  doc["clientSettings"]["html"] = "<a href=\"x\">&</a>";
  doc["accounts"]["registerOpen"] = false;
  // One entry names a file and the other gives just a digest, so both forms go through the round
  // trip.
  doc["blocked"] = {{{"file", "cheat.dll"}, {"severity", "block"}}, {{"sha256", kDigest}}};
  doc["news"] = {{{"id", "1"}, {"title", "Ünïcode \u2028 news"}, {"at", "2026-01-01"}}};
  auto first = parseDoc(doc);
  ASSERT_TRUE(first) << first.error().message();
  std::string text = Marshal(*first);
  auto again = Parse(text);
  ASSERT_TRUE(again) << again.error().message() << "\n" << text;
  // Writing what was read back gives the same text, so a second trip through Marshal and Parse
  // changes nothing.
  EXPECT_EQ(Marshal(*again), text);
  // Everything a player's launcher looks at survives the round trip.
  EXPECT_EQ(json::Value::parse(text)["clientSettings"], doc["clientSettings"]);
  // An explicit false has to stay apart from an absent value, because absent means open.
  EXPECT_EQ(again->accounts.registerOpen, std::optional<bool>(false));
  EXPECT_TRUE(again->skse.at("1.6.640.0").DirectURLVerified());
  EXPECT_EQ(again->skse.at("1.6.640.0").directUrl, "https://x/s.7z");
  EXPECT_EQ(again->blocked.at(1).sha256, kDigest);
  EXPECT_TRUE(again->blocked.at(0).Blocks());
  EXPECT_EQ(again->news.at(0).title, "Ünïcode \u2028 news");
  EXPECT_EQ(again->files.at(1).size, 32);
  // An absent registerOpen stays absent (absent means open).
  doc["accounts"].erase("registerOpen");
  EXPECT_TRUE(Parse(Marshal(parseDoc(doc).value()))->RegistrationOpen());
}

TEST(LauncherBlockTest, ReadsTheBlockOfANewerDocument) {
  json::Value doc = validDoc();
  // Parse refuses this schema, but LauncherBlock still reads the launcher entry, which is the part
  // an outdated launcher needs. The files still have empty digests here, and that does not matter
  // either.
  doc["schema"] = 7;
  doc["launcher"] = {{"version", "2.0.0"}, {"url", "https://x/l.exe"}, {"sha256", kDigest}};
  LauncherInfo l = LauncherBlock(doc.dump());
  EXPECT_TRUE(l.ok);
  EXPECT_EQ(l.version, "2.0.0");
  EXPECT_EQ(l.url, "https://x/l.exe");
  doc["launcher"]["url"] = "http://x/l.exe";
  EXPECT_FALSE(LauncherBlock(doc.dump()).ok);
  // The url is blanked along with ok, so a caller that forgets to look at ok has no address to
  // download from.
  EXPECT_EQ(LauncherBlock(doc.dump()).url, "");
  // The good url is put back so that the short digest is the one fault left.
  doc["launcher"]["url"] = "https://x/l.exe";
  doc["launcher"]["sha256"] = "abc";
  EXPECT_FALSE(LauncherBlock(doc.dump()).ok);
  EXPECT_FALSE(LauncherBlock("not json").ok);
}

TEST(QueryTest, VersionLess) {
  // Parts compare as numbers, so 1.9.9 comes before 1.10.0 although it sorts after it as text. A
  // part that is absent equals 0, which makes 1.5 and 1.5.0 equal, neither less than the other.
  // 1.4.x ranks below 1.4.1, and 1.5.0-beta is not below 1.5.
  struct {
    const char *a, *b;
    bool less;
  } cases[] = {{"1.5.0", "1.5", false},   {"1.5", "1.5.0", false},    {"1.5", "1.5.1", true},
               {"1.9.9", "1.10.0", true}, {"1.10.0", "1.9.9", false}, {"1.5.0-beta", "1.5", false},
               {"1.4.x", "1.4.1", true},  {"", "0.0.1", true}};
  for (auto c : cases) EXPECT_EQ(VersionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(QueryTest, ChannelNames) {
  // Spaces and case are dropped, and "stable" becomes the empty name, the same as choosing no
  // channel.
  EXPECT_EQ(NormaliseChannel("  Stable \t"), "");
  EXPECT_EQ(NormaliseChannel("Beta"), "beta");
  // ValidChannel returns an Error, so false here means that the name is good. The empty name is
  // good too.
  EXPECT_FALSE(ValidChannel(""));
  EXPECT_FALSE(ValidChannel("test-2"));
  Error err = ValidChannel("my_chan");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), R"(bad channel name "my_chan" (use letters, digits, '-'))");
}

TEST(QueryTest, AccountsAndRegistration) {
  Manifest m;
  // The mode can overrule the enabled flag in either direction, whatever its case: "Password"
  // turns accounts on with enabled false, and "NONE" turns them off with enabled true. Without an
  // apiBase they stay off, and an unknown mode does not turn them on.
  m.accounts = {.enabled = true, .mode = "", .apiBase = ""};
  EXPECT_FALSE(m.AccountsEnabled());
  m.accounts = {.enabled = false, .mode = "Password", .apiBase = "https://a"};
  EXPECT_TRUE(m.AccountsEnabled());
  m.accounts = {.enabled = true, .mode = "NONE", .apiBase = "https://a"};
  EXPECT_FALSE(m.AccountsEnabled());
  m.accounts = {.enabled = false, .mode = "other", .apiBase = "https://a"};
  EXPECT_FALSE(m.AccountsEnabled());

  // registerOpen was not set in any of the assignments above, and unset counts as open.
  EXPECT_TRUE(m.RegistrationOpen());
  for (bool open : {true, false}) {
    json::Value doc = withFiles(validDoc());
    doc["accounts"]["registerOpen"] = open;
    EXPECT_EQ(parseDoc(doc)->RegistrationOpen(), open);
  }
  m.accounts.masterKey = "master";
  EXPECT_EQ(m.MasterKeyName(), "master");
  // With both keys set, serverKey wins; masterKey is used while serverKey is empty.
  m.accounts.serverKey = "server";
  EXPECT_EQ(m.MasterKeyName(), "server");
}

TEST(QueryTest, SKSEForAndDirectURL) {
  Manifest m;
  // With no entries at all the result is an empty SKSEInfo marked as not exact, so callers get a
  // value they can read in every case.
  EXPECT_FALSE(m.SKSEFor("1.6.640.0").exact);
  EXPECT_EQ(m.SKSEFor("1.6.640.0").info.loader, "");
  m.skse["1.6.1170.0"] = {.version = "2.2.6", .loader = "skse64_loader.exe"};
  EXPECT_TRUE(m.SKSEFor("1.6.1170.0").exact);
  // No entry exists for this version, so the one that does is returned instead. exact is what
  // tells the caller that it belongs to another game version.
  auto other = m.SKSEFor("1.6.640.0");
  EXPECT_FALSE(other.exact);
  EXPECT_EQ(other.info.version, "2.2.6");
  SKSEInfo s;
  // With no direct URL there is nothing to verify, so the answer is true. Once a URL is set it
  // takes a digest as well.
  EXPECT_TRUE(s.DirectURLVerified());
  s.directUrl = "https://x/skse.7z";
  EXPECT_FALSE(s.DirectURLVerified());
  s.sha256 = kDigest;
  EXPECT_TRUE(s.DirectURLVerified());
  EXPECT_TRUE((BlockedMod{.severity = "block"}.Blocks()));
  // Unlike the accounts mode, severity is compared with its case, so "Block" does not block.
  EXPECT_FALSE((BlockedMod{.severity = "Block"}.Blocks()));
}

// A resolver standing in for the system's: "slow.example" answers only when
// its context ends; other names resolve as listed, or fail when unlisted.
struct FakeResolver {
  std::map<std::string, std::vector<std::string>> names = {
      {"play.example", {"192.0.2.1", "192.0.2.9"}}, {"one.example", {"192.0.2.1"}}};
  // The deadline of the latest lookup, kept so that a test can check the time limit
  // ServerAddressVia sets. It is empty before the first lookup.
  std::optional<Clock::time_point> deadline;

  Result<std::vector<std::string>> operator()(const Context& ctx, std::string_view host) {
    deadline = ctx.Deadline();
    if (host == "slow.example") {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      // Nothing notifies cv and the predicate stays false, so Wait can end just through ctx. Its
      // error becomes the lookup's result.
      return Wait(ctx, lk, cv, [] { return false; });
    }
    if (auto it = names.find(std::string(host)); it != names.end()) return it->second;
    return NewError("lookup: no such host");
  }
};

TEST(QueryTest, ServerAddressOutcomes) {
  struct Case {
    std::string host, ip, want;
  };
  // The name is kept when it resolves and agrees with the ip, or when there is no ip to fall back
  // on. The ip is used when the name is missing, does not resolve, or resolves to other addresses.
  const Case cases[] = {
      {"play.example", "", "play.example"},           // resolves, nothing to compare
      {"play.example", "192.0.2.9", "play.example"},  // one of its addresses agrees
      {"one.example", "192.0.2.9", "192.0.2.9"},      // resolves elsewhere
      {"gone.example", "192.0.2.9", "192.0.2.9"},     // does not resolve
      {"gone.example", "", "gone.example"},           // nothing better than the name
      {"", "192.0.2.9", "192.0.2.9"},
  };
  for (const auto& c : cases) {
    Manifest m;
    m.server = {.host = c.host, .ip = c.ip, .port = 7777};
    FakeResolver fake;
    auto got = m.ServerAddressVia(Background(), std::ref(fake));
    EXPECT_EQ(got.host, c.want) << c.host << " / " << c.ip;
    EXPECT_EQ(got.port, 7777);
  }
}

TEST(QueryTest, ServerAddressLookupIsBoundedAndCancellable) {
  Manifest m;
  m.server = {.host = "slow.example", .ip = "192.0.2.9", .port = 1};
  FakeResolver fake;
  auto before = Clock::now();
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&, cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    // Cancels while the lookup is waiting, 50 ms in. The caller still has to get an address, so
    // the ip is expected and not an error.
    cancel();
  });
  // std::ref matters here: the resolver writes deadline into itself, and if a copy were called,
  // fake.deadline would stay empty and the assertion below would fail.
  EXPECT_EQ(m.ServerAddressVia(ctx, std::ref(fake)).host, "192.0.2.9");
  canceller.join();
  EXPECT_LT(Clock::now() - before, 3s);  // ended by the cancel, not the 4 s limit
  ASSERT_TRUE(fake.deadline);
  // The 4 s limit was set at some moment between before and now, so the deadline lies between
  // those two times plus 4 s. The bounds need no allowance for a slow machine.
  EXPECT_GE(*fake.deadline, before + 4s);
  EXPECT_LE(*fake.deadline, Clock::now() + 4s);
}

// The system resolver itself, with a deadline no loaded machine reaches.
TEST(QueryTest, SystemLookup) {
  auto [ctx, cancel] = WithTimeout(Background(), 60s);
  auto local = platform::LookupHost(ctx, "localhost");
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_NE(std::find(local->begin(), local->end(), "127.0.0.1"), local->end());
  // The .invalid domain is reserved and has no hosts, so this name does not resolve on any
  // properly set up network.
  EXPECT_FALSE(platform::LookupHost(ctx, "no-such-host.invalid"));
  // The same name resolved a moment ago, so a failure now comes from the context, and it has to be
  // Canceled and not some lookup error.
  cancel();
  auto ended = platform::LookupHost(ctx, "localhost");
  ASSERT_FALSE(ended);
  EXPECT_TRUE(Is(ended.error(), Canceled));
}

class FetchTest : public ::testing::Test {
 protected:
  // Start returns an Error, so false means the server is running. gtest makes a new fixture for
  // each test, so no routes carry over.
  void SetUp() override { ASSERT_FALSE(srv.Start()); }
  testsupport::HTTPServer srv;
};

TEST_F(FetchTest, ValidSchemaTooNewAndOversized) {
  std::string good = withFiles(validDoc()).dump();
  json::Value newer = withFiles(validDoc());
  newer["schema"] = 2;
  srv.Serve("/good.json", testsupport::Response::JSON(200, good));
  srv.Serve("/newer.json", testsupport::Response::JSON(200, newer.dump()));
  // The body is two brackets and kMaxBytes + 1 spaces, so valid JSON but 3 bytes too long. Cut at
  // kMaxBytes it loses its closing bracket, which is why the failure below is bad JSON and raw
  // holds exactly kMaxBytes bytes.
  srv.Serve("/huge.json",
            testsupport::Response::JSON(200, "[" + std::string(kMaxBytes + 1, ' ') + "]"));

  auto ok = Fetch(Background(), srv.URL() + "/good.json");
  ASSERT_TRUE(ok.manifest) << ok.manifest.error().message();
  EXPECT_EQ(ok.raw, good);

  auto too = Fetch(Background(), srv.URL() + "/newer.json");
  ASSERT_FALSE(too.manifest);
  EXPECT_NE(As<SchemaError>(too.manifest.error()), nullptr);
  // raw is filled in even though parsing failed, and it is the text LauncherBlock can still read
  // for the newer launcher.
  EXPECT_EQ(too.raw, newer.dump());

  auto huge = Fetch(Background(), srv.URL() + "/huge.json");
  ASSERT_FALSE(huge.manifest);
  EXPECT_EQ(huge.manifest.error().message().rfind("manifest: bad JSON: ", 0), 0u);
  EXPECT_EQ(huge.raw.size(), static_cast<size_t>(kMaxBytes));

  // This host is not the local computer, so plain http is refused. The exact message shows that
  // the address rule ended the call and not a failed lookup or connection.
  auto plain = Fetch(Background(), "http://manifest.example/good.json");
  ASSERT_FALSE(plain.manifest);
  EXPECT_EQ(plain.manifest.error().message(),
            R"(manifest: "http://manifest.example/good.json" is not an https address )"
            "(plain http only on this computer)");

  auto missing = Fetch(Background(), srv.URL() + "/none.json");
  ASSERT_FALSE(missing.manifest);
  EXPECT_EQ(missing.manifest.error().message(),
            "manifest: HTTP 404 for " + srv.URL() + "/none.json");
  // The body of an error answer is not passed on as a manifest text.
  EXPECT_EQ(missing.raw, "");
}

TEST(EffectiveURL, OverrideThenChannelBesideTheDefault) {
  struct Case {
    const char* def;
    const char* channel;
    const char* override;
    const char* want;
  };
  // An override wins once its surrounding spaces are trimmed, and one made of spaces alone counts
  // as none. Otherwise a channel takes "manifest.json" off the end of the default and appends
  // "manifest-beta.json". A default without that ending loses nothing, so "feed" becomes
  // "feedmanifest-beta.json". Without a channel the default is returned as it is.
  const Case cases[] = {
      {"https://h.net/client/manifest.json", "", "", "https://h.net/client/manifest.json"},
      {"https://h.net/client/manifest.json", "beta", "", "https://h.net/client/manifest-beta.json"},
      {"https://h.net/client/manifest.json", "beta", "  https://other/m.json \n",
       "https://other/m.json"},
      {"https://h.net/client/feed", "beta", "", "https://h.net/client/feedmanifest-beta.json"},
      {"manifest.json", "beta", "", "manifest-beta.json"},
      {"https://h.net/client/manifest.json", "", "   ", "https://h.net/client/manifest.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EffectiveURL(c.def, c.channel, c.override), c.want)
        << c.def << " / " << c.channel << " / " << c.override;
}

}  // namespace
}  // namespace hm::manifest
