/*
 * Publishes a small sample client folder into a temporary output folder and checks what ends up on
 * disk, first through the library and then through the command line. A release starts as a JSON
 * document, ReadRelease checks it and turns it into a manifest, and Publish combines that with the
 * files of the client folder. The output holds each distinct content once, under its digest,
 * beside a manifest that lists the paths. The refusal tests compare error texts, and those that
 * run a publish also check that no output folder was created.
 */
#include "publish/publish.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "base/strings.h"
#include "platform/sha256.h"
#include "publish/sample.h"
#include "support/run_process.h"
#include "support/tempdir.h"

namespace hm::publish {
namespace {

using testing::SampleClient;
using testing::SampleRelease;
using testing::WriteClient;
using testsupport::TempDir;

// The trailing slash matters: a release whose baseUrl lacks it is refused.
constexpr const char* kBase = "https://cdn.example.test/client/files/";

// A directory iterator returns names in no fixed order, so they are sorted to compare with a fixed
// list. Only one level is listed, folders included.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(PathToUtf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

class PublishTest : public ::testing::Test {
 protected:
  TempDir tmp;
  // Both paths are built from tmp, which must therefore be declared before them. Nothing here
  // creates out; Publish has to do that.
  fs::path client = tmp.Path("client"), out = tmp.Path("site/client");

  void SetUp() override { WriteClient(client, SampleClient()); }

