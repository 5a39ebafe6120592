/*
 * Builds small game folders on disk and runs the scan for blocked mods, and the step that moves
 * found files aside, against them. Scan turns a list of blocked entries into Found records, and
 * Disable takes those records and renames the files. The tests look at both the returned records
 * and the folder afterwards, since a rename has to show in each.
 */
#include <gtest/gtest.h>

#include <algorithm>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/files.h"
#include "base/strings.h"
#include "modguard/modguard.h"
#include "platform/sha256.h"
#include "support/tempdir.h"

namespace hm::modguard {
namespace {

using manifest::BlockedMod;
using testsupport::TempDir;

// A throwaway game folder for one test. The order of the members matters: root is computed from
// dir, so dir has to be declared first.
struct Game {
  TempDir dir;
  std::string root = PathToUtf8(dir.Root());
  // Creates missing parent folders and returns the full path as UTF-8. The default content "mod"
  // is also what the nameless entry in the first Scan test has as its digest, so honouring that
  // entry would report extra files.
  std::string Put(std::string_view rel, std::string_view data = "mod") {
    fs::path p = dir.Path(rel);
    fs::create_directories(p.parent_path());
    EXPECT_FALSE(WriteFile(p, data));
    return PathToUtf8(p);
  }
};

// Flattens each hit to its relative path and marks a digest match with " #", so one comparison
// covers both where a file was found and why.
std::vector<std::string> Rels(const std::vector<Found>& found) {
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(f.Rel + (f.ByHash ? " #" : ""));
  return out;
}

TEST(Scan, NamesDigestsAndDiscoveryOrder) {
  Game g;
  g.Put("Data/SKSE/Plugins/renamed.DLL", "cheat bytes");
  g.Put("Data/SKSE/Plugins/Sub/Cheat.dll");  // subfolders are not looked at
  g.Put("Data/SKSE/Plugins/cheat.txt");      // not a scanned type
  g.Put("Data/CHEAT.esp");                   // name in other letter case
  g.Put("Data/Harmless.esm");
  g.Put("Data/other.esl", "cheat bytes");                // the digest again, other name
  g.Put("cheat.esp");                                    // the game folder itself
  fs::create_directories(g.dir.Path("Data/cheat.esm"));  // a folder named like a mod
  // Upper case on purpose: the hits marked " #" below only appear if digests are compared without
  // regard to letter case.
  std::string digest = ToUpper(platform::SHA256Hex("cheat bytes"));
  std::vector<BlockedMod> entries = {
      {.file = "cheat.esp", .severity = "block", .reason = "old"},
      {.file = "", .sha256 = platform::SHA256Hex("mod")},  // no name: ignored, digest too
      {.file = "Cheat.ESP", .severity = "warn", .reason = "later entry wins"},
      {.file = "cheat.esm"},
      {.file = "cheat.dll", .sha256 = digest, .severity = "block"},
      {.file = "x.dll", .sha256 = "not-a-digest"},
  };
  auto found = Scan(g.root, entries);
  ASSERT_TRUE(found);
  // Folders in order; inside one folder the listing's order.
  auto rels = Rels(*found);
  ASSERT_EQ(rels.size(), 4u);
  // The order of a directory listing is not fixed, so the two hits inside Data may come either way
  // round. Both lists are swapped together, because the checks below use index 1 of found for
  // CHEAT.esp.
  if (rels[1] != "Data/CHEAT.esp") {
    std::swap(rels[1], rels[2]);
    std::swap((*found)[1], (*found)[2]);
  }
  EXPECT_EQ(rels, (std::vector<std::string>{"Data/SKSE/Plugins/renamed.DLL #", "Data/CHEAT.esp",
                                            "Data/other.esl #", "cheat.esp"}));
  // A digest hit carries the entry that owns the digest, although the file on disk is called
  // renamed.DLL.
  EXPECT_EQ((*found)[0].Entry.file, "cheat.dll");
  EXPECT_EQ((*found)[1].Entry.reason, "later entry wins");
  // Path uses the platform's own separators, which make_preferred supplies, while Rel keeps
  // forward slashes.
  EXPECT_EQ((*found)[1].Path, PathToUtf8(g.dir.Path("Data/CHEAT.esp").make_preferred()));
  EXPECT_FALSE((*found)[1].Entry.Blocks());  // reported all the same
}

#ifndef _WIN32
// Only regular files are hashed: a link to /dev/zero or a pipe named like a
// mod once held the scan for ever. A link still counts by its name.
TEST(Scan, LinksAndDevicesAreNeverOpened) {
  Game g;
  fs::create_directories(g.dir.Path("Data"));
  fs::create_symlink("/dev/zero", g.dir.Path("Data/zero.esp"));
  // The target holds the blocked bytes, so following this link to hash it would add
  // Data/linked.esl to the result.
  fs::create_symlink(g.Put("elsewhere/real.bin", "cheat bytes"), g.dir.Path("Data/linked.esl"));
  fs::create_symlink("/nonexistent", g.dir.Path("Data/cheat.esm"));
  // Opening a pipe for reading blocks until a writer appears, and no writer exists here, so a scan
  // that opened it would hang the test.
  ASSERT_EQ(mkfifo(PathToUtf8(g.dir.Path("Data/pipe.esp")).c_str(), 0600), 0);
  g.Put("Data/plain.esp", "cheat bytes");
  std::vector<BlockedMod> entries = {
      {.file = "cheat.esm"}, {.file = "x.dll", .sha256 = platform::SHA256Hex("cheat bytes")}};
  auto found = Scan(g.root, entries);
  ASSERT_TRUE(found);
  auto rels = Rels(*found);
  std::sort(rels.begin(), rels.end());
  EXPECT_EQ(rels, (std::vector<std::string>{"Data/cheat.esm", "Data/plain.esp #"}));
}
#endif

TEST(Scan, NothingToLookFor) {
  Game g;
  g.Put("Data/cheat.esp");
  // An empty entry list, an empty root and a missing folder are each a success with no hits, not
  // an error; the arrow relies on a value being there.
  EXPECT_TRUE(Scan(g.root, {})->empty());
  EXPECT_TRUE(Scan("", {{.file = "cheat.esp"}})->empty());
  EXPECT_TRUE(Scan(PathToUtf8(g.dir.Path("missing")), {{.file = "cheat.esp"}})->empty());
}

TEST(Disable, MovesAsideWithNumberedNames) {
  Game g;
  std::string a = g.Put("Data/a.esp", "a");
  std::string b = g.Put("Data/b.esp", "b");
  g.Put("Data/b.esp.disabled-by-hollowmarch", "older copy");
  auto found = Scan(g.root, {{.file = "a.esp"}, {.file = "b.esp"}});
  ASSERT_EQ(found->size(), 2u);
  Disabled d = Disable(*found);
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.Rels.size(), 2u);
  EXPECT_EQ(ReadFile(PathFromUtf8(a + ".disabled-by-hollowmarch")).value_or(""), "a");
  // The plain suffix is already taken by the older copy, so b.esp gets .2 and the older copy keeps
  // its content.
  EXPECT_EQ(ReadFile(PathFromUtf8(b + ".disabled-by-hollowmarch.2")).value_or(""), "b");
  EXPECT_EQ(ReadFile(PathFromUtf8(b + ".disabled-by-hollowmarch")).value_or(""), "older copy");
  EXPECT_TRUE(Scan(g.root, {{.file = "a.esp"}, {.file = "b.esp"}})->empty());
}

TEST(Disable, FiftyNamesTakenStopsWithWhatWasDone) {
  Game g;
  g.Put("Data/a.esp");
  std::string b = g.Put("Data/b.esp");
  g.Put("Data/c.esp");
  g.Put("Data/b.esp.disabled-by-hollowmarch");
  // The plain suffix plus the numbers 2 to 50 make fifty taken names.
  for (int n = 2; n <= 50; ++n) g.Put("Data/b.esp.disabled-by-hollowmarch." + std::to_string(n));
  // Filled by hand rather than by Scan, so that b.esp surely comes between a.esp and c.esp.
  std::vector<Found> found;
  for (std::string_view name : {"a.esp", "b.esp", "c.esp"}) {
    found.push_back({.Entry = {.file = std::string(name)},
                     .Rel = "Data/" + std::string(name),
                     .Path = PathToUtf8(g.dir.Path("Data/" + std::string(name)))});
  }
  Disabled d = Disable(found);
  ASSERT_TRUE(d.err);
  EXPECT_EQ(d.err.message(), "Data/b.esp: too many disabled copies already");
  // Disable stops at the first failure: a.esp stays moved and listed, while b.esp and c.esp remain
  // in place.
  EXPECT_EQ(d.Rels, std::vector<std::string>{"Data/a.esp"});
  EXPECT_TRUE(fs::exists(PathFromUtf8(b)));
  EXPECT_TRUE(fs::exists(g.dir.Path("Data/c.esp")));
}

TEST(Disable, RenameFailureNamesTheFile) {
  Game g;
  g.Put("Data/a.esp");
  auto found = Scan(g.root, {{.file = "a.esp"}});
  ASSERT_EQ(found->size(), 1u);
  // Removing the file between Scan and Disable makes the rename itself fail.
  fs::remove(g.dir.Path("Data/a.esp"));
  Disabled d = Disable(*found);
  ASSERT_TRUE(d.err);
  EXPECT_TRUE(HasPrefix(d.err.message(), "Data/a.esp: rename ")) << d.err.message();
  EXPECT_TRUE(Is(d.err, ErrNotExist));
  EXPECT_TRUE(d.Rels.empty());
}

}  // namespace
}  // namespace hm::modguard
