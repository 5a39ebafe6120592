#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/files.h"
#include "base/links.h"
#include "base/strings.h"
#include "base/tasks.h"
#include "clientsync/clientsync.h"
#include "fetch/fetch.h"
#include "platform/env.h"
#include "platform/sha256.h"
#include "support/error_matchers.h"
#include "support/http_server.h"
#include "support/small_disk.h"
#include "support/tempdir.h"

using hm::testsupport::ErrorIs;

namespace hm::clientsync {
namespace {

using namespace std::chrono_literals;
using manifest::FileEntry;
using testsupport::TempDir;

// A game folder, a file host serving client files under their digest, and a
// configuration saved into a private data folder.
class ClientSync : public ::testing::Test {
 protected:
  void SetUp() override {
    // Shrinks the waits between retries to milliseconds so that failing cases stay quick. The
    // setting applies beyond this fixture, so TearDown puts the defaults back.
    fetch::SetTimings({.retryUnit = 1ms, .replaceUnit = 1ms});
    // Kept as an optional so that TearDown can tell a variable that was unset from one that was
    // empty.
    oldAppData_ = platform::LookupEnv("LOCALAPPDATA");
    platform::Setenv("LOCALAPPDATA", PathToUtf8(data_.Root())).ignore();
    ASSERT_FALSE(server_.Start());
    server_.Handle("GET", "/files/*", [this](const testsupport::Request& r) {
      // The digest follows the 7 characters of "/files/". The lookup happens on each request, so a
      // body added later in a test is served from then on.
      auto it = bodies_.find(r.path.substr(7));
      if (it == bodies_.end()) return testsupport::Response::Text(404, "missing");
      return testsupport::Response::Text(200, it->second);
    });
    man_.baseUrl = server_.URL() + "/files/";
  }
  void TearDown() override {
    fetch::SetTimings({});
    if (oldAppData_)
      platform::Setenv("LOCALAPPDATA", *oldAppData_).ignore();
    else
      platform::Unsetenv("LOCALAPPDATA").ignore();
  }

  // Lists a file in the manifest (and on the host unless hosted is false).
  FileEntry& List(std::string path, std::string content, bool hosted = true) {
    std::string digest = platform::SHA256Hex(content);
    if (hosted) bodies_[digest] = content;
    man_.files.push_back({std::move(path), static_cast<int64_t>(content.size()), digest});
    return man_.files.back();
  }
  std::string Put(std::string_view rel, std::string_view content) {
    fs::path p = game_.Path(rel);
    fs::create_directories(p.parent_path());
    EXPECT_FALSE(WriteFile(p, content));
    return PathToUtf8(p);
  }
  std::string Read(std::string_view rel) { return ReadFile(game_.Path(rel)).value_or("<none>"); }
  std::string Dir() { return PathToUtf8(game_.Root()); }
  Plan MustCheck(bool full) {
    auto plan = Check(Background(), &man_, Dir(), cfg_, rep_.get(), full);
    EXPECT_TRUE(plan) << plan.error().message();
    return plan.value_or(Plan{});
  }
  std::vector<std::string> Paths(const Plan& p) const {
    std::vector<std::string> out;
    for (size_t i : p.Download) out.push_back(man_.files[i].path);
    return out;
  }
  void SetMTime(std::string_view rel, fs::file_time_type t) {
    fs::last_write_time(game_.Path(rel), t);
  }

  // The game folder lies inside a folder of the test's own, so that a
  // "../" path stays out of the temporary folder that other runs share.
  struct GameDir {
    GameDir() { fs::create_directories(Root()); }
    fs::path Root() const { return outer.Path("game"); }
    fs::path Path(std::string_view rel) const { return outer.Path("game/" + std::string(rel)); }
    TempDir outer;
  };
  TempDir data_;
  GameDir game_;
  std::optional<std::string> oldAppData_;
  testsupport::HTTPServer server_;
  std::map<std::string, std::string> bodies_;
  manifest::Manifest man_;
  config::Config cfg_;
  std::mutex eventsMu_;  // parallel downloads report from several threads
  std::vector<progress::Event> events_;
  // The callback uses the mutex and the list above, so rep_ is declared after them and destroyed
  // before them.
  std::unique_ptr<progress::Reporter> rep_ =
      progress::NewThrottled(std::make_shared<progress::Func>([this](const progress::Event& e) {
                               std::lock_guard lk(eventsMu_);
                               events_.push_back(e);
                             }),
                             0ms);
};

TEST_F(ClientSync, TrustedEntriesAreNotHashedTouchedFilesAre) {
  List("Data/Platform/a.js", "alpha");
  FileEntry& b = List("Data/Platform/b.js", "bravo");
  Put("Data/Platform/a.js", "alpha");
  Put("Data/Platform/b.js", "BRAVO");  // same size, other bytes
  // A stale entry for b that still matches the file's size and time.
  auto st = Stat(game_.Path("Data/Platform/b.js"));
  // The entry claims the digest of "bravo" while the disk holds "BRAVO", also 5 bytes. Size and
  // time match the file, so the quick check has no reason to hash it.
  cfg_.SetInstalled(b.path, {.SHA256 = b.sha256, .Size = st->size, .MTime = st->mtimeNanos});

  Plan plan = MustCheck(false);
  EXPECT_TRUE(plan.UpToDate);  // a hashed and recorded, b trusted
  auto a = cfg_.InstalledEntry("Data/Platform/a.js");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->SHA256, platform::SHA256Hex("alpha"));

