#include "platform/archive.h"

#include <gtest/gtest.h>

#include <map>

#include "fixtures.h"
#include "support/tempdir.h"

namespace hm::platform {
namespace {

using hm::testsupport::FilesUnder;
using hm::testsupport::Fixtures;
using hm::testsupport::Slurp;

// Every file of the archive, read through the streaming interface.
std::map<std::string, std::string> ReadAll(const std::string& archive,
                                           ArchiveFormat format = ArchiveFormat::SevenZip) {
  std::map<std::string, std::string> files;
  auto reader = ArchiveReader::Open(archive, format);
  if (!reader) {
    ADD_FAILURE() << reader.error().message();
    return files;
  }
  for (;;) {
    auto entry = (*reader)->Next();
    if (!entry) {
      ADD_FAILURE() << entry.error().message();
      break;
    }
    if (!*entry) break;
    if ((*entry)->type != EntryType::File) continue;
    std::string data;
    char buf[4096];  // small, so that entries span many reads
    for (;;) {
      auto n = (*reader)->Read(buf, sizeof buf);
      if (!n) {
        ADD_FAILURE() << n.error().message();
        break;
      }
      if (*n == 0) break;
      data.append(buf, *n);
    }
    EXPECT_EQ(static_cast<int64_t>(data.size()), (*entry)->size) << (*entry)->name;
    files[(*entry)->name] = std::move(data);
  }
  return files;
}

// The parameter names both the archive, name.7z, and its unpacked copy, ref/name.
class ArchiveVariants : public ::testing::TestWithParam<const char*> {};

TEST_P(ArchiveVariants, ReadsTheSameBytesAs7zz) {
  std::string name = GetParam();
  auto files = ReadAll(Fixtures(name + ".7z"));
  std::string ref = Fixtures("ref/" + name);
  std::vector<std::string> want = FilesUnder(ref);
  // Without this, a missing reference folder and an archive that yields nothing would agree.
  ASSERT_FALSE(want.empty());
  std::vector<std::string> got;
  for (const auto& [n, _] : files) got.push_back(n);
  EXPECT_EQ(got, want);
  // Compares inside EXPECT_TRUE so that a mismatch prints the name and not the binary contents.
  for (const auto& n : want) EXPECT_TRUE(files[n] == Slurp(ref + "/" + n)) << n;
}

INSTANTIATE_TEST_SUITE_P(SevenZip, ArchiveVariants,
                         ::testing::Values("lzma2-solid", "lzma2-nonsolid-plainhdr", "bcj2-solid",
                                           "bcj-nonsolid-plainhdr", "other-build"));

TEST(Archive, ListsNamesTypesAndModes) {
  auto entries = ListArchive(Fixtures("lzma2-solid.7z"));
  ASSERT_TRUE(entries) << entries.error().message();
  std::map<std::string, ArchiveEntry> byName;
  for (const auto& e : *entries) byName[e.name] = e;
  // ASSERT, because the lookups below would quietly create an entry for a missing name.
  ASSERT_TRUE(byName.count("skse64_2_02_06/readme \u00fc\u00df.txt"));
  // Folders are listed with a slash at the end.
  EXPECT_EQ(byName["skse64_2_02_06/Data/SKSE/Plugins/"].type, EntryType::Dir);
  EXPECT_EQ(byName["skse64_2_02_06/empty.txt"].type, EntryType::File);
  EXPECT_EQ(byName["skse64_2_02_06/empty.txt"].size, 0);
  // The mask keeps the permission bits only.
  EXPECT_EQ(byName["skse64_2_02_06/skse64_1_6_1170.dll"].mode & 0777, 0644u);
}

// Names come out unchanged, climbing paths and drive letters included, so code that extracts must
// check them itself.
TEST(Archive, ReportsHostileNamesAndLinksAsStored) {
  auto entries = ListArchive(Fixtures("hostile.7z"));
  ASSERT_TRUE(entries) << entries.error().message();
  std::map<std::string, EntryType> types;
  for (const auto& e : *entries) types[e.name] = e.type;
  EXPECT_EQ(types["top/link.txt"], EntryType::Symlink);
  EXPECT_TRUE(types.count("top/../../escape/climb.txt"));
  EXPECT_TRUE(types.count("top/C:/drive.txt"));
  bool absolute = false;
  for (const auto& [n, _] : types) absolute = absolute || n.starts_with("/");
  EXPECT_TRUE(absolute);
}

TEST(Archive, OpenFailsOnMissingAndNonArchiveFiles) {
  EXPECT_FALSE(ArchiveReader::Open(Fixtures("no-such.7z")));
  auto garbage = ListArchive(Fixtures("tree/skse64_2_02_06/Data/Scripts/Actor.pex"));
  EXPECT_FALSE(garbage);
  // Only the 7z reader is enabled: the others are attack surface SKSE never needs.
  for (const char* other : {"zip-named.7z", "tar-named.7z"})
    EXPECT_FALSE(ListArchive(Fixtures(other))) << other;
}

// A zip made in memory reads back whole, names beyond ASCII and an empty
// file included, the same bytes every time; the 7z reader still refuses it.
TEST(Archive, ZipWrittenInMemoryReadsBack) {
  std::vector<ZipFile> files{{"launcher.log", std::string(100000, 'x') + "end\n"},
                             {"empty.json", ""},
                             {"Daten/Rüstung.esp", "\x01\x02"}};
  auto bytes = ZipBytes(files, 1700000000);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(ZipBytes(files, 1700000000).value_or(""), *bytes);
  EXPECT_LT(bytes->size(), 10000u);  // deflated

  testsupport::TempDir tmp;
  std::string path = PathToUtf8(tmp.Path("bundle.zip"));
  ASSERT_FALSE(WriteFileAtomic(PathFromUtf8(path), *bytes));
  std::map<std::string, std::string> want;
  for (const auto& f : files) want[f.name] = f.content;
  EXPECT_EQ(ReadAll(path, ArchiveFormat::Zip), want);
  EXPECT_FALSE(ListArchive(path));
}

}  // namespace
}  // namespace hm::platform
