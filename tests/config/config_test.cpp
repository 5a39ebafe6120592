#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::config {
namespace {

using hm::testsupport::ScopedEnv;
using hm::testsupport::TempDir;

// A data folder of the test's own: LOCALAPPDATA points into a temporary folder.
class ConfigTest : public ::testing::Test {
 protected:
  // Members are initialised from top to bottom and destroyed in reverse. The folder must therefore
  // come first: env and dir take their paths from it, and env is gone before the folder is.
  TempDir tmp;
  ScopedEnv env{"LOCALAPPDATA", PathToUtf8(tmp.Root())};
  std::string dir = PathToUtf8(tmp.Path("Hollowmarch"));

  std::string File(std::string_view name) const {
    return PathToUtf8(PathFromUtf8(dir) / PathFromUtf8(name));
  }
  // Makes the folder first, so it works in a test that has not called Dir or Save yet. A failing
  // ASSERT leaves only this helper; the calling test carries on with the failure recorded.
  void Put(std::string_view name, std::string_view content) {
    ASSERT_FALSE(MkdirAll(PathFromUtf8(dir)));
    ASSERT_FALSE(WriteFile(PathFromUtf8(File(name)), content));
  }
  bool Exists(std::string_view name) const { return fs::exists(PathFromUtf8(File(name))); }
  // A file that cannot be read gives "<missing>", so a comparison fails with readable text instead
  // of dereferencing an empty result.
  std::string Content(std::string_view name) const {
    return ReadFile(PathFromUtf8(File(name))).value_or("<missing>");
  }
};

// What a default Config must save, byte for byte: two-space indent, no newline at the end, and
// empty sections still written as {}. The channel and realm keys, which the full round trip below
// does write, are left out when empty.
constexpr std::string_view kEmptyFile =
    "{\n"
    "  \"gamePath\": \"\",\n"
    "  \"profileId\": 0,\n"
    "  \"installed\": {},\n"
    "  \"lastClientVersion\": \"\",\n"
    "  \"lastManifest\": \"\",\n"
    "  \"selfUpdate\": {},\n"
    "  \"account\": {},\n"
    "  \"window\": {},\n"
    "  \"settings\": {}\n"
    "}";

// Dir has to create the folder, not just name it.
TEST_F(ConfigTest, DataFolderIsUnderLocalAppData) {
  auto d = Dir();
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(*d, dir);
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(dir)));
}