  // Touch a: same bytes, new time. It is hashed, kept, and its entry renewed.
  SetMTime("Data/Platform/a.js", fs::file_time_type::clock::now() - 1h);
  plan = MustCheck(false);
  EXPECT_TRUE(plan.UpToDate);
  EXPECT_EQ(cfg_.InstalledEntry("Data/Platform/a.js")->MTime,
            Stat(game_.Path("Data/Platform/a.js"))->mtimeNanos);
  // Shows that the entry really was renewed, not that the time happened to stay the same.
  EXPECT_NE(cfg_.InstalledEntry("Data/Platform/a.js")->MTime, a->MTime);

  // The full check hashes everything and finds b's wrong bytes.
  plan = MustCheck(true);
  EXPECT_EQ(Paths(plan), std::vector<std::string>{"Data/Platform/b.js"});
  // The length of "bravo", the one file to be fetched.
  EXPECT_EQ(plan.Bytes, 5);
  // Check plans without downloading, so the host has not been asked for the file yet.
  EXPECT_EQ(server_.Count("/files/" + b.sha256), 0);
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, rep_.get());
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.Count, 1);
  EXPECT_EQ(Read("Data/Platform/b.js"), "bravo");
}

// Files are hashed on every core; the plan still lists what to fetch in
// manifest order, and exactly the intact files get their entries.
TEST_F(ClientSync, FullCheckOnEveryCoreKeepsManifestOrder) {
  std::vector<std::string> broken;
  for (int i = 0; i < 60; i++) {
    std::string path = "Data/Platform/" + std::to_string(i) + ".js";
    // Sizes run from 1000 to 59,823 bytes, so files take different times to hash and can finish
    // out of order.
    std::string body(1000 + i * 997, static_cast<char>('a' + i % 26));
    List(path, body);
    // File 3 is not on disk, file 1 has one bit changed, file 0 is intact. File 31 fits both
    // conditions and counts as not on disk. The paths are collected in manifest order, ready to be
    // compared with the plan.
    if (i % 7 == 3) {
      broken.push_back(path);  // missing
    } else if (i % 5 == 1) {
      // Flips one bit in the middle, which leaves the size alone, so that just the hash can reveal
      // it.
      body[body.size() / 2] ^= 1;  // same size, other bytes
      Put(path, body);
      broken.push_back(path);
    } else {
      Put(path, body);
    }
  }
  Plan plan = MustCheck(true);
  EXPECT_EQ(Paths(plan), broken);
  EXPECT_EQ(plan.Files, static_cast<int>(broken.size()));
  for (const auto& f : man_.files) {
    bool intact = std::find(broken.begin(), broken.end(), f.path) == broken.end();
    auto entry = cfg_.InstalledEntry(f.path);
    EXPECT_EQ(entry.has_value(), intact) << f.path;
    if (entry) {
      EXPECT_EQ(entry->SHA256, f.sha256);
    }
  }
  // Progress counts every file looked at, including the broken ones and those not on disk.
  EXPECT_EQ(rep_->Current().FilesDone, 60);
}

TEST_F(ClientSync, UpperCaseManifestDigestIsConfirmedByHashing) {
  FileEntry& a = List("Data/Platform/a.js", "alpha");
  // The same digest in other letter case. A plain text comparison with the computed lower-case
  // digest would fetch an intact file again; neither the full check nor the quick one after it may
  // do so.
  a.sha256 = ToUpper(a.sha256);
  Put("Data/Platform/a.js", "alpha");
  EXPECT_TRUE(MustCheck(true).UpToDate);
  EXPECT_TRUE(MustCheck(false).UpToDate);
}

// A repair confirms most files just as they are recorded; only an entry it
// changes (here a digest recorded in capitals, now as hashing spells it)
// reaches the saved table.
TEST_F(ClientSync, RepairSavesOnlyTheEntriesItChanges) {
  FileEntry a = List("Data/Platform/a.js", "alpha");
  FileEntry& b = List("Data/Platform/b.js", "beta");
  const std::string lower = b.sha256;
  b.sha256 = ToUpper(b.sha256);
  for (const FileEntry& f : {a, b}) {
    Put(f.path, f.path.ends_with("a.js") ? "alpha" : "beta");
    auto st = Stat(game_.Path(f.path));
    ASSERT_TRUE(st);
    cfg_.SetInstalled(f.path, {.SHA256 = f.sha256, .Size = st->size, .MTime = st->mtimeNanos});
  }
  ASSERT_FALSE(cfg_.Save());
  fs::path table = data_.Root() / "Hollowmarch" / "installed.table";
  const std::string before = ReadFile(table).value_or("");
  EXPECT_TRUE(MustCheck(true).UpToDate);
  ASSERT_FALSE(cfg_.Save());
  std::string added = ReadFile(table).value_or("").substr(before.size());
  EXPECT_EQ(added.find("a.js"), std::string::npos) << added;
  EXPECT_NE(added.find("b.js\t" + lower), std::string::npos) << added;
  EXPECT_EQ(cfg_.InstalledEntry(b.path)->SHA256, lower);
}

