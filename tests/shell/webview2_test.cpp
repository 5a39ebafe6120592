// The WebView2 host under Wine, with our own runtime double (tests/support/
// webview2_double) registered in the prefix: discovery, the page, the bridge,
// events from other threads, the pickers, the hand-over, and the way on
// without a runtime. Needs a display (the suite runs under Xvfb).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/bridge.h"
#include "base/files.h"
#include "base/format.h"
#include "base/json.h"
#include "base/version.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/windows/wide.h"
#include "shell/assets.h"
#include "shell/webview2.h"
#include "shell/webview2/api.h"
#include "shell/webview2/host.h"
#include "shell/webview2/runtime.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/tempdir.h"

namespace hm::shell::webview2 {
namespace {

using namespace std::chrono_literals;
using platform::Narrow;
using platform::Wide;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// The subkey of ClientState under which the tests register their runtimes, per machine and per
// user; FindRuntime is expected to look there.
constexpr const char* kStable = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The policy expected in index.html itself and, in HostsThePageAndTheBridge, on the response that
// delivers it. A change to the page's policy has to be repeated here.
constexpr const char* kPageCSP =
    "default-src 'self'; img-src 'self' data:; media-src 'self' data:; style-src 'self'; "
    "script-src 'self'; connect-src 'none'; font-src 'self'; form-action 'none'; base-uri 'none'";

// ---- the declarations against the runtime's vtable slots ----

// The slot of a virtual member function: g++ stores 1 + its byte offset in
// the vtable in a pointer to it.
template <class M>
size_t slotOf(M method) {
  // Such a pointer is two words, the function part and an adjustment of this; the assertion stops
  // the build on a compiler that lays it out in another size.
  ptrdiff_t raw[2];
  static_assert(sizeof(M) == sizeof raw);
  std::memcpy(raw, &method, sizeof raw);
  // With 8-byte pointers, slot 3 is stored as 1 + 3 * 8 = 25, and (25 - 1) / 8 gives 3 again.
  return static_cast<size_t>(raw[0] - 1) / sizeof(void*);
}

// A COM call goes by slot number alone, so a method declared out of order or left out would still
// compile and then call a different function of the runtime. Slots 0 to 2 belong to IUnknown, so
// an interface's own methods start at 3, and a derived interface counts on from its base:
// Controller2's 27 lies beyond Controller's 25.
TEST(WebView2Api, EveryCalledMethodSitsInTheRuntimesSlot) {
  struct Row {
    const char* name;
    size_t got, want;
  };
  // The first number of a row comes from our declarations, the second is written out by hand. A
  // row that fails means the declaration has to change, not the number.
  const Row rows[] = {
      {"Environment::CreateCoreWebView2Controller",
       slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Environment::CreateWebResourceResponse",
       slotOf(&ICoreWebView2Environment::CreateWebResourceResponse), 4},
      {"Controller::put_IsVisible", slotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", slotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::MoveFocus", slotOf(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller::NotifyParentWindowPositionChanged",
       slotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller::Close", slotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"Controller2::put_DefaultBackgroundColor",
       slotOf(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
      {"WebView::get_Settings", slotOf(&ICoreWebView2::get_Settings), 3},
      {"WebView::Navigate", slotOf(&ICoreWebView2::Navigate), 5},
      {"WebView::add_NavigationStarting", slotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView::add_FrameNavigationStarting", slotOf(&ICoreWebView2::add_FrameNavigationStarting),
       17},
      {"WebView::AddScriptToExecuteOnDocumentCreated",
       slotOf(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"WebView::PostWebMessageAsJson", slotOf(&ICoreWebView2::PostWebMessageAsJson), 32},
      {"WebView::add_WebMessageReceived", slotOf(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView::add_NewWindowRequested", slotOf(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView::add_WebResourceRequested", slotOf(&ICoreWebView2::add_WebResourceRequested), 55},
      {"WebView::AddWebResourceRequestedFilter",
       slotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57},
      {"Settings::put_IsScriptEnabled", slotOf(&ICoreWebView2Settings::put_IsScriptEnabled), 4},
      {"Settings::put_IsWebMessageEnabled", slotOf(&ICoreWebView2Settings::put_IsWebMessageEnabled),
       6},
      {"Settings::put_IsStatusBarEnabled", slotOf(&ICoreWebView2Settings::put_IsStatusBarEnabled),
       10},
      {"Settings::put_AreDevToolsEnabled", slotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled),
       12},
      {"Settings::put_AreDefaultContextMenusEnabled",
       slotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {"Settings::put_AreHostObjectsAllowed",
       slotOf(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16},
      {"Settings::put_IsZoomControlEnabled",
       slotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {"Settings5::put_IsPinchZoomEnabled", slotOf(&ICoreWebView2Settings5::put_IsPinchZoomEnabled),
       30},
      {"Settings9::put_IsNonClientRegionSupportEnabled",
       slotOf(&ICoreWebView2Settings9::put_IsNonClientRegionSupportEnabled), 38},
      {"WebResourceRequestedEventArgs::put_Response",
       slotOf(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5},
      {"NewWindowRequestedEventArgs::put_Handled",
       slotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {"NavigationStartingEventArgs::put_Cancel",
       slotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"WebMessageReceivedEventArgs::get_WebMessageAsJson",
       slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
  // The colour is passed by value, so its size is part of the binary interface just as the slots
  // are.
  EXPECT_EQ(sizeof(COREWEBVIEW2_COLOR), 4u);
}

// ---- the runtime in the registry ----

std::wstring machineKey(const char* channel) {
  // 64-bit Windows keeps the machine-wide keys of 32-bit programs under WOW6432Node; the path
  // names it outright, so the key is the same whichever view the caller has.
  return Wide(std::string("SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\") + channel);
}
// The user's Software key has no such separate 32-bit branch, hence the shorter path.
std::wstring userKey(const char* channel) {
  return Wide(std::string("Software\\Microsoft\\EdgeUpdate\\ClientState\\") + channel);
}

// Registers folder as the runtime of channel until it goes out of scope.
class Registration {
 public:
  // RegSetKeyValueW creates the key when it does not exist, so a test needs no preparation. A
  // failed write is only reported, and the test goes on.
  Registration(HKEY root, std::wstring key, const std::string& folder)
      : root_(root), key_(std::move(key)) {
    std::wstring value = Wide(folder);
    // The size of a REG_SZ value is in bytes and counts the terminating null: a folder of 10
    // characters is written as (10 + 1) * 2 = 22 bytes, wchar_t being two bytes on Windows.
    EXPECT_EQ(RegSetKeyValueW(root_, key_.c_str(), L"EBWebView", REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  // Deletes the key together with its value. What stood there before is not put back, so two
  // Registrations of the same key must not overlap.
  ~Registration() { RegDeleteKeyW(root_, key_.c_str()); }
  // A copy would delete the key at its own end while the original still counted on it.
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  HKEY root_;
  std::wstring key_;
};

// A runtime folder holding the double as its DLL; version is its last part.
std::string runtimeFolder(const TempDir& dir, const std::string& rel) {
  fs::path folder = dir.Path(rel);
  // The DLL has to lie in this subfolder: the registry and the environment variable name only the
  // folder above it.
  fs::path x64 = folder / "EBWebView" / "x64";
  fs::create_directories(x64);
  // Without an error_code argument copy_file throws, so a test run without a usable
  // HM_WEBVIEW2_DOUBLE fails here instead of going on with an empty folder.
  fs::copy_file(PathFromUtf8(platform::Getenv("HM_WEBVIEW2_DOUBLE")),
                x64 / "EmbeddedBrowserWebView.dll", fs::copy_options::overwrite_existing);
  return PathToUtf8(folder);
}

// Each case registers up to two folders, may set the variable, and expects either a DLL path with
// its type or one particular error.
TEST(WebView2Runtime, FoundInOrderAndCheckedForAge) {
  TempDir dir;
  const std::string machine = runtimeFolder(dir, "machine/120.0.2210.144");
  const std::string user = runtimeFolder(dir, "user/121.0.2277.83");
  // This path carries no version: a folder named by the variable is expected to be taken all the
  // same, and reported as FixedVersion.
  const std::string fixed = runtimeFolder(dir, "fixed");
  // The DLL is there, so the version in the path is the only thing that can rule this folder out.
  const std::string old = runtimeFolder(dir, "old/90.0.818.66");
  // The reverse: a version newer than those of the good folders but no DLL, so only the missing
  // file can rule it out.
  const std::string empty = PathToUtf8(dir.Path("empty/122.0.1.1"));
  fs::create_directories(PathFromUtf8(empty));
  struct Case {
    const char* name;
    std::string machine, user, variable;
    std::string wantFolder;  // empty: an error
    RuntimeType wantType = RuntimeType::Installed;
    Error wantErr = Error();
  };
  // The last row expects the search to go on past an old runtime to a good one; the row before it,
  // with nothing else registered, expects ErrRuntimeTooOld rather than ErrNoRuntime.
  const Case cases[] = {
      {"machine only", machine, "", "", machine},
      {"user only", "", user, "", user},
      {"machine before user", machine, user, "", machine},
      {"variable before both", machine, user, fixed, fixed, RuntimeType::FixedVersion},
      {"nothing", "", "", "", "", RuntimeType::Installed, ErrNoRuntime},
      {"registered without its DLL", empty, "", "", "", RuntimeType::Installed, ErrNoRuntime},
      {"too old", old, "", "", "", RuntimeType::Installed, ErrRuntimeTooOld},
      {"too old per machine, good per user", old, user, "", user},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Optionals, so that a place the case leaves empty stays unregistered. Both end with the
    // loop's pass, which clears the keys before the next case writes them.
    std::optional<Registration> m, u;
    if (!c.machine.empty()) m.emplace(HKEY_LOCAL_MACHINE, machineKey(kStable), c.machine);
    if (!c.user.empty()) u.emplace(HKEY_CURRENT_USER, userKey(kStable), c.user);
    // Overridden in each case, with nullopt where it names no folder, so that the surrounding
    // environment does not decide the search.
    ScopedEnv variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                       c.variable.empty() ? std::nullopt : std::optional(c.variable));
    auto rt = FindRuntime();
    if (c.wantFolder.empty()) {
      ASSERT_FALSE(rt);
      EXPECT_TRUE(Is(rt.error(), c.wantErr)) << rt.error().message();
      continue;
    }
    ASSERT_TRUE(rt) << rt.error().message();
    EXPECT_EQ(fs::path(rt->dll),
              PathFromUtf8(c.wantFolder) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    EXPECT_EQ(rt->type, c.wantType);
  }
}

TEST(WebView2Runtime, VersionsCompareByNumber) {
  EXPECT_LT(CompareVersions("94.0.992.9", "94.0.992.31"), 0);
  EXPECT_GT(CompareVersions("120.0.2210.144", "94.0.992.31"), 0);
  EXPECT_EQ(CompareVersions("94.0.992.31", "94.0.992.31"), 0);
  EXPECT_LT(CompareVersions("94.0", "94.0.992.31"), 0);
  EXPECT_LT(CompareVersions("", "94.0.992.31"), 0);
}

// Ties kPageCSP to the embedded page, on which the host test builds. A document without a policy
// gives an empty string.
TEST(WebView2Page, CSPReadFromTheDocument) {
  const Asset* index = FindAsset("index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(PageCSP(index->data), kPageCSP);
  EXPECT_EQ(PageCSP("<html></html>"), "");
}

// ---- the window with the double ----

// A launcher with its App and bridge, the double registered per user, and a
// record of what the host did outside the runtime.
class Launcher {
 public:
  // The variable is cleared whether or not a runtime is registered, because a folder named there
  // would be taken before the registered one. Without withRuntime the per-user key is left alone,
  // free for a test to fill or for the installer to write.
  explicit Launcher(bool withRuntime = true)
      : data_("LOCALAPPDATA", PathToUtf8(dir_.Path("appdata"))),
        log_("HM_WEBVIEW2_DOUBLE_LOG", PathToUtf8(dir_.Path("double.log"))),
        script_("HM_WEBVIEW2_DOUBLE_SCRIPT", PathToUtf8(dir_.Path("double.script"))),
        variable_("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", std::nullopt),
        registration_(withRuntime ? std::make_unique<Registration>(
                                        HKEY_CURRENT_USER, userKey(kStable),
                                        runtimeFolder(dir_, "runtime/120.0.2210.144"))
                                  : nullptr),
        app_(shell_, nullptr, kVersion, "http://127.0.0.1:9/manifest.json") {
    // Bound here, so a test can still add operations of its own through bridge() before it calls
    // run.
    app::BindApp(bridge_, app_);
  }

  // Replaces the whole script, one step to a line. The stream is a temporary, so the file is
  // closed and complete when the call returns; call this before run.
  void script(const std::string& steps) { std::ofstream(dir_.Path("double.script")) << steps; }
  app::Bridge& bridge() { return bridge_; }
  std::shared_ptr<app::WindowShell> shell() { return shell_; }
  const TempDir& dir() const { return dir_; }

  // The callback keeps a pointer to this Launcher, so the Launcher has to outlive the shell's run.
  WindowOptions options() {
    return {.title = "Hollowmarch",
            .width = 1000,
            .height = 640,
            .minWidth = 900,
            .minHeight = 580,
            .userDataFolder = PathToUtf8(dir_.Path("appdata/Hollowmarch/webview2")),
            .runtimeInstallerURL = installerURL_,
            .diagnostics = [this](const std::string& l) { note(diag_, l); }};
  }
  // Take the place of the message box and the browser, so nothing waits for a user: texts and
  // addresses are recorded, and the boxes are answered from the list given to answers().
  WebView2Hooks hooks() {
    return {.messageBox = [this](const std::string& text, unsigned) { return answer(text); },
            .openExternal = [this](const std::string& url) { note(opened_, url); },
            .idleQuit = idleQuit_};
  }
  // Like installerURL, this has to be called before run, which builds the options and hooks from
  // the values they have at that moment.
  void idleQuit(std::chrono::milliseconds d) { idleQuit_ = d; }
  void installerURL(std::string url) { installerURL_ = std::move(url); }

  // For the tests that make the shell themselves, because they first try a hand-over with it or
  // start a second one under the same id.
  Error run(WebView2Shell& shell) { return shell.Run(app_, bridge_, options(), hooks()); }
  // The temporary that Create returns lives until the end of the full expression, and so through
  // the whole of Run.
  Error run() { return run(**WebView2Shell::Create("net.hollowmarch.launcher.test")); }

  // Reads the double's log anew on each call. If the double was never loaded there is no file, and
  // the list is empty.
  std::vector<std::string> record() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_.Path("double.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::vector<std::string> diagnostics() {
    std::lock_guard lk(mu_);
    return diag_;
  }
  // Returns a copy made under the lock: the browser test polls this from its own thread while run
  // is still adding to the list.
  std::vector<std::string> opened() {
    std::lock_guard lk(mu_);
    return opened_;
  }
  std::vector<std::string> boxes() {
    std::lock_guard lk(mu_);
    return boxes_;
  }
  void answers(std::vector<int> a) { answers_ = std::move(a); }

 private:
  void note(std::vector<std::string>& list, const std::string& line) {
    std::lock_guard lk(mu_);
    list.push_back(line);
  }
  int answer(const std::string& text) {
    std::lock_guard lk(mu_);
    boxes_.push_back(text);
    // The text is already in boxes_, so the first box finds a size of 1 and takes answers_[0].
    // With two answers given, the third box finds 3 > 2 and gets IDCANCEL, so a box that a test
    // did not foresee is declined.
    return boxes_.size() <= answers_.size() ? answers_[boxes_.size() - 1] : IDCANCEL;
  }

  // Members are built in the order of declaration: dir_ comes first because those after it take
  // their paths from it, and the environment, the registration and shell_ are in place before app_
  // is built. Destruction runs the other way, so the folder goes last.
  TempDir dir_;
  ScopedEnv data_, log_, script_, variable_;
  std::unique_ptr<Registration> registration_;
  std::shared_ptr<app::WindowShell> shell_ = std::make_shared<app::WindowShell>();
  app::App app_;
  app::Bridge bridge_;
  // Guards the three recorded lists, which the hooks fill while a test may be reading them.
  std::mutex mu_;
  std::vector<std::string> diag_, opened_, boxes_;
  std::vector<int> answers_;
  std::chrono::milliseconds idleQuit_ = kBrowserIdleQuit;
  std::string installerURL_;
};

// Compares whole lines, so a check spells out each field of a record; hasPrefix serves where the
// rest of a line varies or where no line of a kind may occur.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
bool hasPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Plays one script of steps through the double, the last of which closes the window, and only then
// reads the log. All checks are made afterwards on that record, which is also printed with any
// failure.
TEST(WebView2Shell, HostsThePageAndTheBridge) {
  Launcher l;
  // An operation of the test's own: emits from a thread that is not the UI thread.
  l.bridge().Bind("EmitFromThread", [&l](const json::Value&) -> Result<std::string> {
    // The thread holds its own shared_ptr to the shell. Joining it means that Emit has returned
    // before the operation gives its own result.
    std::thread([shell = l.shell()] {
      shell->Emit("launcher:test", R"({"from":"thread"})");
    }).join();
    return std::string("null");
  });
  // Each await names a piece of the answer to the message before it. The message-from step makes
  // the same call as message 1 from a foreign address and has no await, since no answer is
  // expected.
  l.script(
      "request /app.css\n"
      "request /js/10-bridge.js\n"
      "request /img/mark-32.png\n"
      "request /missing.png\n"
      "request https://example.com/x.js\n"
      "navigate https://example.com/\n"
      "navigate /index.html?again=1\n"
      "newwindow https://hollowmarch.net/news\n"
      "newwindow file:///C:/windows/win.ini\n"
      "message {\"id\":1,\"kind\":\"call\",\"op\":\"Status\",\"args\":[]}\n"
      "await \"id\":1,\n"
      "message-from https://example.com/ "
      "{\"id\":2,\"kind\":\"call\",\"op\":\"Status\",\"args\":[]}\n"
      "message {\"id\":3,\"kind\":\"call\",\"op\":\"EmitFromThread\",\"args\":[]}\n"
      "await \"event\":\"launcher:test\"\n"
      "message {\"id\":4,\"kind\":\"call\",\"op\":\"NoSuchOperation\",\"args\":[]}\n"
      "await \"id\":4,\n"
      "close\n");
  Error err = l.run();
  ASSERT_FALSE(err) << err.message();
  auto rec = l.record();
  SCOPED_TRACE(joined(rec));
  const std::string origin = kOrigin;

  // Started on the UI thread, in a single-threaded apartment, with our data folder.
  EXPECT_FALSE(hasPrefix(rec, "off-thread"));
  EXPECT_TRUE(has(rec, "create-environment sta=1 check=1 type=0 userdata=" +
                           PathToUtf8(l.dir().Path("appdata/Hollowmarch/webview2")) +
                           " options=0"));
  EXPECT_TRUE(has(rec, "create-controller parent=HollowmarchLauncherWindow"));
  EXPECT_TRUE(has(rec, "bounds 1000x640"));
  EXPECT_TRUE(has(rec, "background #ff0a1628"));
  for (const char* s : {"setting AreDefaultContextMenusEnabled 0", "setting AreDevToolsEnabled 0",
                        "setting IsZoomControlEnabled 0", "setting IsPinchZoomEnabled 0",
                        "setting IsStatusBarEnabled 0", "setting IsWebMessageEnabled 1",
                        "setting IsNonClientRegionSupportEnabled 1"})
    EXPECT_TRUE(has(rec, s)) << s;
  EXPECT_TRUE(has(rec, "filter " + origin + "/* context=0"));
  EXPECT_TRUE(hasPrefix(rec, "script bytes="));
  EXPECT_TRUE(hasPrefix(rec, "script bytes=") &&
              joined(rec).find("webmessages=1 status=1") != std::string::npos);

  // The page from the embedded files, with the types and the CSP.
  auto resource = [&](const std::string& path) {
    // Sizes and types are taken from the embedded files, so the expected line follows when a file
    // is edited. It ends in an empty csp=, and as whole lines are compared this also says that the
    // file came without a policy; for index.html the policy is appended.
    const Asset* a = FindAsset(path);
    return Sprintf("resource %s/%s status=200 bytes=%d type=%s csp=", origin, path,
                   a ? a->data.size() : 0, std::string(ContentType(path)));
  };
  EXPECT_TRUE(has(rec, "navigate " + origin + "/index.html"));
  EXPECT_TRUE(has(rec, "navigation " + origin + "/index.html cancel=0"));
  EXPECT_TRUE(has(rec, resource("index.html") + kPageCSP));
  for (const char* path : {"app.css", "js/10-bridge.js", "img/mark-32.png"})
    EXPECT_TRUE(has(rec, resource(path))) << path;
  // A path of our own origin without a file is still answered, with an empty 404, whereas the
  // request to the foreign host in the next check is not answered by the host at all.
  EXPECT_TRUE(has(rec, "resource " + origin +
                           "/missing.png status=404 bytes=0 "
                           "type=text/plain; charset=utf-8 csp="));
  EXPECT_TRUE(has(rec, "resource https://example.com/x.js unanswered"));

  // Away from the origin nothing goes; new windows go to the browser, web only.
  EXPECT_TRUE(has(rec, "navigation https://example.com/ cancel=1"));
  EXPECT_TRUE(has(rec, "navigation " + origin + "/index.html?again=1 cancel=0"));
  // Both are marked as handled, so the runtime opens no window of its own for either. The file
  // address is then dropped: opened() must hold the web address alone.
  EXPECT_TRUE(has(rec, "newwindow https://hollowmarch.net/news handled=1"));
  EXPECT_TRUE(has(rec, "newwindow file:///C:/windows/win.ini handled=1"));
  EXPECT_EQ(l.opened(), std::vector<std::string>{"https://hollowmarch.net/news"});

  // The bridge: a call answered with the State, a foreign document ignored,
  // an event from another thread delivered, an unknown operation refused.
  std::optional<json::Value> status;
  for (const auto& line : rec) {
    if (line.rfind("posted {\"id\":1,", 0) != 0) continue;
    // Cuts off the 7 characters of "posted " and leaves the JSON.
    auto v = json::Parse(line.substr(7));
    ASSERT_TRUE(v);
    status = *v;
  }
  ASSERT_TRUE(status);
  const json::Value* result = json::Find(*status, "result");
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->is_object());
  // The operation and its arguments are those of message 1; only the sending document differs, so
  // the silence comes from where it was sent.
  EXPECT_FALSE(hasPrefix(rec, "posted {\"id\":2,"));
  EXPECT_TRUE(has(rec, R"(posted {"event":"launcher:test","payload":{"from":"thread"}})"));
  // An unknown operation is answered with an error under its own id, so the page can match the
  // failure to its call.
  EXPECT_TRUE(hasPrefix(rec, R"(posted {"id":4,"error":")"));
  EXPECT_FALSE(hasPrefix(rec, "timeout"));
  EXPECT_TRUE(has(rec, "close"));
}

// Polls until pred holds or 10 s have passed.
template <class P>
bool eventually(P pred) {
  // 200 rounds of 50 ms make the 10 s. The call after the loop looks once more after the last
  // sleep, so pred can run 201 times and must bear repeating.
  for (int i = 0; i < 200; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

HWND findTopLevel(const std::wstring& title) {
  // Without a class the title alone decides, among the top-level windows of the whole desktop, so
  // a title has to be one that no other window bears. Gives null while there is none.
  return FindWindowW(nullptr, title.c_str());
}

// Run keeps this thread until the launcher quits, so a second thread plays the user: it cancels
// both pickers, minimises the window, starts a second shell and at last calls Quit. What it found
// is checked after it has been joined.
TEST(WebView2Shell, PickersHandOverAndClose) {
  Launcher l;
  l.script("");
  // The outer optional stays empty if the picker was never asked for, which is a different failure
  // from a picker that returned an error.
  std::optional<Result<std::string>> folder, file;
  bool restored = false;
  std::thread driver([&] {
    // Shown once the app has it, so from then on the shell answers.
    HWND window = nullptr;
    if (!eventually([&] {
          window = FindWindowW(kWindowClass, nullptr);
          return window != nullptr && IsWindowVisible(window);
        }))
      return;
    // The pickers: each dialog opens and the test cancels it.
    for (auto* slot : {&folder, &file}) {
      // The two titles differ, so the search cannot take the folder dialog for the file dialog in
      // the second pass.
      std::wstring title = slot == &folder ? L"Pick a folder" : L"Pick an archive";
      // A picker returns only when its dialog has ended, so it runs on a thread of its own while
      // the driver looks for the dialog and cancels it.
      std::thread pick([&, slot] {
        *slot = slot == &folder
                    ? l.shell()->ChooseDirectory("Pick a folder", "")
                    : l.shell()->ChooseFile("Pick an archive", "", "7-Zip archives", "*.7z");
      });
      HWND dialog = nullptr;
      // The same command as a press on Cancel. PostMessageW only queues it, so the driver does not
      // wait inside the dialog's own handling.
      if (eventually([&] { return (dialog = findTopLevel(title)) != nullptr; }))
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      // Keeps the pickers one after the other, and makes sure the slot has been written before
      // anyone reads it.
      pick.join();
    }
    // A second start while minimised brings the window back.
    l.shell()->Minimise();
    if (eventually([&] { return IsIconic(window) != 0; })) {
      // The shared id is what lets the second shell find the first. Its arguments travel with the
      // hand-over and are expected again in the first one's diagnostics.
      auto second = WebView2Shell::Create("net.hollowmarch.launcher.test");
      EXPECT_TRUE((*second)->HandOverToRunning({"--again"}));
      restored = eventually([&] { return IsIconic(window) == 0; });
    }
    l.shell()->Quit();
  });
  auto first = WebView2Shell::Create("net.hollowmarch.launcher.test");
  // No launcher of this id is running yet, so the hand-over reports false and this shell is the
  // one that goes on to run.
  ASSERT_FALSE((*first)->HandOverToRunning({}));
  Error err = l.run(**first);
  driver.join();
  ASSERT_FALSE(err) << err.message();
  auto diag = l.diagnostics();
  SCOPED_TRACE(joined(diag));
  ASSERT_TRUE(folder && file);
  ASSERT_TRUE(*folder) << folder->error().message();
  ASSERT_TRUE(*file) << file->error().message();
  // A cancelled picker is a success with an empty path, not an error; the two stars open the
  // optional and then the Result.
  EXPECT_EQ(**folder, "") << "cancelled";
  EXPECT_EQ(**file, "") << "cancelled";
  EXPECT_TRUE(has(diag, "webview2: folder dialog opened"));
  EXPECT_TRUE(has(diag, "webview2: file dialog opened"));
  EXPECT_TRUE(has(diag, R"(webview2: started again with ["--again"])"));
  EXPECT_TRUE(restored);
  // This test's own copy of the runtime answered as well (every test loads
  // one), and the page kept its size through minimise and restore.
  auto rec = l.record();
  EXPECT_TRUE(has(rec, "create-controller parent=HollowmarchLauncherWindow")) << joined(rec);
  for (const auto& line : rec)
    if (line.rfind("bounds ", 0) == 0) EXPECT_EQ(line, "bounds 1000x640");
}

// A drag's stream of sizes moves the page once, to the size the window kept.
TEST(WebView2Shell, ResizesFollowADragOnce) {
  Launcher l;
  l.script(
      "resize 8 1040 680\n"
      "request /app.css\n"
      "request /app.css\n"
      "request /app.css\n"
      "close\n");
  Error err = l.run();
  ASSERT_FALSE(err) << err.message();
  auto rec = l.record();
  SCOPED_TRACE(joined(rec));
  auto resized = std::find(rec.begin(), rec.end(), "resized");
  ASSERT_NE(resized, rec.end());
  std::vector<std::string> moves;  // after the first placement
  // The first placement is left out, so a size from the middle of the drag would show up as an
  // extra entry and fail the comparison.
  for (const auto& line : rec)
    if (line.rfind("bounds ", 0) == 0 && line != "bounds 1000x640") moves.push_back(line);
  EXPECT_EQ(moves, std::vector<std::string>{"bounds 1040x680"});
  // The search ends at the "resized" line and gives that end back when nothing matches, so this
  // holds only if the page was not moved before that line.
  EXPECT_EQ(std::find(rec.begin(), resized, "bounds 1040x680"), resized);
}

// ---- without a runtime ----

TEST(WebView2Shell, WithoutRuntimeSaysSoAndMayStopThere) {
  TempDir dir;
  // Kept in a folder outside the Launcher, which is made anew for each case while this copy serves
  // the whole table.
  const std::string old = runtimeFolder(dir, "old/90.0.818.66");
  struct Case {
    const char* name;
    std::string registered;
    std::vector<int> answers;
    const char* wantText;
    std::vector<std::string> wantOpened;
  };
  // Two answers for three boxes: IDCANCEL declines the installer and IDNO the browser, while the
  // closing sentence gets the IDCANCEL that answer() falls back on. The rows differ in the first
  // text, which tells an old runtime from a missing one.
  const Case cases[] = {
      {"missing, cancelled", "", {IDCANCEL, IDNO}, kRuntimeInstallRequired, {}},
      {"too old, cancelled", old, {IDCANCEL, IDNO}, kRuntimeUpdateRequired, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launcher l(false);
    std::unique_ptr<Registration> r;
    if (!c.registered.empty())
      r = std::make_unique<Registration>(HKEY_CURRENT_USER, userKey(kStable), c.registered);
    l.answers(c.answers);
    Error err = l.run();
    ASSERT_TRUE(err);
    // The error that Run returns carries the same sentence as the last box.
    EXPECT_EQ(err.message(), kRuntimeNotInstalled);
    // "No" is answered with its sentence in a box, not only on stderr.
    EXPECT_EQ(l.boxes(), (std::vector<std::string>{c.wantText, kRuntimeContinueInBrowser,
                                                   kRuntimeNotInstalled}));
    EXPECT_EQ(l.opened(), c.wantOpened);
  }
}

// In the browser: its address in a box and (without its token) in the log, a
// second start opens the page again, and the page's close button ends it.
TEST(WebView2Shell, WithoutRuntimeContinuesInTheBrowser) {
  Launcher l(false);
  // IDCANCEL declines the installer and IDYES goes on in the browser.
  l.answers({IDCANCEL, IDYES});
  auto first = WebView2Shell::Create("net.hollowmarch.launcher.browser-test");
  ASSERT_TRUE(first);
  ASSERT_FALSE((*first)->HandOverToRunning({}));
  std::optional<Result<platform::HTTPResponse>> status;
  bool handedOver = false;
  std::thread browser([&] {
    // The recorded address is the test's only source for the port and the token, so nothing can be
    // called before it has arrived.
    if (!eventually([&] { return l.opened().size() == 1; })) return;
    // The page in the browser: what it would call, then its close button.
    std::string url = l.opened()[0];
    // An address ending in /#token=abc gives a base ending in the slash, which is why the paths
    // below begin without one. The token starts 6 characters after the position of "token=".
    std::string base = url.substr(0, url.find('#'));
    std::string token = url.substr(url.find("token=") + 6);
    auto post = [&](const std::string& path) {
      platform::HTTPRequest req{.method = "POST", .url = base + path, .body = "[]"};
      // A browser does not send the part of an address after #, so the page has to pass the token
      // on in a header.
      req.headers.Set("X-Hollowmarch-Token", token);
      req.headers.Set("Content-Type", "application/json");
      return platform::Do(Background(), req);
    };
    status = post("bridge/Status");
    auto second = WebView2Shell::Create("net.hollowmarch.launcher.browser-test");
    // The hand-over has to work here too, although the first launcher has no window to bring
    // forward.
    handedOver = second && (*second)->HandOverToRunning({"--again"});
    // Waits until the second start has had its effect; quitting earlier could end the launcher
    // before it opened the address again. The result is not needed, as the number of opened pages
    // is checked below.
    eventually([&] { return l.opened().size() == 2; });
    // This request is what makes run return on the main thread.
    auto quit = post("runtime/quit");
    EXPECT_TRUE(quit && quit->status == 200);
  });
  Error err = l.run(**first);
  // The browser thread writes status and handedOver without a lock, so they may be read only after
  // this join.
  browser.join();
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(l.opened().size(), 2u) << joined(l.opened());
  const std::string url = l.opened()[0];
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  EXPECT_TRUE(handedOver);
  // The very same address, token included: the second start leads to the page already being
  // served, not to a new one.
  EXPECT_EQ(l.opened()[1], url);
  EXPECT_TRUE(has(l.boxes(), Sprintf(kBrowserOpened, url))) << joined(l.boxes());
  const std::string token = url.substr(url.find("token=") + 6);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_TRUE(has(l.diagnostics(),
                  Sprintf("webview2: continuing in the browser at %s (the address's token is not "
                          "logged)",
                          url.substr(0, url.find('#')))))
      << joined(l.diagnostics());
  // Looks through all lines, as the token could also slip into one other than the line checked
  // above.
  EXPECT_EQ(joined(l.diagnostics()).find(token), std::string::npos);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->status, 200);
  auto state = json::Parse((*status)->body);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->is_object());
}

// OK runs Microsoft's bootstrapper (here a stand-in that installs the
// double, served over HTTPS on loopback) once it has checked its signature;
// the window then opens on the runtime it installed. Any failure says so in
// a box and the browser way stays open.
TEST(WebView2Shell, OKInstallsTheRuntimeWithMicrosoftsBootstrapper) {
  const fs::path unsignedExe = PathFromUtf8(platform::Getenv("HM_WEBVIEW2_BOOTSTRAPPER"));
  // The signed copies lie in a folder beside the unsigned program that the variable names.
  const fs::path signedDir = unsignedExe.parent_path() / "standin";
  testsupport::HTTPServer host;
  ASSERT_FALSE(host.Start());
  ASSERT_FALSE(host.EnableTLS());
  for (auto [path, file] : {std::pair{"/microsoft.exe", signedDir / "bootstrapper-microsoft.exe"},
                            std::pair{"/other.exe", signedDir / "bootstrapper-other.exe"},
                            std::pair{"/unsigned.exe", unsignedExe}}) {
    testsupport::Response r;
    r.file = file;
    host.Serve(path, r);
  }
  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> exit;  // the stand-in's status instead of installing
    bool ran;                         // the stand-in ran
    const char* why;                  // in the failure box; empty: installed
  };
  // "not https" asks for the same file as the first row, so only the plain address can be what is
  // refused. In the row for the missing file the text lacks its first letter, so it matches
  // whether or not the sentence begins with a capital.
  const Case cases[] = {
      {"signed by Microsoft", host.TLSURL() + "/microsoft.exe", std::nullopt, true, ""},
      {"the installer fails", host.TLSURL() + "/microsoft.exe", "1", true,
       "runtime's installer ended with status 0x00000001."},
      {"the installer installs nothing", host.TLSURL() + "/microsoft.exe", "0", true,
       "runtime's installer ended, but: webview2: no runtime installed."},
      {"signed by someone else", host.TLSURL() + "/other.exe", std::nullopt, false,
       "signed by \"Someone Else\", not by \"Microsoft Corporation\""},
      {"unsigned", host.TLSURL() + "/unsigned.exe", std::nullopt, false, "it carries no signature"},
      {"not https", host.URL() + "/microsoft.exe", std::nullopt, false, "is not an https address"},
      {"not there", host.TLSURL() + "/missing.exe", std::nullopt, false,
       "ownloading the runtime's installer: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launcher l(false);
    ScopedEnv standin("HM_STANDIN_DOUBLE", platform::Getenv("HM_WEBVIEW2_DOUBLE"));
    ScopedEnv standinLog("HM_STANDIN_LOG", PathToUtf8(l.dir().Path("standin.log")));
    ScopedEnv standinExit("HM_STANDIN_EXIT", c.exit);
    l.installerURL(c.url);
    bool installs = std::string_view(c.why).empty();
    // Only a successful installation leads to a window with the double in it, which then needs a
    // step that closes it. The other cases end at the boxes.
    if (installs) l.script("close\n");
    // The first IDOK starts the installation, and a success uses no other answer. After a failure
    // the second IDOK closes the box with the cause, IDNO declines the browser and the last IDOK
    // closes the final sentence, which makes the four boxes counted below.
    l.answers({IDOK, IDOK, IDNO, IDOK});
    Error err = l.run();
    RegDeleteKeyW(HKEY_CURRENT_USER, userKey(kStable).c_str());
    std::ifstream ran(l.dir().Path("standin.log"));
    std::string args;
    // Without a log nothing is read and args stays empty, which is how a refused installer shows
    // that it was never started.
    std::getline(ran, args);
    EXPECT_EQ(args, c.ran ? "/install" : "");
    auto boxes = l.boxes();
    if (installs) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(boxes, std::vector<std::string>{kRuntimeInstallRequired});
      EXPECT_TRUE(hasPrefix(l.record(), "navigate ")) << joined(l.record());
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), kRuntimeNotInstalled);
    ASSERT_EQ(boxes.size(), 4u) << joined(boxes);
    // The box opens with the fixed sentence and a blank line; the cause, which differs from case
    // to case, follows and is looked for separately.
    EXPECT_EQ(boxes[1].rfind(std::string(kRuntimeInstallFailed) + "\n\n", 0), 0u) << boxes[1];
    EXPECT_NE(boxes[1].find(c.why), std::string::npos) << boxes[1];
    EXPECT_EQ(boxes[2], kRuntimeContinueInBrowser);
  }
}

// A browser that never opened the page, or a tab closed: the launcher does
// not linger without a window.
TEST(WebView2Shell, WithoutRuntimeEndsWhenNoPageComes) {
  Launcher l(false);
  l.answers({IDCANCEL, IDYES});
  // The hook only records the address, so no page ever connects. The 200 ms without one are what
  // ends run, and that counts as a normal end, not as an error.
  l.idleQuit(std::chrono::milliseconds(200));
  Error err = l.run();
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(hasPrefix(l.diagnostics(), "serve: no page has been open for "))
      << joined(l.diagnostics());
}

}  // namespace
}  // namespace hm::shell::webview2