#ifndef _WIN32
// Does not use the fixture, which would set LOCALAPPDATA again.
TEST(ConfigDir, WithoutLocalAppDataUsesTheUserConfigFolder) {
  TempDir tmp;
  ScopedEnv local("LOCALAPPDATA", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", PathToUtf8(tmp.Root()));
  EXPECT_EQ(Dir().value_or(""), PathToUtf8(tmp.Path("Hollowmarch")));
}
#endif

TEST_F(ConfigTest, EmptyConfigurationIsWrittenExactly) {
  Config cfg;
  ASSERT_FALSE(cfg.Save());
  EXPECT_EQ(Content("config.json"), kEmptyFile);
}

TEST_F(ConfigTest, FullConfigurationRoundTrips) {
  Data d;
  d.GamePath = "C:\\Games\\Skyrim <SE> & \"more\"";
  d.ProfileID = 1234567890123;
  d.Channel = "beta";
  d.Realm = "eu-1";
  d.Installed["Data/b.dll"] = {"bb", 2, 3};
  d.Installed["Data/a.dll"] = {"aa", 1, 1700000000123456789};
  d.LastClientVersion = "1.2.3";
  d.LastManifest = "{\"schema\":1}\n\u2028";
  d.SelfUpdate = {"1.6.0", 2, 99};
  d.Account = {"a@b.c", 7, "Ysolda"};
  d.Window.Maximised = true;
  d.Window.Width = 1000;  // never persisted
  d.Settings = {" https://x/m.json", true, true, false, true};
  d.Settings.WebView2InstallerURL = "https://mirror.example/MicrosoftEdgeWebview2Setup.exe";
  Config cfg(d);
  ASSERT_FALSE(cfg.Save());

  std::string text = Content("config.json");
  EXPECT_NE(text.find("\"installed\": {},"), std::string::npos) << "the table has its own file";
  EXPECT_LT(Content("installed.table").find("Data/a.dll"),
            Content("installed.table").find("Data/b.dll"));
  EXPECT_LT(text.find("\"profileId\""), text.find("\"channel\": \"beta\""));
  EXPECT_LT(text.find("\"realm\""), text.find("\"installed\""));
  EXPECT_NE(text.find("\"window\": {\n    \"maximised\": true\n  }"), std::string::npos);
  EXPECT_EQ(text.find("seenPlayerIdIntro"), std::string::npos);
  EXPECT_EQ(text.find("width"), std::string::npos);

  auto loaded = Load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  (*loaded)->Read([&](const Data& got) {
    EXPECT_EQ(got.GamePath, d.GamePath);
    EXPECT_EQ(got.ProfileID, d.ProfileID);
    EXPECT_EQ(got.Channel, "beta");
    EXPECT_EQ(got.Realm, "eu-1");
    EXPECT_EQ(got.Installed, d.Installed);
    EXPECT_EQ(got.LastManifest, d.LastManifest);
    EXPECT_EQ(got.SelfUpdate.Attempts, 2);
    EXPECT_EQ(got.Account.DisplayName, "Ysolda");
    EXPECT_TRUE(got.Window.Maximised);
    EXPECT_EQ(got.Window.Width, 0);
    EXPECT_EQ(got.Settings.ManifestURL, " https://x/m.json");
    EXPECT_TRUE(got.Settings.SeenFirstRunNote);
    EXPECT_EQ(got.Settings.WebView2InstallerURL, d.Settings.WebView2InstallerURL);
  });
  EXPECT_FALSE((*loaded)->Recovered);
  auto peeked = Peek();
  ASSERT_TRUE(peeked) << peeked.error().message();
  EXPECT_EQ(peeked->Settings.WebView2InstallerURL, d.Settings.WebView2InstallerURL);
}

// Read before startup loads the configuration, a damaged file is left for
// Load to move aside and report.
TEST_F(ConfigTest, PeekRepairsNothing) {
  EXPECT_FALSE(Peek());
  Put("config.json", "{\"gamePath\": ");
  EXPECT_FALSE(Peek());
  EXPECT_EQ(Content("config.json"), "{\"gamePath\": ");
  EXPECT_FALSE(Exists("config.json.corrupt"));
}

TEST_F(ConfigTest, LenientReading) {
  // A byte-order mark, blank lines, unknown keys, other letter case and nulls.
  Put("config.json",
      "\xEF\xBB\xBF\r\n\n {\"GAMEPATH\": \"D:/Skyrim\", \"future\": [1, {\"x\": 2}],"
      " \"profileId\": 5, \"installed\": null, \"Settings\": {\"IgnoreVersion\": true}} \n\n");
  auto cfg = Load();
  ASSERT_TRUE(cfg) << cfg.error().message();
  // None of these oddities counts as damage, unlike the string given for profileId in
  // DamagedFilesAreMovedAside. A null for installed simply reads as an empty table.
  EXPECT_FALSE((*cfg)->Recovered);
  (*cfg)->Read([](const Data& d) {
    EXPECT_EQ(d.GamePath, "D:/Skyrim");
    EXPECT_EQ(d.ProfileID, 5);
    EXPECT_TRUE(d.Installed.empty());
    EXPECT_TRUE(d.Settings.IgnoreVersion);
  });
}

TEST_F(ConfigTest, ExactKeyWinsOverOtherCase) {
  Put("config.json", R"({"GamePath": "wrong", "gamePath": "right"})");
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)->Read([](const Data& d) { return d.GamePath; }), "right");
}

TEST_F(ConfigTest, DamagedFilesAreMovedAside) {
  const std::string_view damaged[] = {"   \n\t ", "{\"gamePath\": ", "[1,2]",
                                      "{\"profileId\": \"seven\"}", "\xEF\xBB\xBF"};
  for (std::string_view content : damaged) {
    Put("config.json", content);
    Put("config.json.corrupt", "older");
    auto cfg = Load();
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_TRUE((*cfg)->Recovered) << content;
    EXPECT_FALSE(Exists("config.json")) << content;
    EXPECT_EQ(Content("config.json.corrupt"), content);
    EXPECT_TRUE((*cfg)->InstalledPaths().empty());
  }
}