TEST_F(ClientSync, PrunesFilesTheManifestDroppedWithoutFullCheck) {
  List("Data/Platform/keep.js", "keep");
  Put("Data/Platform/keep.js", "keep");
  Put("Data/Platform/old.js", "old");
  Put("Data/Platform/stray.js", "not in the table");
  // Recorded here, but the file is not what the launcher wrote (the player's
  // own, or one in another game folder): it stays.
  Put("Data/SKSE/Plugins/shared.dll", "the player's");
  cfg_.SetInstalled("Data/Platform/old.js", {.SHA256 = platform::SHA256Hex("old"), .Size = 3});
  cfg_.SetInstalled("Data/SKSE/Plugins/shared.dll",
                    {.SHA256 = platform::SHA256Hex("ours"), .Size = 4});
  cfg_.SetInstalled("../outside.txt", {.SHA256 = platform::SHA256Hex("must survive"), .Size = 12});
  Put("../outside.txt", "must survive");
  Plan plan = MustCheck(false);
  EXPECT_EQ(plan.Pruned, 3);
  EXPECT_FALSE(plan.UpToDate);
  events_.clear();
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, rep_.get());
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.Count, 0);
  // What was deleted is counted; what stays is named with why.
  EXPECT_EQ(r.Removed, 1);
  ASSERT_EQ(r.Kept.size(), 2u);
  std::map<std::string, std::string> kept;
  for (const KeptFile& k : r.Kept) kept[k.Path] = k.Why;
  EXPECT_EQ(kept["Data/SKSE/Plugins/shared.dll"], "it is not the file the launcher installed");
  EXPECT_EQ(kept["../outside.txt"], "it lies outside the game folder");
  EXPECT_FALSE(fs::exists(game_.Path("Data/Platform/old.js")));
  EXPECT_TRUE(fs::exists(game_.Path("Data/Platform/stray.js")));
  EXPECT_EQ(Read("Data/SKSE/Plugins/shared.dll"), "the player's");
  EXPECT_EQ(ReadFile(game_.Path("../outside.txt")).value_or(""), "must survive");
  fs::remove(game_.Path("../outside.txt"));
  EXPECT_EQ(cfg_.InstalledPaths(), std::vector<std::string>{"Data/Platform/keep.js"});
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front().Phase, progress::Stage::Prune);
  EXPECT_EQ(events_.front().Message, "Removing 3 old file(s)");
}

TEST_F(ClientSync, FullCheckSweepsAndListsForeignPlugins) {
  List("Data/Platform/Plugins/client.js", "client");
  List("Data/SKSE/Plugins/hollow.dll", "dll");
  Put("Data/Platform/Plugins/CLIENT.JS", "client");  // other case: kept by the sweep
  Put("Data/Platform/Plugins/skymp5-client-settings.txt", "{}");
  Put("Data/Platform/PluginsNoLoad/auth-data-no-load.js", "//{}");
  Put("Data/Platform/Logs/client.log", "log");
  Put("Data/Platform/Logs/deep/x.log", "log");
  Put("Data/Platform/LogsOld/x.log", "stray: not the Logs folder");
  Put("Data/Platform/stray.txt", "stray");
  Put("Data/Platform/Plugins/client.js.part", "cli");  // resumed by the next download
  Put("Data/Platform/Plugins/client.js.part.resume", "record");
  Put("Data/Platform/gone.js.part", "an unfinished download of a file no longer listed");
  Put("Data/Platform/PLUGINS/SKYMP5-CLIENT-SETTINGS.TXT", "stray: protection is exact");
  Put("Data/SKSE/Plugins/HOLLOW.dll", "dll");
  Put("Data/SKSE/Plugins/Foreign.DLL", "x");
  Put("Data/SKSE/Plugins/another.dll", "x");
  Put("Data/SKSE/Plugins/readme.txt", "x");
  Put("Data/SKSE/Plugins/noext", "x");
  fs::create_directories(game_.Path("Data/SKSE/Plugins/folder.dll"));

  std::vector<std::string> swept = Sweep(Dir(), &man_);
  std::vector<std::string> strays = {"Data/Platform/LogsOld/x.log",
                                     "Data/Platform/PLUGINS/SKYMP5-CLIENT-SETTINGS.TXT",
                                     "Data/Platform/gone.js.part", "Data/Platform/stray.txt"};
#ifdef _WIN32
  // One folder on a case-insensitive disk: the capitalised name is the file.
  strays = {"Data/Platform/LogsOld/x.log", "Data/Platform/gone.js.part", "Data/Platform/stray.txt"};
#endif
  EXPECT_EQ(swept, strays);
  EXPECT_EQ(ForeignSKSEPlugins(Dir(), &man_),
            (std::vector<std::string>{"Foreign.DLL", "another.dll"}));

  Plan plan = MustCheck(true);
  EXPECT_TRUE(plan.Prune.empty());
  EXPECT_EQ(plan.Stray, strays);
  EXPECT_EQ(plan.Foreign, (std::vector<std::string>{"Foreign.DLL", "another.dll"}));
  EXPECT_TRUE(MustCheck(false).Foreign.empty());
  EXPECT_TRUE(Sweep(Dir(), nullptr).empty());
  EXPECT_TRUE(ForeignSKSEPlugins("", &man_).empty());
}

// A repair sorts what it finds under Data/Platform: a file an earlier release
// installed (recorded) and the current one drops is deleted; one no release
// installed (the player's own mod) is moved aside, keeping its place below
// the aside folder, and never deleted.
TEST_F(ClientSync, RepairMovesStraysAsideAndPrunesOldReleaseFiles) {
  List("Data/Platform/Plugins/client.js", "client");
  Put("Data/Platform/Plugins/client.js", "client");
  Put("Data/Platform/Plugins/old-release.js", "old");
  cfg_.SetInstalled("Data/Platform/Plugins/old-release.js",
                    {.SHA256 = platform::SHA256Hex("old"), .Size = 3});
  Put("Data/Platform/Plugins/MyMod.js", "the player's own mod");
  Plan plan = MustCheck(true);
  EXPECT_EQ(plan.Prune, std::vector<std::string>{"Data/Platform/Plugins/old-release.js"});
  EXPECT_EQ(plan.Stray, std::vector<std::string>{"Data/Platform/Plugins/MyMod.js"});
  EXPECT_FALSE(plan.UpToDate);
  events_.clear();
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, rep_.get());
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.Removed, 1);
  EXPECT_TRUE(r.Kept.empty());
  ASSERT_EQ(r.MovedAside.size(), 1u);
  EXPECT_EQ(r.MovedAside[0].From, "Data/Platform/Plugins/MyMod.js");
  EXPECT_EQ(r.MovedAside[0].To, "Hollowmarch moved aside/Data/Platform/Plugins/MyMod.js");
  EXPECT_EQ(Read("Hollowmarch moved aside/Data/Platform/Plugins/MyMod.js"), "the player's own mod");
  EXPECT_FALSE(fs::exists(game_.Path("Data/Platform/Plugins/MyMod.js")));
  EXPECT_FALSE(fs::exists(game_.Path("Data/Platform/Plugins/old-release.js")));
  EXPECT_EQ(Read("Data/Platform/Plugins/client.js"), "client");
  std::vector<std::string> phases;
  for (const auto& e : events_) {
    if (phases.empty() || phases.back() != e.Message) phases.push_back(e.Message);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{
                        "Removing 1 old file(s)",
                        "Setting aside 1 file(s) Hollowmarch didn't install",
                    }));
  // Once aside, nothing is left to do.
  EXPECT_TRUE(MustCheck(true).UpToDate);
}

