// The Linux window's links: a desktop with a handler of its own for a made-up
// scheme and for text files (it records what it was asked to open), reached
// through the real xdg-open, and the launcher's browser hand-off, which must
// reach neither. Beside them, a program run to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm {
namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path handler = dir_.Path("bin/handler.sh");
    writeFile(handler, "#!/bin/sh\necho \"$1\" >>'" + opened().string() + "'\n");
    fs::permissions(handler, fs::perms::owner_all);
    writeFile(dir_.Path("data/applications/hmtest-handler.desktop"),
              "[Desktop Entry]\nType=Application\nName=hmtest handler\nExec=" + handler.string() +
                  " %u\nMimeType=x-scheme-handler/hmtest;text/plain;\n");
    writeFile(dir_.Path("config/mimeapps.list"),
              "[Default Applications]\nx-scheme-handler/hmtest=hmtest-handler.desktop\n"
              "text/plain=hmtest-handler.desktop\n");
    writeFile(dir_.Path("note.txt"), "a local file\n");
  }

  fs::path opened() const { return dir_.Path("opened.txt"); }

  // Waits (bounded) until the handler has recorded url.
  bool handlerSaw(const std::string& url) const {
    for (int i = 0; i < 400; i++) {
      if (readFile(opened()).find(url) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", dir_.Path("data").string()};
  ScopedEnv dataDirs_{"XDG_DATA_DIRS", dir_.Path("none").string()};
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.Path("config").string()};
  ScopedEnv configDirs_{"XDG_CONFIG_DIRS", dir_.Path("none").string()};
  // xdg-open's own generic road, whatever desktop runs the suite; it asks
  // the desktop's handlers only when it sees a display (never opened here).
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", std::nullopt};
  ScopedEnv session_{"DESKTOP_SESSION", std::nullopt};
  ScopedEnv display_{"DISPLAY", ":hm-none"};
};

TEST_F(DesktopHandlers, OnlyWebLinksLeaveTheWindow) {
  // The desktop itself starts the handler for its scheme: the road a link
  // took before the launcher checked it.
  ASSERT_FALSE(platform::Spawn("xdg-open", {"hmtest://control"}, {.searchPath = true}));
  ASSERT_TRUE(handlerSaw("hmtest://control"));

  std::string local = "file://" + dir_.Path("note.txt").string();
  for (const std::string& url :
       {std::string("hmtest://open/evil"), local, std::string("HMTEST://upper"),
        std::string("javascript:alert(1)"), std::string("https://example.org/\r\nx")})
    EXPECT_TRUE(platform::OpenURL(url)) << url;

  ASSERT_FALSE(platform::Spawn("xdg-open", {"hmtest://after"}, {.searchPath = true}));
  ASSERT_TRUE(handlerSaw("hmtest://after"));
  std::string seen = readFile(opened());
  EXPECT_EQ(seen.find("evil"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("note.txt"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("upper"), std::string::npos) << seen;
}

// The runtime's installer is waited for and judged by its status (on
// Windows the webview2 suite runs it).
TEST(RunToEnd, GivesTheProgramsStatus) {
  struct Case {
    const char* name;
    std::string exe;
    std::vector<std::string> args;
    int want;  // -1: it does not start
  };
  const Case cases[] = {
      {"success", "/bin/sh", {"-c", "exit 0"}, 0},
      {"a failure", "/bin/sh", {"-c", "exit 3"}, 3},
      {"a signal", "/bin/sh", {"-c", "kill -9 $$"}, 128 + 9},
      {"no such program", "/nonexistent/setup", {}, -1},
  };
  for (const Case& c : cases) {
    auto status =
        platform::RunToEnd(c.exe, c.args, {.detach = platform::SpawnOptions::Detach::None});
    if (c.want < 0) {
      EXPECT_FALSE(status) << c.name;
      continue;
    }
    ASSERT_TRUE(status) << c.name << ": " << status.error().message();
    EXPECT_EQ(*status, c.want) << c.name;
  }
}

}  // namespace
}  // namespace hm