#ifndef _WIN32
// What is at config.json's name but is no regular file of a sane size is moved
// aside whole like a damaged file; a link to /dev/zero once grew the process
// by gigabytes, and a FIFO stopped the start.
TEST_F(ConfigTest, SpecialFilesAreMovedAsideWithoutBeingRead) {
  ASSERT_FALSE(MkdirAll(PathFromUtf8(dir)));
  fs::path file = PathFromUtf8(File("config.json")),
           aside = PathFromUtf8(File("config.json.corrupt"));
  fs::path elsewhere = tmp.Path("elsewhere.json");
  ASSERT_FALSE(WriteFile(elsewhere, R"({"gamePath": "linked"})"));
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }},
      {"link to a good file", [&] { fs::create_symlink(elsewhere, file); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
      {"65 MiB",
       [&] {
         ASSERT_FALSE(WriteFile(file, "{"));
         fs::resize_file(file, 65 << 20);
       }},
  };
  for (const auto& [name, make] : cases) {
    fs::remove(aside);
    make();
    auto loading = std::async(std::launch::async, [] { return Load(); });
    if (loading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      int unblock = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets a stuck open go on
      ADD_FAILURE() << name << ": Load did not return";
      loading.wait();
      ::close(unblock);
      continue;
    }
    auto cfg = loading.get();
    ASSERT_TRUE(cfg) << name << ": " << cfg.error().message();
    EXPECT_TRUE((*cfg)->Recovered) << name;
    EXPECT_EQ((*cfg)->Read([](const Data& d) { return d.GamePath; }), "") << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside))) << name;
    ASSERT_FALSE((*cfg)->Save()) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << name;
    fs::remove(file);
  }
  EXPECT_EQ(ReadFile(elsewhere).value_or(""), R"({"gamePath": "linked"})");
}
#endif

TEST_F(ConfigTest, MissingFileGivesAFreshConfiguration) {
  Put("config.json.3.tmp", "left over");
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  EXPECT_FALSE((*cfg)->Recovered);
  EXPECT_TRUE(Exists("config.json.3.tmp"));  // only a successful load sweeps
}

// Only names that start with config.json. and end in .tmp are swept; each of the two files that
// must survive matches just one half of that pattern.
TEST_F(ConfigTest, LoadSweepsLeftoverTemporaryFiles) {
  Put("config.json", "{}");
  Put("config.json.1.tmp", "x");
  Put("config.json.7.tmp", "x");
  Put("config.json.corrupt", "keep");
  Put("other.tmp", "keep");
  ASSERT_TRUE(Load());
  EXPECT_FALSE(Exists("config.json.1.tmp"));
  EXPECT_FALSE(Exists("config.json.7.tmp"));
  EXPECT_TRUE(Exists("config.json.corrupt"));
  EXPECT_TRUE(Exists("other.tmp"));
}

TEST_F(ConfigTest, SaveFailureLeavesTheFileUntouched) {
  Config first;
  ASSERT_FALSE(first.Save());
  // A folder where config.json should be makes the rename fail.
  ASSERT_FALSE(Remove(PathFromUtf8(File("config.json"))));
  ASSERT_FALSE(MkdirAll(PathFromUtf8(File("config.json"))));
  // The file inside keeps the folder from being empty, so a plain remove of it fails as well as
  // the rename.
  ASSERT_FALSE(WriteFile(PathFromUtf8(File("config.json/keep")), "x"));
  Config cfg(Data{.GamePath = "x"});
  EXPECT_TRUE(cfg.Save());
  EXPECT_TRUE(fs::is_directory(PathFromUtf8(File("config.json"))));
  // A failed save must also take its own temporary file away with it.
  auto names = ReadDirNames(PathFromUtf8(dir));
  ASSERT_TRUE(names);
  for (const auto& n : *names) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// Four threads save one shared Config 20 times each. With a common temporary name, one thread's
// rename could take the file another is still writing, and that save would fail.
TEST_F(ConfigTest, ConcurrentSavesUseTheirOwnTemporaryNames) {
  Config cfg(Data{.GamePath = "same"});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j)
        if (cfg.Save()) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->Read([](const Data& d) { return d.GamePath; }), "same");
}