// Whatever stands in the way, a stray is never lost: a name already taken in
// the aside folder gets a number, and a move that cannot happen leaves the
// file where it was.
TEST_F(ClientSync, MovingAsideNeverLosesAFile) {
  struct Case {
    const char* name;
    const char* stray;
    std::vector<std::pair<const char*, const char*>> before;  // already in the game folder
    const char* wantAt;  // where the stray ends up; nullptr: it stays
  };
  const std::string aside = "Hollowmarch moved aside/";
  const Case cases[] = {
      {"a free name", "Data/Platform/Plugins/Mod.dll", {}, "Data/Platform/Plugins/Mod.dll"},
      {"a name taken by an earlier repair",
       "Data/Platform/Plugins/Mod.dll",
       {{"Hollowmarch moved aside/Data/Platform/Plugins/Mod.dll", "earlier"}},
       "Data/Platform/Plugins/Mod (2).dll"},
      {"the numbered name taken too",
       "Data/Platform/Plugins/Mod.dll",
       {{"Hollowmarch moved aside/Data/Platform/Plugins/Mod.dll", "earlier"},
        {"Hollowmarch moved aside/Data/Platform/Plugins/Mod (2).dll", "earlier"}},
       "Data/Platform/Plugins/Mod (3).dll"},
      {"a name without extension",
       "Data/Platform/README",
       {{"Hollowmarch moved aside/Data/Platform/README", "earlier"}},
       "Data/Platform/README (2)"},
      {"a name that starts with its dot",
       "Data/Platform/.config",
       {{"Hollowmarch moved aside/Data/Platform/.config", "earlier"}},
       "Data/Platform/.config (2)"},
      {"the aside folder is a file",
       "Data/Platform/Plugins/Mod.dll",
       {{"Hollowmarch moved aside", "a file of the player's"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    auto put = [&](std::string_view rel, std::string_view content) {
      fs::create_directories(game.Path(rel).parent_path());
      ASSERT_FALSE(WriteFile(game.Path(rel), content));
    };
    for (const auto& [rel, content] : c.before) put(rel, content);
    put(c.stray, "mine");
    auto moved = MoveAside(PathToUtf8(game.Root()), c.stray);
    if (c.wantAt) {
      ASSERT_TRUE(moved) << moved.error().message();
      EXPECT_EQ(*moved, aside + c.wantAt);
      EXPECT_EQ(ReadFile(game.Path(aside + c.wantAt)).value_or(""), "mine");
      EXPECT_FALSE(fs::exists(game.Path(c.stray)));
    } else {
      EXPECT_FALSE(moved);
      EXPECT_EQ(ReadFile(game.Path(c.stray)).value_or(""), "mine");
    }
    for (const auto& [rel, content] : c.before)
      EXPECT_EQ(ReadFile(game.Path(rel)).value_or("<gone>"), content) << rel;
  }
}

// A stray that cannot be moved is reported with why, and stays.
TEST_F(ClientSync, AStrayThatCannotMoveStaysAndIsNamed) {
  Put("Data/Platform/Plugins/Mod.dll", "mine");
  ASSERT_FALSE(WriteFile(game_.Path("Hollowmarch moved aside"), "in the way"));
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(true), rep_.get());
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.MovedAside.empty());
  ASSERT_EQ(r.Kept.size(), 1u);
  EXPECT_EQ(r.Kept[0].Path, "Data/Platform/Plugins/Mod.dll");
  EXPECT_FALSE(r.Kept[0].Why.empty());
  EXPECT_EQ(Read("Data/Platform/Plugins/Mod.dll"), "mine");
}

#ifndef _WIN32
// Moving aside is a rename on the game's own disk: a disk with no room left
// still lets it happen.
TEST_F(ClientSync, MovesAsideOnAFullDisk) {
  testsupport::SmallDisk disk(game_.Root(), 1 << 20);
  if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small disk";
  Put("Data/Platform/Plugins/Mod.dll", "mine");
  std::string filler(64 << 10, 'x');
  for (int i = 0; !WriteFile(game_.Path("filler" + std::to_string(i)), filler); i++) {
  }
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(true), nullptr);
  EXPECT_TRUE(r.Kept.empty()) << r.Kept[0].Why;
  ASSERT_EQ(r.MovedAside.size(), 1u);
  EXPECT_EQ(Read("Hollowmarch moved aside/Data/Platform/Plugins/Mod.dll"), "mine");
}

