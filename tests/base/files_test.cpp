#include "base/files.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/links.h"
#include "support/error_matchers.h"
#include "support/tempdir.h"

using hm::testsupport::ErrorIs;

namespace hm {
namespace {

using testsupport::TempDir;

TEST(Files, WriteReadRenameRemove) {
  TempDir tmp;
  fs::path a = tmp.Path("sub/dir/Übung ☃.txt");
  ASSERT_FALSE(MkdirAll(a.parent_path()));
  ASSERT_FALSE(WriteFile(a, std::string("bin\0ary\r\n", 10)));
  EXPECT_EQ(ReadFile(a).value_or(""), std::string("bin\0ary\r\n", 10));
  auto info = Stat(a);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, 10);
  EXPECT_FALSE(info->isDir);
  EXPECT_GT(info->mtimeNanos, 1'500'000'000'000'000'000);

  fs::path b = tmp.Path("sub/b.txt");
  ASSERT_FALSE(WriteFile(b, "old"));
  ASSERT_FALSE(Rename(a, b));  // replaces an existing file
  EXPECT_EQ(ReadFile(b).value_or("").size(), 10u);
  auto names = ReadDirNames(b.parent_path());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 2u);  // b.txt and dir
  ASSERT_FALSE(Remove(b));
  EXPECT_THAT(Remove(b), ErrorIs(ErrNotExist));
  EXPECT_THAT(Remove(tmp.Path("sub/none/b.txt")), ErrorIs(ErrNotExist));
  // A folder goes only when empty.
  EXPECT_TRUE(Remove(tmp.Path("sub")));
  ASSERT_FALSE(Remove(tmp.Path("sub/dir")));
  ASSERT_FALSE(Remove(tmp.Path("sub")));
  EXPECT_FALSE(Stat(tmp.Path("sub")));
}

TEST(Files, ErrorsNameTheOperationAndPathAndKeepTheCode) {
  TempDir tmp;
  std::string missing = PathToUtf8(tmp.Path("missing.txt"));
  auto r = ReadFile(PathFromUtf8(missing));
  ASSERT_FALSE(r);
  EXPECT_THAT(r, ErrorIs(ErrNotExist));
  EXPECT_EQ(r.error().message().rfind("open " + PathToUtf8(PathFromUtf8(missing)) + ": ", 0), 0u)
      << r.error().message();
  EXPECT_NE(SysCode(r.error()), 0);
  ASSERT_NE(As<PathError>(r.error()), nullptr);

  Error renameErr = Rename(PathFromUtf8(missing), tmp.Path("x"));
  ASSERT_NE(As<LinkError>(renameErr), nullptr);
  EXPECT_THAT(renameErr, ErrorIs(ErrNotExist));
}

TEST(Files, AtomicWriteLeavesNoTemporaryFiles) {
  TempDir tmp;
  fs::path target = tmp.Path("settings.txt");
  ASSERT_FALSE(WriteFileAtomic(target, "one"));
  ASSERT_FALSE(WriteFileAtomic(target, "two"));
  EXPECT_EQ(ReadFile(target).value_or(""), "two");
  // A folder in the way: the write fails and nothing is left behind.
  fs::path blocked = tmp.Path("blocked");
  // The child keeps the folder from being empty, so no rename can put a file in its place.
  ASSERT_FALSE(MkdirAll(blocked / "inside"));
  EXPECT_TRUE(WriteFileAtomic(blocked, "x"));
  auto names = ReadDirNames(tmp.Root());
  ASSERT_TRUE(names);
  // settings.txt and blocked; a third name would be a temporary file left by one of the writes.
  EXPECT_EQ(names->size(), 2u);
}

TEST(Files, RenameRetryStopsOnCancellation) {
  TempDir tmp;
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // The source does not exist either, so getting Canceled and not ErrNotExist shows that the
  // context's error is the one reported.
  Error err = RenameRetry(ctx, tmp.Path("none"), tmp.Path("x"), 40, std::chrono::seconds(1));
  EXPECT_EQ(err, Canceled);
}

TEST(Files, OpenDispositions) {
  TempDir tmp;
  fs::path p = tmp.Path("f.txt");
  const File::Options createNew{.access = Access::Write, .disposition = Disposition::CreateNew};
  const File::Options createAlways{.access = Access::Write,
                                   .disposition = Disposition::CreateAlways};

  auto missing = File::Open(p, {.access = Access::Read});  // OpenExisting
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing, ErrorIs(ErrNotExist));

  auto made = File::Open(p, createNew);
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_FALSE(made->Write("first"));
  ASSERT_FALSE(made->Close());
  auto again = File::Open(p, createNew);
  ASSERT_FALSE(again);
  EXPECT_THAT(again, ErrorIs(ErrExist));
  EXPECT_EQ(ReadFile(p).value_or(""), "first");

  auto truncated = File::Open(p, createAlways);
  ASSERT_TRUE(truncated);
  ASSERT_FALSE(truncated->Write("2"));
  ASSERT_FALSE(truncated->Close());
  EXPECT_EQ(ReadFile(p).value_or(""), "2");
  EXPECT_TRUE(truncated->Write("late"));  // closed
}