  // Goes through JSON text and ReadRelease, so the manifest given to Publish has passed the
  // release checks. If they fail, the test is marked as failed and an empty manifest is returned,
  // which lets the caller carry on without a check.
  manifest::Manifest release(json::Value doc = SampleRelease(kBase)) {
    auto r = ReadRelease(doc.dump());
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(manifest::Manifest{});
  }
  Summary publish(const manifest::Manifest& r) {
    auto sum = Publish(Background(), client, out, r, nullptr);
    EXPECT_TRUE(sum) << sum.error().message();
    return sum.value_or(Summary{});
  }
  // Reads the file from disk on each call, so the result shows what the latest publish left there
  // and not what an earlier call saw.
  manifest::Manifest published(const std::string& name = "manifest.json") {
    auto m = manifest::Parse(ReadFile(out / name).value_or(""));
    EXPECT_TRUE(m) << m.error().message();
    return m.value_or(manifest::Manifest{});
  }
};

TEST_F(PublishTest, StoresEachFileUnderItsDigestBesideAValidManifest) {
  Summary sum = publish(release());
  auto sample = SampleClient();
  // A set, because paths with equal content share one digest and so one stored file. The byte
  // total below counts every path, shared content included.
  std::set<std::string> digests;
  int64_t bytes = 0;
  for (const auto& [path, content] : sample) {
    digests.insert(platform::SHA256Hex(content));
    bytes += static_cast<int64_t>(content.size());
  }
  EXPECT_EQ(sum.files, static_cast<int>(sample.size()));
  EXPECT_EQ(sum.bytes, bytes);
  EXPECT_EQ(sum.newFiles, static_cast<int>(digests.size()));  // equal content is stored once
  EXPECT_EQ(sum.manifest, out / "manifest.json");

  manifest::Manifest m = published();
  // Must hold before the loop, which steps through the sample alongside the manifest and would run
  // past its end if the manifest listed more files.
  ASSERT_EQ(m.files.size(), sample.size());
  auto it = sample.begin();
  for (const auto& f : m.files) {  // sorted by path, as the folder listing is not
    EXPECT_EQ(f.path, it->first);
    EXPECT_EQ(f.size, static_cast<int64_t>(it->second.size()));
    EXPECT_EQ(f.sha256, platform::SHA256Hex(it->second));
    EXPECT_EQ(ReadFile(out / "files" / f.sha256).value_or("?"), it->second) << f.path;
    ++it;
  }
  EXPECT_EQ(m.baseUrl, kBase);
  EXPECT_EQ(m.clientVersion, "0.1.0");
  EXPECT_FALSE(m.generatedAt.empty());
  // Markup characters in the client settings come back unchanged.
  EXPECT_EQ(m.clientSettings["gameData"]["note"], "<b>&</b>");
  // Compared as an optional, so that a missing value cannot pass for false.
  EXPECT_EQ(m.accounts.registerOpen, std::optional<bool>(false));
  ASSERT_EQ(m.blocked.size(), 1u);
  EXPECT_TRUE(m.blocked[0].Blocks());
  // Nothing but the two published names: no temporary or partial files.
  EXPECT_EQ(namesIn(out), (std::vector<std::string>{"files", "manifest.json"}));
  EXPECT_EQ(namesIn(out / "files").size(), digests.size());
}

TEST_F(PublishTest, CopiesOnlyWhatChangedAndRepairsADamagedCopy) {
  publish(release());
  // Index 1 still means the same file after the next publish: the manifest is sorted by path, and
  // the test changes content without adding or removing a path.
  std::string oldDigest = published().files[1].sha256;
  std::string changed = published().files[1].path;

  Summary same = publish(release());
  EXPECT_EQ(same.newFiles, 0);
  EXPECT_EQ(same.newBytes, 0);

  ASSERT_FALSE(WriteFile(client / PathFromUtf8(changed), "new content"));
  Summary next = publish(release());
  EXPECT_EQ(next.newFiles, 1);
  EXPECT_EQ(next.newBytes, 11);
  EXPECT_EQ(published().files[1].sha256, platform::SHA256Hex("new content"));
  EXPECT_TRUE(fs::exists(out / "files" / oldDigest));  // players on the old release keep it

  // A stored copy damaged on disk (same size) is noticed and written again.
  manifest::Manifest now = published();
  // Refers into now, which is why the parsed manifest is kept in a variable: the result of
  // published() would be gone after this statement.
  const auto& f = now.files[0];
  std::string content = ReadFile(out / "files" / f.sha256).value_or("");
  ASSERT_FALSE(content.empty());
  // Flipping one bit keeps the size, so comparing sizes would miss the damage; the stored content
  // itself has to be read. The check above keeps the index valid.
  content[content.size() / 2] ^= 1;
  ASSERT_FALSE(WriteFile(out / "files" / f.sha256, content));
  Summary repaired = publish(release());
  // A copy written again counts as a new file, although its manifest entry has not changed.
  EXPECT_EQ(repaired.newFiles, 1);
  EXPECT_EQ(platform::SHA256Hex(ReadFile(out / "files" / f.sha256).value_or("")), f.sha256);
}

TEST_F(PublishTest, ChannelNamesTheManifest) {
  struct Case {
    const char* given;
    const char* file;
    const char* channel;
  };
  // The name is trimmed and put in lower case first, so " Beta " becomes beta and ends up in the
  // file name. STABLE is the default channel: it keeps the plain manifest.json and is not recorded
  // as a channel.
  for (const Case& c :
       {Case{" Beta ", "manifest-beta.json", "beta"}, Case{"STABLE", "manifest.json", ""}}) {
    json::Value doc = SampleRelease(kBase);
    doc["channel"] = c.given;
    EXPECT_EQ(publish(release(doc)).manifest, out / c.file) << c.given;
    EXPECT_EQ(published(c.file).channel, c.channel);
  }
}

TEST(ReleaseTest, RefusesWhatTheLauncherWouldRefuseOrIgnore) {
  struct Case {
    const char* name;
    // Spoils one part of a sample release. The message beside it is the complete error text, so
    // rewording an error means changing it here too.
    std::function<void(json::Value&)> change;
    std::string message;
  };
  const std::string digest(64, 'a');
  // Text quoted in an error has its control characters spelled out: ESC appears as \x1b, BEL as \a
  // and a line end as \r\n.
  const Case cases[] = {
      {"files listed", [](json::Value& r) { r["files"] = json::Value::array(); },
       "release: the files come from the client folder; remove \"files\""},
      {"no port", [](json::Value& r) { r["server"]["port"] = 0; },
       "manifest: server address missing"},
      {"baseUrl without slash", [](json::Value& r) { r["baseUrl"] = "https://cdn.example.test/f"; },
       "manifest: baseUrl must end with /"},
      {"relative baseUrl", [](json::Value& r) { r["baseUrl"] = "files/"; },
       "release: baseUrl must be an http:// or https:// URL"},
      {"launcher digest", [](json::Value& r) { r["launcher"]["url"] = "https://x.test/l.exe"; },
       "manifest: launcher.url without a valid launcher.sha256"},
      {"launcher over http",
       [&](json::Value& r) {
         r["launcher"]["url"] = "http://x.test/l.exe";
         r["launcher"]["sha256"] = digest;
       },
       "release: launcher.url needs https:// and a launcher.version"},
      {"bad channel", [](json::Value& r) { r["channel"] = "my_channel"; },
       R"(release: bad channel name "my_channel" (use letters, digits, '-'))"},
      {"no versions", [](json::Value& r) { r["game"]["supportedVersions"] = json::Value::array(); },
       "release: game.supportedVersions is empty"},
      {"missing SKSE entry", [](json::Value& r) { r["skse"].erase("1.6.640.0"); },
       "release: no SKSE entry for game 1.6.640.0"},
      {"SKSE entry without loader", [](json::Value& r) { r["skse"]["1.6.1170.0"]["loader"] = ""; },
       "release: the SKSE entry for game 1.6.1170.0 needs dll and loader"},
      {"unsafe SKSE dll", [](json::Value& r) { r["skse"]["1.6.1170.0"]["dll"] = "../evil.dll"; },
       R"(manifest: unsafe path "../evil.dll")"},
      {"unsafe SKSE loader",
       [](json::Value& r) { r["skse"]["1.6.640.0"]["loader"] = "C:/Windows/x.exe"; },
       R"(manifest: unsafe path "C:/Windows/x.exe")"},
      {"direct SKSE download without digest",
       [](json::Value& r) { r["skse"]["1.6.640.0"]["sha256"] = "abc"; },
       "release: bad sha256 for the SKSE entry of game 1.6.640.0"},
      {"blocked digest", [](json::Value& r) { r["blocked"][0]["sha256"] = "xyz"; },
       R"(release: bad sha256 for blocked mod "cheat.dll")"},
      // Hostile fields, refused before anything is written.
      {"SKSE archive name that climbs",
       [](json::Value& r) { r["skse"]["1.6.1170.0"]["archiveName"] = "../../skse64_2_02_06.7z"; },
       R"(release: the SKSE entry for game 1.6.1170.0: archiveName must be a plain file name: "../../skse64_2_02_06.7z")"},
      {"SKSE archive name with a folder",
       [](json::Value& r) { r["skse"]["1.6.1170.0"]["archiveName"] = "C:\\Windows\\x.7z"; },
       R"(release: the SKSE entry for game 1.6.1170.0: archiveName must be a plain file name: "C:\\Windows\\x.7z")"},
      {"baseUrl with a line end",
       [](json::Value& r) { r["baseUrl"] = "https://cdn.example.test/\r\nX-Evil: 1/"; },
       R"(release: baseUrl has a control character or a space: "https://cdn.example.test/\r\nX-Evil: 1/")"},
      {"baseUrl with an escape", [](json::Value& r) { r["baseUrl"] = "https://cdn\x1b[2J.test/"; },
       R"(release: baseUrl has a control character or a space: "https://cdn\x1b[2J.test/")"},
      {"news link to a script", [](json::Value& r) { r["news"][0]["url"] = "javascript:alert(1)"; },
       "release: news.url must be an http:// or https:// URL"},
      {"news link to a file", [](json::Value& r) { r["news"][0]["url"] = "file:///etc/passwd"; },
       "release: news.url must be an http:// or https:// URL"},
      {"help page of another scheme", [](json::Value& r) { r["game"]["helpUrl"] = "hmtest://x"; },
       "release: game.helpUrl must be an http:// or https:// URL"},
      {"SKSE page of another scheme",
       [](json::Value& r) { r["skse"]["1.6.640.0"]["downloadPage"] = "ms-settings:"; },
       "release: the SKSE entry for game 1.6.640.0: downloadPage must be an http:// or https:// "
       "URL"},
      {"news title with an escape",
       [](json::Value& r) { r["news"][0]["title"] = "\x1b]0;pwned\x07"; },
       R"(release: news has a control character: "\x1b]0;pwned\a")"},
      {"client version with a C1 control",
       [](json::Value& r) { r["clientVersion"] = "1.0\u009b2J"; },
       R"(release: clientVersion has a control character: "1.0\u009b2J")"},
      {"negative launcher size", [](json::Value& r) { r["launcher"]["size"] = -1; },
       "release: launcher.size is negative"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh sample, so no earlier change can be the cause of the error.
    json::Value doc = SampleRelease(kBase);
    c.change(doc);
    auto r = ReadRelease(doc.dump());
    // Stops the test if a spoiled release is accepted, since there would be no error to read on
    // the next line.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // What stays allowed: lines in a news body, an empty link.
  json::Value fine = SampleRelease(kBase);
  // A line end and a tab pass in the body, whereas the escape in a news title above is refused.
  fine["news"][0]["body"] = "Line one.\n\tLine two.";
  EXPECT_TRUE(ReadRelease(fine.dump())) << "news body with lines";

  auto notJSON = ReadRelease("{\"server\": ");
  ASSERT_FALSE(notJSON);
  // Only the start of the message is pinned; the reason after it is free to vary.
  EXPECT_TRUE(HasPrefix(notJSON.error().message(), "release: bad JSON: "))
      << notJSON.error().message();
}

TEST_F(PublishTest, RefusesABadClientFolderBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // files added to the sample client
    std::string message;
  };
  std::vector<Case> cases = {
      {"dots", {"Data/a..b.esp"}, R"(manifest: unsafe path "Data/a..b.esp")"},
#ifndef _WIN32  // names Windows cannot even create
      {"backslash", {"Data/x\\y.esp"}, R"(manifest: unsafe path "Data/x\\y.esp")"},
      {"colon", {"Data/x.esp:stream"}, R"(manifest: unsafe path "Data/x.esp:stream")"},
      {"letter case",
       {"Data/Hollowmarch.esp", "Data/hollowmarch.esp"},
       R"(publish: "Data/Hollowmarch.esp" and "Data/hollowmarch.esp" differ only in letter case)"},
#endif
  };
  for (const auto& c : cases) {
    // A new folder for each case: the target must not exist beforehand, or finding it absent
    // afterwards would prove nothing.
    TempDir dir;
    fs::path bad = dir.Path("client"), target = dir.Path("out");
    WriteClient(bad, SampleClient());
    // Written on top of the sample, one file at a time. The letter-case pair is refused only
    // because both names are present together.
    for (const auto& extra : c.extra) WriteClient(bad, {{extra, "x"}});
    auto sum = Publish(Background(), bad, target, release(), nullptr);
    ASSERT_FALSE(sum) << c.name;
    EXPECT_EQ(sum.error().message(), c.message) << c.name;
    EXPECT_FALSE(fs::exists(target)) << c.name;
  }

  TempDir dir;
#ifndef _WIN32
  // The link lies inside the client folder and points to a folder outside it. Publish names it in
  // an error instead of following it or silently leaving it out.
  fs::create_directory_symlink(dir.Root(), client / "Data" / "linked");
  auto linked = Publish(Background(), client, dir.Path("out"), release(), nullptr);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(),
            R"(publish: "Data/linked" is a link to a folder; publish the folder itself)");
  // Removes the link and not the folder it points to. The nested case below uses the same client
  // folder and has to fail for its own reason.
  fs::remove(client / "Data" / "linked");
#endif
  // Contains a subfolder but no file: folders alone do not make a client.
  ASSERT_FALSE(MkdirAll(dir.Path("empty/Data")));
  auto empty = Publish(Background(), dir.Path("empty"), dir.Path("out"), release(), nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(),
            "publish: " + PathToUtf8(dir.Path("empty")) + " holds no files");
  // With the output inside the input, a later run would find its own stored files among the
  // client's.
  auto nested = Publish(Background(), client, client / "site", release(), nullptr);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(),
            "publish: the output folder must not lie inside the client folder");
  EXPECT_FALSE(fs::exists(dir.Path("out")));
  EXPECT_FALSE(fs::exists(client / "site"));
}

// The command as an operator runs it.
class PublishCliTest : public PublishTest {
 protected:
  // Lies beside the client folder and not in it, so it is not published as one of the client's
  // files.
  fs::path config = tmp.Path("release.json");
  testsupport::ProcessOutput cli(const json::Value& doc, std::vector<std::string> more = {}) {
    // The document is written as it stands, without ReadRelease, so a refusal comes from the
    // command itself. Each call replaces the config of the one before.
    EXPECT_FALSE(WriteFile(config, doc.dump(2)));
    std::vector<std::string> args{"publish", PathToUtf8(client), PathToUtf8(out), "--config",
                                  PathToUtf8(config)};
    args.insert(args.end(), more.begin(), more.end());
    return testsupport::RunCli(args);
  }
};

TEST_F(PublishCliTest, SummaryAndRefusals) {
  auto first = cli(SampleRelease(kBase), {"--json"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  auto sum = json::Parse(first.out);
  ASSERT_TRUE(sum) << first.out;
  EXPECT_EQ((*sum)["files"], 6);
  EXPECT_EQ((*sum)["newFiles"], 5);
  // Six paths hold five different contents. bytes counts every path while newBytes counts shared
  // content once, so they differ by the 6 bytes of the content that two paths share.
  EXPECT_EQ((*sum)["bytes"], (*sum)["newBytes"].get<int64_t>() + 6);
  EXPECT_EQ((*sum)["manifest"], PathToUtf8(out / "manifest.json"));
  // The entry of 1.6.1170.0 names no digest: published, with a warning.
  const std::string warning =
      "the SKSE entry for game 1.6.1170.0 has no sha256: players are asked to confirm the "
      "archive they downloaded; give the official archive's SHA-256 so the launcher can check it";
  EXPECT_EQ((*sum)["warnings"], json::Value::array({warning}));
  // The warning goes to stderr even with --json, so stdout can still be parsed as one JSON
  // document.
  EXPECT_EQ(first.err, "warning: " + warning + "\n");
  // The same release again, now without --json: its files are already stored, so the readable
  // summary reports nothing new.
  auto again = cli(SampleRelease(kBase));
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("0 new file(s), 0 B new"), std::string::npos) << again.out;

  // Each refusal comes before the first write.
  fs::remove_all(out);
  const std::pair<std::function<void(json::Value&)>, std::string> refused[] = {
      {[](json::Value& r) { r["skse"]["1.6.1170.0"]["loader"] = "../../loader.exe"; },
       R"(manifest: unsafe path "../../loader.exe")"},
      {[](json::Value& r) { r["launcher"]["url"] = "https://x.test/l.exe"; },
       "manifest: launcher.url without a valid launcher.sha256"},
      {[](json::Value& r) { r["skse"].erase("1.6.1170.0"); },
       "release: no SKSE entry for game 1.6.1170.0"},
      {[](json::Value& r) { r["news"][0]["url"] = "javascript:alert(1)"; },
       "release: news.url must be an http:// or https:// URL"},
  };
  for (const auto& [change, message] : refused) {
    json::Value doc = SampleRelease(kBase);
    change(doc);
    auto r = cli(doc);
    EXPECT_EQ(r.exitCode, 1) << message;
    // The error gives the path of the config file and then the reason. Whatever stands before the
    // path is not pinned.
    EXPECT_TRUE(r.err.ends_with(PathToUtf8(config) + ": " + message + "\n")) << r.err;
    EXPECT_FALSE(fs::exists(out)) << message;
  }

  // A wrong command line exits with 2 and shows the usage, while a refused release exits with 1.
  // In turn: no arguments at all, no --config, no output folder, a stray argument after the
  // --check URL, and a --parallel of zero.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"publish"},
           {"publish", "a", "b"},
           {"publish", "a", "--config", "x.json"},
           {"publish", "--check", "http://x.test/m.json", "extra"},
           {"publish", "--check", "http://x.test/m.json", "--parallel", "0"}}) {
    auto r = testsupport::RunCli(args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage: hollowmarch-cli publish"), std::string::npos) << r.err;
  }
}

// The release's own texts reach the operator's terminal escaped.
TEST_F(PublishCliTest, ClientVersionIsPrintedEscaped) {
  json::Value doc = SampleRelease(kBase);
  doc["clientVersion"] = "0.1\u001b[2J\u001b]0;pwned\u0007";
  auto r = cli(doc);
  for (const std::string& text : {r.out, r.err})
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text;
  // Either outcome is accepted as long as the text is spelled out: in the summary if the release
  // is published, in the error if it is refused.
  if (r.exitCode == 0)
    EXPECT_NE(r.out.find("published client 0.1\\x1b[2J\\x1b]0;pwned\\x07:"), std::string::npos)
        << r.out;
  else
    EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace hm::publish