// A link to a folder elsewhere is a stray entry itself; nothing behind it is
// looked at or deleted.
TEST_F(ClientSync, SweepNeverFollowsLinks) {
  TempDir outside;
  ASSERT_FALSE(WriteFile(outside.Path("precious.txt"), "keep"));
  fs::create_directories(game_.Path("Data/Platform"));
  fs::create_directory_symlink(outside.Root(), game_.Path("Data/Platform/elsewhere"));
  Plan plan = MustCheck(true);
  EXPECT_EQ(plan.Stray, std::vector<std::string>{"Data/Platform/elsewhere"});
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, nullptr);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(ReadFile(outside.Path("precious.txt")).value_or(""), "keep");
  EXPECT_TRUE(fs::is_symlink(game_.Path("Hollowmarch moved aside/Data/Platform/elsewhere")));
}
#endif

// A linked Data/SKSE would carry a client file out of the game folder, and a
// planted ".part" link once made a sync overwrite the file it pointed to.
// Neither is written through.
TEST_F(ClientSync, NeverWritesThroughALinkInTheGameFolder) {
  TempDir outside;
  ASSERT_FALSE(WriteFile(outside.Path("victim.txt"), "keep"));
  fs::create_directories(game_.Path("Data/Platform"));
  std::error_code ec;
  fs::create_directory_symlink(outside.Root(), game_.Path("Data/SKSE"), ec);
  if (!ec)
    fs::create_symlink(outside.Path("victim.txt"), game_.Path("Data/Platform/client.js.part"), ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  List("Data/Platform/client.js", "client");
  List("Data/SKSE/Plugins/mp.dll", "plugin");
  // One at a time, in manifest order: client.js is written before the link stops the run.
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(false), nullptr, {.jobs = 1});
  ASSERT_THAT(r.err, ErrorIs(ErrThroughLink));
  EXPECT_EQ(r.err.message(),
            "Data/SKSE/Plugins/mp.dll: Data/SKSE: a link or junction is in the way; the "
            "launcher does not write through it");
  EXPECT_EQ(Read("Data/Platform/client.js"), "client");
  EXPECT_EQ(ReadFile(outside.Path("victim.txt")).value_or(""), "keep");
  EXPECT_FALSE(fs::exists(outside.Path("Plugins")));
}

TEST_F(ClientSync, EmptyPlanDoesNothing) {
  Plan plan;
  events_.clear();
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, rep_.get());
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.Count, 0);
  // Not a single event either, so a listener sees no stage begin when there is nothing to do.
  EXPECT_TRUE(events_.empty());
}

TEST_F(ClientSync, InterruptedApplyResumesWithTheRest) {
  List("Data/Platform/1.js", "one");
  List("Data/Platform/2.js", "two", false);  // the host lost it
  List("Data/Platform/3.js", "three");
  Plan plan = MustCheck(false);
  EXPECT_EQ(plan.Files, 3);
  // The sizes add up as 3 + 3 + 5 = 11. The JSON carries the totals and leaves out the lists of
  // paths.
  EXPECT_EQ(json::Encode(plan), R"({"bytes":11,"files":3,"pruned":0,"upToDate":false})");
  // One at a time, so that the failure comes before the third file.
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, rep_.get(), {.jobs = 1});
  ASSERT_TRUE(r.err);
  // Only 1.js counts: 2.js failed, and 3.js was not started.
  EXPECT_EQ(r.Count, 1);
  EXPECT_TRUE(HasPrefix(r.err.message(), "Data/Platform/2.js: HTTP 404 for ")) << r.err.message();
  // The HTTP error stays reachable beneath the file name put in front of it.
  ASSERT_NE(As<fetch::HTTPError>(r.err), nullptr);

  // The saved configuration remembers the first file.
  auto saved = config::Load();
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)->InstalledPaths(), std::vector<std::string>{"Data/Platform/1.js"});

  // The host has the file again. The check then works on the configuration loaded from disk, as a
  // new start of the launcher would.
  bodies_[man_.files[1].sha256] = "two";
  plan = Check(Background(), &man_, Dir(), **saved, nullptr, false).value_or(Plan{});
  EXPECT_EQ(Paths(plan), (std::vector<std::string>{"Data/Platform/2.js", "Data/Platform/3.js"}));
  r = Apply(Background(), man_, Dir(), **saved, plan, nullptr);
  EXPECT_FALSE(r.err);
  // 1.js was fetched once over both runs, so the saved entry spared a second transfer.
  EXPECT_EQ(server_.Count("/files/" + man_.files[0].sha256), 1);
  EXPECT_EQ(Read("Data/Platform/3.js"), "three");
}