TEST(TempFile, KeepReplacesDiscardAndDestructorRemove) {
  TempDir tmp;
  fs::path target = tmp.Path("config.json");
  ASSERT_FALSE(WriteFile(target, "old"));
  {
    auto t = TempFile::Create(target, {});
    ASSERT_TRUE(t) << t.error().message();
    // Being in the target's own folder keeps a later rename onto the target within one file
    // system.
    EXPECT_EQ(t->path().parent_path(), target.parent_path());
    ASSERT_FALSE(t->Write("half"));
    EXPECT_EQ(ReadFile(target).value_or(""), "old");  // untouched until kept
  }                                                   // dropped without Keep
  auto names = ReadDirNames(tmp.Root());
  ASSERT_TRUE(names);
  // Leaving the block destroyed t, so its file must be gone while the target keeps its place.
  EXPECT_EQ(*names, std::vector<std::string>{"config.json"});

  auto t = TempFile::Create(target, {});
  ASSERT_TRUE(t);
  ASSERT_FALSE(t->Write("new"));
  ASSERT_FALSE(t->Keep());
  EXPECT_EQ(ReadFile(target).value_or(""), "new");
  names = ReadDirNames(tmp.Root());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 1u);

  // Two at once get different names.
  auto a = TempFile::Create(target, {});
  auto b = TempFile::Create(target, {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path(), b->path());
  // path() still gives the name after Discard, which lets the next line look for the removed file.
  a->Discard();
  EXPECT_FALSE(Stat(a->path()));
}

// Another process reading the target at that moment (a second launcher
// loading config.json) holds it open; Windows then refuses to replace it for
// as long as it is open.
TEST(TempFile, KeepWaitsForAReaderOfTheTarget) {
  TempDir tmp;
  fs::path target = tmp.Path("config.json");
  ASSERT_FALSE(WriteFile(target, "old"));
  auto reader = File::Open(target, {.access = Access::Read});
  ASSERT_TRUE(reader) << reader.error().message();
  std::thread done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader->Close().ignore();
  });
  Error kept = WriteFileAtomic(target, "new");
  done.join();
  ASSERT_FALSE(kept) << kept.message();
  EXPECT_EQ(ReadFile(target).value_or(""), "new");
}

TEST(TempFile, FixedSuffixReplacesAStaleFile) {
  TempDir tmp;
  fs::path target = tmp.Path("client.dll");
  ASSERT_FALSE(WriteFile(tmp.Path("client.dll.part"), "stale from a crash"));
  ASSERT_FALSE(MkdirAll(tmp.Path("other.dll.part")));  // an empty folder in the way
  for (const char* name : {"client.dll", "other.dll"}) {
    auto t = TempFile::Create(tmp.Path(name), {.suffix = ".part"});
    ASSERT_TRUE(t) << name << ": " << t.error().message();
    EXPECT_EQ(t->path(), tmp.Path(std::string(name) + ".part"));
    ASSERT_FALSE(t->Write("fresh"));
    auto released = t->Release();
    ASSERT_TRUE(released);
    t->Discard();  // released: no longer ours to remove
    EXPECT_EQ(ReadFile(*released).value_or(""), "fresh");
  }

  ASSERT_FALSE(WriteFile(tmp.Path("client.dll.part"), "left for a later run"));
  auto kept = TempFile::Create(target, {.suffix = ".part", .replace = false});
  ASSERT_FALSE(kept);
  EXPECT_THAT(kept, ErrorIs(ErrExist));
  EXPECT_EQ(ReadFile(tmp.Path("client.dll.part")).value_or(""), "left for a later run");
}

#ifndef _WIN32
// A link planted at the temporary name is never written through, and a new
// file has exactly its mode whatever the umask.
TEST(TempFile, NeverFollowsALinkAndHasItsExactMode) {
  TempDir tmp;
  fs::path outside = tmp.Path("outside.txt");
  ASSERT_FALSE(WriteFile(outside, "keep"));
  fs::create_symlink(outside, tmp.Path("token.part"));
  auto viaLink = File::Open(tmp.Path("token.part"),
                            {.access = Access::Write, .disposition = Disposition::CreateNew});
  EXPECT_FALSE(viaLink);

  mode_t old = ::umask(077);
  auto t = TempFile::Create(tmp.Path("token"), {.mode = 0640, .suffix = ".part"});
  ::umask(old);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_FALSE(t->Write("secret"));
  ASSERT_FALSE(t->Keep());
  EXPECT_EQ(ReadFile(outside).value_or(""), "keep");
  EXPECT_FALSE(fs::is_symlink(tmp.Path("token")));
  EXPECT_EQ(fs::status(tmp.Path("token")).permissions(), fs::perms(0640));

  // Unless the umask is asked for, as a download's part file does.
  old = ::umask(027);
  auto narrowed = TempFile::Create(tmp.Path("client.js"), {.mode = 0666, .umask = true});
  ::umask(old);
  ASSERT_TRUE(narrowed) << narrowed.error().message();
  ASSERT_FALSE(narrowed->Keep());
  EXPECT_EQ(fs::status(tmp.Path("client.js")).permissions(), fs::perms(0640));
}
#endif