// Another process in the middle of its own save or change holds the lock;
// these stand in for it with a lock taken here.
TEST_F(ConfigTest, LoadLeavesAnotherWritersTemporaryFileAlone) {
  Put("config.json", "{}");
  Put("config.json.5eed0001.tmp", "another process is writing this");
  {
    // Nobody else holds the lock here, so a wait of zero is enough.
    auto other = FileLock::Acquire(PathFromUtf8(File("config.json.lock")), Duration::zero());
    ASSERT_TRUE(other);
    // A held lock does not make Load fail; it only skips the sweep.
    ASSERT_TRUE(Load());
    EXPECT_TRUE(Exists("config.json.5eed0001.tmp"));
  }
  ASSERT_TRUE(Load());  // with nobody writing, it is a leftover
  EXPECT_FALSE(Exists("config.json.5eed0001.tmp"));
}

TEST_F(ConfigTest, ModifyWaitsForAnotherWriterAndKeepsItsSave) {
  Put("config.json", R"({"gamePath": "C:\\Games"})");
  auto other = FileLock::Acquire(PathFromUtf8(File("config.json.lock")), Duration::zero());
  ASSERT_TRUE(other);
  // Starts while the lock is held, so Modify has to wait and read the file only afterwards.
  // Reading before it had the lock would bring C:\Games back over the other writer's D:\Skyrim.
  std::thread change([] {
    EXPECT_FALSE(Modify([](Data& d) {
      d.Channel = "beta";
      return Error();
    }));
  });
  // Gives the thread time to reach the lock. The expected result is the same if it arrives later.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The other process saves its own change and lets go.
  EXPECT_FALSE(WriteFile(PathFromUtf8(File("config.json")), R"({"gamePath": "D:\\Skyrim"})"));
  other->Release();
  // Between starting the thread and this join only EXPECT is used: a failing ASSERT would return
  // early and destroy a joinable std::thread, which ends the program.
  change.join();
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  (*loaded)->Read([](const Data& d) {
    EXPECT_EQ(d.GamePath, "D:\\Skyrim");
    EXPECT_EQ(d.Channel, "beta");
  });
}

// The window holds the configuration it read at start while `config set`
// changes the file (Modify stands in for that process): the window's saves
// write only what it changed itself.
TEST_F(ConfigTest, SaveKeepsWhatAnotherProcessChangedMeanwhile) {
  Put("config.json", R"({"gamePath": "C:\\Games", "settings": {"rememberEmail": true},
      "installed": {"Data/a.dll": {"sha256": "aa", "size": 1},
                    "Data/b.dll": {"sha256": "bb", "size": 2}}})");
  auto window = Load();
  ASSERT_TRUE(window);
  auto other = [](std::string channel) {
    return Modify([channel](Data& d) {
      d.Channel = channel;
      // Sits in the same settings object as RememberEmail, which the window changes, so the merge
      // has to work field by field and not section by section.
      d.Settings.DownloadJobs = 3;
      d.Installed["Data/c.dll"] = {"cc", 3, 0};
      return Error();
    });
  };
  ASSERT_FALSE(other("beta"));
  (*window)->Update([](Data& d) {
    d.Settings.RememberEmail = false;
    d.Installed.erase("Data/a.dll");
    d.Installed["Data/b.dll"].SHA256 = "b2";
  });
  ASSERT_FALSE((*window)->Save());
  ASSERT_FALSE(other("stable"));
  // The window last saved while the channel was "beta"; writing its whole state again would undo
  // "stable".
  ASSERT_FALSE((*window)->Save());  // nothing new of its own

  auto loaded = Load();
  ASSERT_TRUE(loaded);
  (*loaded)->Read([](const Data& d) {
    EXPECT_EQ(d.GamePath, "C:\\Games");
    EXPECT_EQ(d.Channel, "stable");
    EXPECT_EQ(d.Settings.DownloadJobs, 3);
    EXPECT_FALSE(d.Settings.RememberEmail);
    std::vector<std::string> installed;
    for (const auto& [path, f] : d.Installed) installed.push_back(path + "=" + f.SHA256);
    // The window's removal of a.dll and its new hash for b.dll are combined with the c.dll entry
    // added by the other side.
    EXPECT_EQ(installed, (std::vector<std::string>{"Data/b.dll=b2", "Data/c.dll=cc"}));
  });
}

TEST_F(ConfigTest, ModifySavesNothingWhenTheChangeFails) {
  Put("config.json", R"({"channel": "beta"})");
  Error err = Modify([](Data& d) {
    // Changed before the error is returned, to show that a half-made change is dropped and the
    // file keeps its exact bytes.
    d.Channel = "half-done";
    return Errorf("bad value");
  });
  EXPECT_EQ(err.message(), "bad value");
  EXPECT_EQ(Content("config.json"), R"({"channel": "beta"})");
}