// Files of every size class (empty, small, several 256 KiB chunks), fetched one
// at a time and six at once: the same files, table and progress totals; one
// at a time keeps manifest order.
TEST_F(ClientSync, ParallelApplyMatchesOneAtATime) {
  for (int jobs : {1, 6}) {
    SCOPED_TRACE(jobs);
    TempDir game;
    // Both rounds share the fixture, so the first round's files have to go before the list is
    // built again.
    man_.files.clear();
    std::map<std::string, std::string> want;
    for (int i = 0; i < 24; i++) {
      // File 0 is empty and file 1 has 37,813 bytes; from file 19 on the product wraps, 718,447
      // giving 18,447. The letter differs for each of the 24 files, so no two share a digest.
      std::string body(i == 0 ? 0 : (i * 37'813) % 700'000, static_cast<char>('a' + i % 26));
      std::string path = "Data/Platform/d" + std::to_string(i % 3) + "/f" + std::to_string(i);
      List(path, body);
      want[path] = body;
    }
    std::atomic<int> inFlight = 0, most = 0;
    server_.Handle("GET", "/files/*", [&](const testsupport::Request& r) {
      int now = ++inFlight;
      // Raises most to now unless it is already as high. When another thread changes most in
      // between, the exchange fails and loads the new value into m, and the comparison is made
      // again.
      for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(5ms);  // long enough for transfers to overlap
      --inFlight;
      auto it = bodies_.find(r.path.substr(7));
      return testsupport::Response::Text(200, it->second);
    });
    std::string dir = PathToUtf8(game.Root());
    // The second round must not start with the entries of the first, whose files lie in another
    // folder.
    cfg_.Update([](config::Data& d) { d.Installed.clear(); });
    Plan plan = Check(Background(), &man_, dir, cfg_, nullptr, false).value_or(Plan{});
    ASSERT_EQ(plan.Files, 24);
    // The server keeps the requests of the earlier round, so only those from this index on belong
    // to the current one.
    size_t before = server_.Requests().size();

    Applied r = Apply(Background(), man_, dir, cfg_, plan, rep_.get(), {.jobs = jobs});
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.Count, 24);
    for (const auto& f : man_.files) {
      EXPECT_EQ(ReadFile(game.Path(f.path)).value_or("<none>"), want[f.path]) << f.path;
      auto entry = cfg_.InstalledEntry(f.path);
      ASSERT_TRUE(entry) << f.path;
      EXPECT_EQ(entry->SHA256, f.sha256);
      EXPECT_EQ(entry->Size, f.size);
    }
    auto saved = config::Load();
    ASSERT_TRUE(saved);
    // The table on disk must match the one in memory when Apply returns, although it may have been
    // saved less often during the run.
    EXPECT_EQ((*saved)->InstalledPaths(), cfg_.InstalledPaths());
    progress::Event last = rep_->Current();
    EXPECT_EQ(last.FilesDone, 24);
    EXPECT_EQ(last.FilesTotal, 24);
    EXPECT_EQ(last.BytesDone, plan.Bytes);
    EXPECT_EQ(last.BytesTotal, plan.Bytes);

    std::vector<std::string> order;
    auto requests = server_.Requests();
    for (size_t i = before; i < requests.size(); i++) order.push_back(requests[i].path.substr(7));
    std::vector<std::string> manifestOrder;
    for (const auto& f : man_.files) manifestOrder.push_back(f.sha256);
    if (jobs == 1) {
      EXPECT_EQ(order, manifestOrder);
      // The requests never overlapped. With six jobs the next branch wants some overlap, but no
      // more than six at once.
      EXPECT_EQ(most, 1);
    } else {
      // Parallel requests arrive in no fixed order, so both lists are sorted. Their equality still
      // shows that no file was left out or fetched twice.
      std::sort(order.begin(), order.end());
      std::sort(manifestOrder.begin(), manifestOrder.end());
      EXPECT_EQ(order, manifestOrder);  // each file once
      EXPECT_GT(most, 1);
      EXPECT_LE(most, jobs);
    }
  }
}

// Transfers to one host reuse its connections: a client of many small files
// costs a few connections, not one (and, over TLS, a handshake) per file.
TEST_F(ClientSync, TransfersReuseConnections) {
  // Switched on here so that one connection can carry several requests.
  server_.SetKeepAlive(true);
  for (int i = 0; i < 30; i++)
    List("Data/Platform/" + std::to_string(i) + ".js", std::string(2000 + i, 'k'));
  int before = server_.Connections();
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(false), nullptr, {.jobs = 3});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.Count, 30);
  // Thirty files over three jobs may open up to two connections per job, which leaves room for one
  // that has to be opened anew.
  EXPECT_LE(server_.Connections() - before, 6);
}

// Searches every folder below root, as a partial file lies beside the file it will become.
std::vector<std::string> PartFiles(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".part") out.push_back(PathToUtf8(e.path()));
  return out;
}

// Four transfers at once; files 0-4 arrive, 5-8 are under way (6-8 stalled
// after their first bytes, so their ".part" files exist) when file 5 fails or
// the caller cancels. The others end at once, nothing partial is left, and
// the finished files are recorded on disk.
TEST_F(ClientSync, AFailureOrCancelStopsEveryTransfer) {
  struct Case {
    const char* name;
    bool cancel;  // else file 5 answers 404
  };
  for (const Case& c : {Case{"failure", false}, Case{"cancel", true}}) {
    SCOPED_TRACE(c.name);
    TempDir game;
    man_.files.clear();
    for (int i = 0; i < 9; i++)
      List("Data/Platform/" + std::to_string(i) + ".js",
           std::string(64 * 1024, static_cast<char>((c.cancel ? 'A' : 'a') + i)));
    auto stalledSeen = [&] {
      for (int i = 6; i < 9; i++)
        if (server_.Count("/files/" + man_.files[i].sha256) == 0) return false;
      return true;
    };
    auto waitForStalls = [&] {
      for (int i = 0; i < 2000 && !stalledSeen(); i++) std::this_thread::sleep_for(5ms);
    };
    for (int i = 5; i < 9; i++) {
      const std::string body = bodies_[man_.files[i].sha256];
      bool failing = i == 5 && !c.cancel;
      server_.Handle("GET", "/files/" + man_.files[i].sha256, [=](const testsupport::Request&) {
        if (failing) {
          waitForStalls();
          return testsupport::Response::Text(404, "gone");
        }
        auto r = testsupport::Response::Text(200, body);
        r.stallAfter = 1000;
        return r;
      });
    }
    auto [ctx, cancel] = WithCancel(Background());
    TaskGroup canceller;
    if (c.cancel) {
      ASSERT_FALSE(canceller.Go([&, cancel = cancel] {
        waitForStalls();
        std::this_thread::sleep_for(50ms);  // the stalled bytes reach the part files
        cancel();
      }));
    }
    std::string dir = PathToUtf8(game.Root());
    cfg_.Update([](config::Data& d) { d.Installed.clear(); });
    Plan plan = Check(Background(), &man_, dir, cfg_, nullptr, false).value_or(Plan{});
    Applied r = Apply(ctx, man_, dir, cfg_, plan, rep_.get(), {.jobs = 4});
    canceller.Wait();

    ASSERT_TRUE(r.err);
    if (c.cancel) {
      EXPECT_THAT(r.err, ErrorIs(Canceled));
    } else {
      EXPECT_TRUE(HasPrefix(r.err.message(), "Data/Platform/5.js: HTTP 404 for "))
          << r.err.message();
      EXPECT_NE(As<fetch::HTTPError>(r.err), nullptr);
    }
    EXPECT_TRUE(stalledSeen());
    EXPECT_EQ(r.Count, 5);
    EXPECT_EQ(PartFiles(game.Root()), std::vector<std::string>{});
    std::vector<std::string> done;
    for (int i = 0; i < 5; i++) done.push_back(man_.files[i].path);
    auto saved = config::Load();
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)->InstalledPaths(), done);
    for (int i = 5; i < 9; i++) EXPECT_FALSE(fs::exists(game.Path(man_.files[i].path)));
    EXPECT_EQ(rep_->Current().BytesDone, 5 * 64 * 1024);  // partial bytes taken back
  }
}