// A leftover starts with the target's full name and a dot and ends in ".tmp", with a middle part
// that may be empty or missing. "account.jsonx.tmp" fails on the start and "account.json.tmp.keep"
// on the end, so both must survive.
TEST(TempFile, SweepRemovesOnlyLeftoversOfItsTarget) {
  TempDir tmp;
  const char* leftovers[] = {"account.json.12345.tmp", "account.json..tmp", "account.json.tmp",
                             "account.json.0a1b2c3d.tmp"};
  const char* others[] = {"account.json", "account.json.bak", "other.json.1.tmp",
                          "account.jsonx.tmp", "account.json.tmp.keep"};
  for (const char* n : leftovers) ASSERT_FALSE(WriteFile(tmp.Path(n), "x"));
  for (const char* n : others) ASSERT_FALSE(WriteFile(tmp.Path(n), "x"));
  SweepTempFiles(tmp.Path("account.json"));
  for (const char* n : leftovers) EXPECT_FALSE(Stat(tmp.Path(n))) << n;
  for (const char* n : others) EXPECT_TRUE(Stat(tmp.Path(n))) << n;
}

TEST(FileLock, ExcludesOtherHoldersUntilReleased) {
  TempDir tmp;
  fs::path path = tmp.Path("data.lock");
  auto first = FileLock::Acquire(path, Duration::zero());
  ASSERT_TRUE(first);
  // first still holds the lock, so this call gives up after its 30ms and reports the lock as
  // taken.
  auto busy = FileLock::Acquire(path, std::chrono::milliseconds(30));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), PathToUtf8(path) + " is locked by another program");

  // The lock is let go only after 50ms, so the Acquire below has to wait for it; its 10s is just
  // an upper bound. The lambda uses first by reference, so the thread must be joined before first
  // goes out of scope.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    first->Release();
  });
  auto waited = FileLock::Acquire(path, std::chrono::seconds(10));
  release.join();
  EXPECT_TRUE(waited && waited->Held());
  EXPECT_TRUE(fs::exists(path));  // the lock file stays for the next holder
}

TEST(Files, ReadDirReportsKinds) {
  TempDir tmp;
  ASSERT_FALSE(MkdirAll(tmp.Path("sub")));
  ASSERT_FALSE(WriteFile(tmp.Path("file"), ""));
  auto entries = ReadDir(tmp.Root());
  ASSERT_TRUE(entries);
  std::map<std::string, DirEntry::Kind> kinds;
  for (const DirEntry& e : *entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, DirEntry::Kind>{{"file", DirEntry::Kind::File},
                                                          {"sub", DirEntry::Kind::Dir}}));
  auto gone = ReadDir(tmp.Path("missing"));
  EXPECT_FALSE(gone);
}

#ifndef _WIN32
// Links inside the tree and the path itself as a link go alone; what they
// point to stays.
TEST(RemoveAll, RemovesTheTreeButNeverFollowsALink) {
  TempDir tmp;
  fs::path outside = tmp.Path("outside");
  ASSERT_FALSE(MkdirAll(outside / "deep"));
  ASSERT_FALSE(WriteFile(outside / "deep" / "keep.txt", "keep"));
  fs::path root = tmp.Path("root");
  ASSERT_FALSE(MkdirAll(root / "a" / "b"));
  ASSERT_FALSE(WriteFile(root / "a" / "b" / "file.txt", "x"));
  fs::create_directory_symlink(outside, root / "a" / "dirlink");
  fs::create_symlink(outside / "deep" / "keep.txt", root / "filelink");

  EXPECT_FALSE(RemoveAll(root));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_EQ(ReadFile(outside / "deep" / "keep.txt").value_or(""), "keep");

  fs::create_directory_symlink(outside, tmp.Path("top"));
  EXPECT_FALSE(RemoveAll(tmp.Path("top")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.Path("top"))));
  EXPECT_EQ(ReadFile(outside / "deep" / "keep.txt").value_or(""), "keep");

  EXPECT_FALSE(RemoveAll(tmp.Path("missing")));
}
#endif

TEST(TempDir, GoesWithWhatItHolds) {
  fs::path where;
  {
    auto dir = hm::TempDir::Create("hm-base-");
    ASSERT_TRUE(dir) << dir.error().message();
    where = dir->Path();
    ASSERT_FALSE(MkdirAll(where / "sub"));
    ASSERT_FALSE(WriteFile(where / "sub" / "f.txt", "x"));
    hm::TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.Path(), where);
  }
  EXPECT_FALSE(fs::exists(where));
}

}  // namespace
}  // namespace hm