TEST_F(ConfigTest, InstalledTable) {
  Config cfg;
  cfg.SetInstalled("Data/a.dll", {"aa", 1, 2});
  cfg.SetInstalled("Data/b.dll", {"bb", 3, 4});
  // Setting a path again replaces its entry, and deleting an unknown path, as below, does nothing.
  cfg.SetInstalled("Data/a.dll", {"cc", 5, 6});
  cfg.DeleteInstalled("Data/b.dll");
  cfg.DeleteInstalled("Data/none");
  ASSERT_TRUE(cfg.InstalledEntry("Data/a.dll"));
  EXPECT_EQ(cfg.InstalledEntry("Data/a.dll")->SHA256, "cc");
  EXPECT_FALSE(cfg.InstalledEntry("Data/b.dll"));
  EXPECT_EQ(cfg.InstalledPaths(), std::vector<std::string>{"Data/a.dll"});
}

TEST_F(ConfigTest, ResetDeletesOnlyTheConfiguration) {
  EXPECT_FALSE(Reset());  // nothing there yet
  Put("config.json", "{}");
  Put("installed.table", "");
  Put("account.json", "{}");
  EXPECT_FALSE(Reset());
  EXPECT_FALSE(Exists("config.json"));
  EXPECT_FALSE(Exists("installed.table"));
  EXPECT_TRUE(Exists("account.json"));
}

// The installed table's file, as saves leave it: a header and one record a
// line, appended save by save.
class InstalledTableFileTest : public ConfigTest {
 protected:
  // Saves a, then b, as two configurations read from the files would.
  void SaveTwoEntries() {
    ASSERT_FALSE(Config().Save());
    for (const char* path : {"Data/a.dll", "Data/b.dll"}) {
      auto cfg = Load();
      ASSERT_TRUE(cfg);
      (*cfg)->SetInstalled(path, {std::string(path).substr(5, 1), 1, 2});
      ASSERT_FALSE((*cfg)->Save());
    }
  }
  std::vector<std::string> LoadedTable() {
    auto cfg = Load();
    EXPECT_TRUE(cfg);
    if (!cfg) return {};
    std::vector<std::string> out;
    (*cfg)->Read([&](const Data& d) {
      for (const auto& [path, f] : d.Installed) out.push_back(path + "=" + f.SHA256);
    });
    return out;
  }
  // The last record of the file, line break included.
  std::string LastRecord() {
    std::string text = Content("installed.table");
    return text.substr(text.rfind('\n', text.size() - 2) + 1);
  }
};

// A crash may cut the last append short, and a disk may garble a line: each
// such record is skipped, the others stand, and the next save's record is
// not swallowed by the damage before it.
TEST_F(InstalledTableFileTest, TornAndDamagedRecordsAreSkipped) {
  SaveTwoEntries();
  std::string record = LastRecord();  // b's
  std::string flipped = record;
  flipped[3] ^= 1;
  const std::pair<const char*, std::string> damage[] = {
      {"torn", record.substr(0, record.size() / 2)},
      {"torn in its check sum", record.substr(0, record.size() - 3)},
      {"one byte changed", flipped},
      {"zeros", std::string(40, '\0')},
      {"no fields", "x\n"},
  };
  const std::string intact = Content("installed.table");
  for (const auto& [name, bytes] : damage) {
    Put("installed.table", intact + bytes);
    EXPECT_EQ(LoadedTable(), (std::vector<std::string>{"Data/a.dll=a", "Data/b.dll=b"})) << name;
    std::string rewritten = Content("installed.table");
    EXPECT_EQ(std::count(rewritten.begin(), rewritten.end(), '\n'), 3)
        << name << ": loading rewrites a damaged file, a header and a line an entry";
    // Another process's append torn by its crash while this one runs.
    Put("installed.table", intact);
    auto cfg = Load();
    ASSERT_TRUE(cfg);
    Put("installed.table", intact + bytes);
    (*cfg)->SetInstalled("Data/d.dll", {"d", 4, 5});
    ASSERT_FALSE((*cfg)->Save());
    EXPECT_EQ(LoadedTable(),
              (std::vector<std::string>{"Data/a.dll=a", "Data/b.dll=b", "Data/d.dll=d"}))
        << name;
  }
}