TEST_F(ClientSync, CancelledCheckStops) {
  List("Data/Platform/1.js", "one");
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto plan = Check(ctx, &man_, Dir(), cfg_, nullptr, false);
  ASSERT_FALSE(plan);
  EXPECT_THAT(plan, ErrorIs(Canceled));
  Plan p;
  p.Download = {0};
  Applied r = Apply(ctx, man_, Dir(), cfg_, p, nullptr);
  EXPECT_THAT(r.err, ErrorIs(Canceled));
  EXPECT_EQ(r.Count, 0);
}

// A plan names files by their place in the manifest it was made from.
TEST_F(ClientSync, PlanOfAnotherManifestIsRefused) {
  List("Data/Platform/1.js", "one");
  Plan p;
  p.Download = {0, 1};
  Applied r = Apply(Background(), man_, Dir(), cfg_, p, nullptr);
  EXPECT_EQ(r.err.message(), "clientsync: the plan is not of this manifest");
  EXPECT_EQ(r.Count, 0);
  EXPECT_FALSE(fs::exists(game_.Path("Data/Platform/1.js")));
}

TEST_F(ClientSync, DryRunTouchesNothing) {
  List("Data/Platform/1.js", "one");
  cfg_.SetInstalled("Data/Platform/old.js", {.SHA256 = "x"});
  Put("Data/Platform/old.js", "old");
  Plan plan = MustCheck(false);
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, nullptr, {.dryRun = true});
  EXPECT_FALSE(r.err);
  // The count tells what a real run would download, although 1.js is not fetched.
  EXPECT_EQ(r.Count, 1);
  EXPECT_TRUE(fs::exists(game_.Path("Data/Platform/old.js")));
  EXPECT_FALSE(fs::exists(game_.Path("Data/Platform/1.js")));
  // The table is left alone as well, so a real run afterwards starts from the same state.
  EXPECT_TRUE(cfg_.InstalledEntry("Data/Platform/old.js"));
}

TEST_F(ClientSync, ReplacesAReadOnlyClientFile) {
  List("Data/Platform/ro.js", "new!");
  std::string p = Put("Data/Platform/ro.js", "old");
  // On Windows this sets the read-only attribute, which blocks both replacing and deleting a file
  // until it is cleared.
  fs::permissions(PathFromUtf8(p), fs::perms::owner_read | fs::perms::group_read);
  Plan plan = MustCheck(false);
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Read("Data/Platform/ro.js"), "new!");
}

// The manifest respells a path in other letter case: on Windows that is the
// same file, so the old spelling is never pruned, only forgotten.
TEST_F(ClientSync, ACaseOnlyRenameIsNeverPruned) {
  List("Data/Platform/Plugins/client.js", "client");
  // Where letter case counts, this is a second file beside the listed one; on Windows it is the
  // same file. The checks below hold in both cases: each spelling reads "client", and the table
  // keeps just the new one.
  std::string old = Put("Data/Platform/plugins/client.js", "client");
  cfg_.SetInstalled("Data/Platform/plugins/client.js",
                    {.SHA256 = platform::SHA256Hex("client"), .Size = 6});
  Plan plan = MustCheck(false);
  EXPECT_TRUE(plan.Prune.empty());
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(Read("Data/Platform/Plugins/client.js"), "client");
  EXPECT_EQ(ReadFile(PathFromUtf8(old)).value_or("<none>"), "client");
  EXPECT_EQ(cfg_.InstalledPaths(), std::vector<std::string>{"Data/Platform/Plugins/client.js"});
}

TEST_F(ClientSync, PrunesAReadOnlyFile) {
  std::string p = Put("Data/Platform/old.js", "old");
  cfg_.SetInstalled("Data/Platform/old.js", {.SHA256 = platform::SHA256Hex("old"), .Size = 3});
  fs::permissions(PathFromUtf8(p), fs::perms::owner_read | fs::perms::group_read);
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(false), nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_FALSE(fs::exists(PathFromUtf8(p)));
  EXPECT_TRUE(cfg_.InstalledPaths().empty());
}

#ifdef _WIN32
// An obsolete file that cannot be removed now keeps its entry and goes on a
// later run.
TEST_F(ClientSync, AFailedPruneIsTriedAgain) {
  std::string p = Put("Data/Platform/old.js", "old");
  cfg_.SetInstalled("Data/Platform/old.js", {.SHA256 = platform::SHA256Hex("old"), .Size = 3});
  HANDLE h = CreateFileW(PathFromUtf8(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(false), nullptr);
  CloseHandle(h);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.Removed, 0);
  ASSERT_EQ(r.Kept.size(), 1u);
  EXPECT_EQ(r.Kept[0].Path, "Data/Platform/old.js");
  EXPECT_NE(r.Kept[0].Why.find("old.js"), std::string::npos) << r.Kept[0].Why;
  EXPECT_TRUE(fs::exists(PathFromUtf8(p)));
  EXPECT_EQ(cfg_.InstalledPaths(), std::vector<std::string>{"Data/Platform/old.js"});
  r = Apply(Background(), man_, Dir(), cfg_, MustCheck(false), nullptr);
  EXPECT_FALSE(fs::exists(PathFromUtf8(p)));
  EXPECT_TRUE(cfg_.InstalledPaths().empty());
}

// A stray held open by another program (the game, an antivirus) stays where
// it is, named with why, and moves on a later repair.
TEST_F(ClientSync, ALockedStrayStaysAndMovesLater) {
  std::string p = Put("Data/Platform/Plugins/Mod.dll", "mine");
  HANDLE h = CreateFileW(PathFromUtf8(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Applied r = Apply(Background(), man_, Dir(), cfg_, MustCheck(true), nullptr);
  CloseHandle(h);
  EXPECT_TRUE(r.MovedAside.empty());
  ASSERT_EQ(r.Kept.size(), 1u);
  EXPECT_EQ(r.Kept[0].Path, "Data/Platform/Plugins/Mod.dll");
  EXPECT_EQ(Read("Data/Platform/Plugins/Mod.dll"), "mine");
  r = Apply(Background(), man_, Dir(), cfg_, MustCheck(true), nullptr);
  ASSERT_EQ(r.MovedAside.size(), 1u);
  EXPECT_EQ(Read("Hollowmarch moved aside/Data/Platform/Plugins/Mod.dll"), "mine");
}

TEST_F(ClientSync, FileHeldOpenFailsAsInUseAndResumes) {
  List("Data/Platform/1.js", "one");
  List("Data/Platform/locked.js", "new!");
  List("Data/Platform/3.js", "three");
  std::string p = Put("Data/Platform/locked.js", "old");
  HANDLE h = CreateFileW(PathFromUtf8(p).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Plan plan = MustCheck(false);
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, nullptr, {.jobs = 1});  // in order
  CloseHandle(h);
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err, ErrorIs(fetch::ErrFileInUse));
  EXPECT_EQ(r.err.message(),
            "Data/Platform/locked.js: locked.js is open in another program (antivirus, or Skyrim "
            "itself): the file is in use by another program");
  EXPECT_EQ(r.Count, 1);
  EXPECT_EQ(Read("Data/Platform/locked.js"), "old");

  plan = MustCheck(false);
  EXPECT_EQ(Paths(plan),
            (std::vector<std::string>{"Data/Platform/locked.js", "Data/Platform/3.js"}));
  r = Apply(Background(), man_, Dir(), cfg_, plan, nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(server_.Count("/files/" + man_.files[0].sha256), 1);
  EXPECT_EQ(Read("Data/Platform/locked.js"), "new!");
}
#endif

// Six transfers at once share a cap of 2 MiB/s: the whole install of 12 MiB
// (about 6 s) arrives at the cap, and the progress shows the rate that arrives.
TEST_F(ClientSync, ParallelInstallHoldsTheDownloadCap) {
  constexpr int64_t kCap = 2 << 20, kFile = 2 << 20;
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; i++)
    List("Data/Platform/big" + std::to_string(i) + ".bin",
         std::string(kFile, static_cast<char>('k' + i)));
  Plan plan = MustCheck(false);
  struct Capped {
    Capped() { fetch::SetDownloadLimit(kCap); }
    ~Capped() { fetch::SetDownloadLimit(0); }
  } capped;
  auto start = std::chrono::steady_clock::now();
  Applied r = Apply(Background(), man_, Dir(), cfg_, plan, rep_.get(), {.jobs = kFiles});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  progress::Event shown = rep_->Current();
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_EQ(r.Count, kFiles);
  double rate = static_cast<double>(kFiles * kFile) / seconds;
  EXPECT_GE(seconds, 5.0);
  EXPECT_NEAR(rate / kCap, 1.0, 0.15) << rate << " bytes a second over " << seconds << " s";
  EXPECT_NEAR(shown.BytesPerSec / rate, 1.0, 0.15) << shown.BytesPerSec;
}

// The game folder's lock: a second taker waits (saying so once) until the
// first lets go, and a cancellation ends the wait.
TEST(LockGameFolder, SecondTakerWaitsAndSaysWhy) {
  TempDir game;
  const std::string dir = PathToUtf8(game.Root());
  auto first = LockGameFolder(Background(), dir, nullptr);
  ASSERT_TRUE(first) << first.error().message();

  std::mutex mu;
  std::vector<std::string> details;
  progress::Reporter rep(std::make_shared<progress::Func>([&](const progress::Event& e) {
                           std::lock_guard lk(mu);
                           if (!e.Detail.empty()) details.push_back(e.Detail);
                         }),
                         0ms);
  std::atomic<bool> got = false;
  std::thread second([&] {
    auto lock = LockGameFolder(Background(), dir, &rep);
    EXPECT_TRUE(lock) << lock.error().message();
    got = true;
  });
  for (int i = 0; i < 2000; i++) {
    std::lock_guard lk(mu);
    if (!details.empty()) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(got);
  first->Release();
  second.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(details, std::vector<std::string>{std::string(kWaitingForFolder)});

  auto again = LockGameFolder(Background(), dir, nullptr);
  ASSERT_TRUE(again);
  auto [ctx, cancel] = WithCancel(Background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto refused = LockGameFolder(ctx, dir, nullptr);
  canceller.join();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused, ErrorIs(Canceled));
}

}  // namespace
}  // namespace hm::clientsync