TEST_F(InstalledTableFileTest, SavesAppendWhatChangedAndLoadingCompacts) {
  SaveTwoEntries();
  auto cfg = Load();
  ASSERT_TRUE(cfg);
  const size_t before = Content("installed.table").size();
  (*cfg)->DeleteInstalled("Data/a.dll");
  ASSERT_FALSE((*cfg)->Save());
  EXPECT_LT(Content("installed.table").size(), before + 40) << "only a's removal is appended";
  EXPECT_EQ(LoadedTable(), std::vector<std::string>{"Data/b.dll=b"});

  // Many records for one entry: loading writes the file anew with one.
  std::string record = LastRecord();
  std::string text = Content("installed.table");
  for (int i = 0; i < 1100; i++) text += record;
  Put("installed.table", text);
  EXPECT_EQ(LoadedTable(), std::vector<std::string>{"Data/b.dll=b"});
  EXPECT_LT(Content("installed.table").size(), 3 * record.size());
}

// A table file that is no table is moved aside, and the table starts empty
// (its files are hashed again); the rest of the configuration is unharmed.
TEST_F(InstalledTableFileTest, FileThatIsNoTableIsMovedAside) {
  Put("config.json", R"({"gamePath": "C:\\Games"})");
  for (std::string_view bytes : {"", "{\"installed\": {}}\n", "hollowmarch installed-files 9\n"}) {
    Put("installed.table", bytes);
    auto cfg = Load();
    ASSERT_TRUE(cfg);
    EXPECT_FALSE((*cfg)->Recovered);
    EXPECT_EQ((*cfg)->Read([](const Data& d) { return d.GamePath; }), "C:\\Games");
    EXPECT_TRUE((*cfg)->InstalledPaths().empty());
    EXPECT_EQ(Content("installed.table.corrupt"), bytes);
    (*cfg)->SetInstalled("Data/a.dll", {"a", 1, 2});
    ASSERT_FALSE((*cfg)->Save());
    EXPECT_EQ(LoadedTable(), std::vector<std::string>{"Data/a.dll=a"});
  }
}

// A config.json written by a launcher that kept the table in it: the table
// moves to its own file, replacing what an older run left there, and
// config.json keeps everything else. Also when another process holds the lock
// at the load: then the first save moves it.
TEST_F(InstalledTableFileTest, TableInConfigJsonMovesToItsOwnFile) {
  for (bool lockedByAnother : {false, true}) {
    SCOPED_TRACE(lockedByAnother ? "locked by another" : "free");
    SaveTwoEntries();  // an older run's table file
    Put("config.json", R"({"gamePath": "C:\\Games", "settings": {"rememberEmail": true},
        "installed": {"Data/c.dll": {"sha256": "c", "size": 3, "mtime": 4}}})");
    std::optional<FileLock> other;
    if (lockedByAnother)
      other =
          std::move(*FileLock::Acquire(PathFromUtf8(File("config.json.lock")), Duration::zero()));
    auto cfg = Load();
    ASSERT_TRUE(cfg);
    EXPECT_EQ((*cfg)->InstalledPaths(), std::vector<std::string>{"Data/c.dll"});
    if (other) {
      other.reset();
      ASSERT_FALSE((*cfg)->Save());
    }
    std::string text = Content("config.json");
    EXPECT_NE(text.find("\"installed\": {},"), std::string::npos) << text;
    EXPECT_NE(text.find("\"rememberEmail\": true"), std::string::npos) << text;
    EXPECT_EQ(LoadedTable(), std::vector<std::string>{"Data/c.dll=c"});
    auto again = Load();
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->InstalledEntry("Data/c.dll"), (InstalledFile{"c", 3, 4}));
    EXPECT_EQ((*again)->Read([](const Data& d) { return d.GamePath; }), "C:\\Games");
  }
}

// A save that cannot reach the file is reported through the failure log.
TEST_F(ConfigTest, SaveOrLogReportsAFailedSave) {
  ASSERT_FALSE(WriteFile(PathFromUtf8(dir), "a file where the data folder belongs"));
  Config cfg;
  std::vector<std::string> lines;
  cfg.SetFailureLog([&](const std::string& line) { lines.push_back(line); });
  cfg.SaveOrLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("config: save: ")) << lines[0];
  ASSERT_FALSE(Remove(PathFromUtf8(dir)));
  cfg.SaveOrLog();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_TRUE(fs::exists(PathFromUtf8(File("config.json"))));
}

}  // namespace
}  // namespace hm::config
