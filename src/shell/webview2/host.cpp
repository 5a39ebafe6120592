/*
 * Runs a frameless window and the WebView2 view filling it on one UI thread, and links its page to
 * the app. Run creates the window, hands the host to the app, starts the runtime and pumps
 * messages until the window is destroyed; start-up then continues through onEnvironment,
 * onController and configure, each called back by the runtime. Other threads touch the window only
 * through post, which fills a queue under mu_ that runQueued empties on the UI thread. Page
 * requests are answered from embedded files, and page messages go to runtimeAction or, on a
 * background thread, to the bridge, with replies posted back.
 */
#include "shell/webview2/host.h"

#include <dwmapi.h>
#include <shlwapi.h>

#include <chrono>

#include "base/oserror.h"
#include "base/strings.h"
#include "base/url.h"
#include "platform/background.h"
#include "platform/windows/wide.h"
#include "shell/assets.h"
#include "shell/runtime_script.h"

namespace hm::shell::webview2 {
namespace {

using platform::Narrow;
using platform::Wide;

// Carries no data of its own; the work sits in queue_, so a wake-up that finds the queue already
// emptied does nothing.
constexpr UINT kRunQueued = WM_APP + 1;
// A drag sends a stream of WM_SIZE; the view follows once the size has held
// this long, not at every step.
constexpr UINT kResizeDebounceMs = 10;
constexpr UINT_PTR kResizeTimer = 1;
constexpr COLORREF kInk = RGB(10, 22, 40);  // #0a1628, the page's ink
constexpr DWORD kDarkModeAttribute = 20;    // DWMWA_USE_IMMERSIVE_DARK_MODE
#ifdef NDEBUG
constexpr BOOL kDevTools = FALSE;
#else
constexpr BOOL kDevTools = TRUE;
#endif

// The part of an app-origin URL after the origin, without query or fragment;
// nullopt for any other URL.
std::optional<std::string> appPath(const std::string& url) {
  // The slash ends the host name, so a longer host that merely begins with the origin does not
  // match. The substr below steps back one character to keep that slash: a URL ending in
  // "/index.html?x=1#top" gives "/index.html".
  std::string origin = std::string(kOrigin) + "/";
  if (!HasPrefix(url, origin)) return std::nullopt;
  std::string path = url.substr(origin.size() - 1);
  return path.substr(0, path.find_first_of("?#"));
}

// Falls back to 96, the DPI of 100% scaling, when there is no window or its DPI cannot be read, so
// callers can scale by dpi / 96 without checking.
UINT dpiOf(HWND hwnd) {
  UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi : 96;
}

}  // namespace

// Works by plain text search, not HTML parsing: it expects double quotes and this exact spelling,
// and reads the first matching tag only. Any part it cannot find gives an empty string, which
// onResource takes as "send no policy header".
std::string PageCSP(std::string_view index) {
  constexpr std::string_view kMeta = "http-equiv=\"Content-Security-Policy\"";
  size_t at = index.find(kMeta);
  if (at == std::string_view::npos) return "";
  size_t end = index.find('>', at);
  size_t content = index.find("content=\"", at);
  // A content attribute beyond the closing '>' belongs to a later tag and must not be taken for
  // the policy.
  if (content == std::string_view::npos || content > end) {
    // content may come before http-equiv in the same tag
    size_t open = index.rfind('<', at);
    content = index.find("content=\"", open);
    if (content == std::string_view::npos || content > end) return "";
  }
  // Skips the nine characters of content=" so that the policy starts right after the opening
  // quote.
  content += 9;
  size_t close = index.find('"', content);
  return close == std::string_view::npos ? "" : std::string(index.substr(content, close - content));
}

// app and bridge are kept by reference and must outlive the host; options are copied. The script
// is built here once, from the bridge's operation names, and configure installs it later.
Host::Host(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options,
           WebView2Hooks hooks, Runtime runtime)
    : app_(app),
      bridge_(bridge),
      options_(options),
      hooks_(std::move(hooks)),
      runtime_(std::move(runtime)),
      runtimeScript_(runtimeScript(Transport::WebMessages, bridge.Names())) {}

Host::~Host() = default;

void Host::diag(const std::string& line) {
  if (options_.diagnostics) options_.diagnostics(line);
}

// ---- the window ----

Error Host::createWindow() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = windowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = CreateSolidBrush(kInk);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  // A class left from an earlier registration in this process serves as well, so that one error is
  // not a failure.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return Errorf("webview2: registering the window class: %w", WinError(GetLastError()));
  // A normal overlapped window whose frame WM_NCCALCSIZE takes away: it keeps
  // the taskbar button, the minimise animation and snapping.
  HWND hwnd = CreateWindowExW(WS_EX_APPWINDOW, kWindowClass, Wide(options_.title).c_str(),
                              WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, instance, this);
  // The handle is not stored here: windowProc has already set hwnd_ during CreateWindowExW, and
  // placeWindow below relies on that.
  if (hwnd == nullptr) return Errorf("webview2: creating the window: %w", WinError(GetLastError()));
  BOOL dark = TRUE;
  DwmSetWindowAttribute(hwnd, kDarkModeAttribute, &dark, sizeof dark);
  // One pixel of frame extended at the top edge makes the compositor keep drawing the window's
  // shadow although the client area covers everything.
  MARGINS shadow{0, 0, 1, 0};
  DwmExtendFrameIntoClientArea(hwnd, &shadow);
  placeWindow();
  return Error();
}

// The logical size in this monitor's pixels, centred in its work area.
void Host::placeWindow() {
  // At 150% scaling the DPI is 144, so a width of 1000 becomes 1500 pixels; in a work area from 0
  // to 1920 the left edge lands at (1920 - 1500) / 2 = 210. If the monitor cannot be read the
  // window goes to 0, 0.
  UINT dpi = dpiOf(hwnd_);
  int w = MulDiv(options_.width, static_cast<int>(dpi), 96);
  int h = MulDiv(options_.height, static_cast<int>(dpi), 96);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  int x = 0, y = 0;
  if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &mi)) {
    x = mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - w) / 2;
    y = mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - h) / 2;
  }
  // SWP_FRAMECHANGED makes the system send WM_NCCALCSIZE again, this time in the form that handle
  // answers, which is what removes the frame of the newly created window.
  SetWindowPos(hwnd_, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

LRESULT CALLBACK Host::windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // The create parameter is the Host passed by createWindow. Storing it here, inside
  // CreateWindowExW, lets the messages that follow during creation reach handle. hwnd_ is set
  // under the lock because post reads it from other threads.
  if (msg == WM_NCCREATE) {
    auto* host = static_cast<Host*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host));
    std::lock_guard lk(host->mu_);
    host->hwnd_ = hwnd;
  }
  auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // A few messages, such as the first WM_GETMINMAXINFO, arrive before WM_NCCREATE, when no host is
  // attached yet; they get the default treatment.
  return host ? host->handle(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

LRESULT Host::handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_NCCALCSIZE:
      if (wp) {
        // No frame: the client area is the whole window. Maximised, the
        // system makes the window larger than the monitor by the frame; keep
        // it to the work area.
        if (IsZoomed(hwnd_)) {
          MONITORINFO mi{};
          mi.cbSize = sizeof mi;
          if (GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi))
            reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] = mi.rcWork;
        }
        // Returning 0 leaves the proposed window rectangle in place as the client area, which is
        // how the frame disappears.
        return 0;
      }
      break;
    case WM_GETMINMAXINFO: {
      // The option sizes are logical, while the system wants pixels of the current monitor: a
      // minimum of 800 becomes 1200 at 144 DPI.
      int dpi = static_cast<int>(dpiOf(hwnd_));
      auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
      mmi->ptMinTrackSize = {MulDiv(options_.minWidth, dpi, 96),
                             MulDiv(options_.minHeight, dpi, 96)};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system suggests a rectangle already scaled for the new DPI; taking it as it is keeps
      // the window steady under the pointer while it is dragged between monitors.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd_, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      // Minimised, the page keeps its size meanwhile.
      if (wp != SIZE_MINIMIZED) SetTimer(hwnd_, kResizeTimer, kResizeDebounceMs, nullptr);
      // Hiding the view while minimised lets the runtime cut its rendering work; any other size
      // change shows it again.
      if (controller_) controller_->put_IsVisible(wp != SIZE_MINIMIZED);
      return 0;
    case WM_TIMER:
      if (wp != kResizeTimer) break;
      // Win32 timers repeat until killed. WM_SIZE sets the same timer id again, which restarts the
      // countdown, so the view is resized once, 10 ms after the last change.
      KillTimer(hwnd_, kResizeTimer);
      resizeView();
      return 0;
    case WM_MOVE:
      // The runtime places its own pop-ups, such as drop-down lists, by screen position and cannot
      // see its parent move without being told.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      // Focus lands on the bare window; without passing it on, keystrokes would not reach the
      // page.
      if (controller_) controller_->MoveFocus(0);
      return 0;
    case WM_CLOSE:
      // A true answer from beforeClose keeps the window open. Quit and the page's "quit" action
      // come through here too, so the app can refuse those as well.
      if (!app_.beforeClose()) DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      // The controller is closed while the window still exists, then the references are dropped.
      // Callbacks and queued work that arrive later find view_ or hwnd_ empty and do nothing.
      if (controller_) controller_->Close();
      view_.reset();
      controller_.reset();
      env_.reset();
      {
        std::lock_guard lk(mu_);
        hwnd_ = nullptr;
      }
      // Ends the message loop in Run, which then does the rest of the shutdown.
      PostQuitMessage(0);
      return 0;
    case WM_COPYDATA: {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      // Other programs can send WM_COPYDATA too; a message without the launcher's tag goes to the
      // default handling.
      if (data->dwData != kHandOverTag) break;
      diag("webview2: started again with " +
           std::string(static_cast<const char*>(data->lpData), data->cbData));
      // Called on a thread of its own, as the app expects.
      runInBackground([this] { app_.onSecondInstance(); });
      return TRUE;
    }
    case kRunQueued:
      runQueued();
      return 0;
  }
  // Uses the parameter, not hwnd_: the member is null after WM_DESTROY, yet the window still
  // receives messages such as WM_NCDESTROY.
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Host::resizeView() {
  // Sizes that arrive before the controller exists are skipped here; configure calls this again
  // once there is one.
  if (!controller_) return;
  RECT r;
  GetClientRect(hwnd_, &r);
  controller_->put_Bounds(r);
}

// ---- work from other threads ----

bool Host::post(std::function<void()> fn) {
  HWND hwnd;
  {
    std::lock_guard lk(mu_);
    // Checked under the same lock as the push, so nothing can enter the queue after Run has set
    // closed_ and made its last pass.
    if (closed_) return false;
    queue_.push_back(std::move(fn));
    hwnd = hwnd_;
  }
  // Without a window yet the queue waits for the window's first wake-up.
  if (hwnd) PostMessageW(hwnd, kRunQueued, 0, 0);
  // True means queued, not done: the work may still find the window gone when it runs, so each
  // piece checks hwnd_ or view_ where it needs them.
  return true;
}

void Host::runQueued() {
  for (;;) {
    // The batch is taken under the lock but run without it, so the work may itself call post. The
    // loop repeats until the queue is empty, which also covers work added meanwhile. A picker or
    // message box pumps messages and can re-enter this function; the inner call then takes only
    // what was queued since the swap.
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lk(mu_);
      batch.swap(queue_);
    }
    if (batch.empty()) return;
    for (auto& fn : batch) fn();
  }
}

Result<std::string> Host::onUI(std::function<Result<std::string>()> fn) {
  // Waiting here on the UI thread would block the very thread that has to run the work, so it is
  // called directly.
  if (GetCurrentThreadId() == uiThread_) return fn();
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> value;
  };
  // Shared by both sides, so the mutex and condition live until the later of the two has let go.
  // The wait has no time limit; it relies on every accepted item being run, which the final
  // runQueued in Run guarantees for late ones.
  auto answer = std::make_shared<Answer>();
  if (!post([answer, fn = std::move(fn)] {
        Result<std::string> r = fn();
        std::lock_guard lk(answer->mu);
        answer->value = std::move(r);
        answer->cv.notify_all();
      }))
    return app::ErrNoWindow;
  std::unique_lock lk(answer->mu);
  answer->cv.wait(lk, [&] { return answer->value.has_value(); });
  return std::move(*answer->value);
}

void Host::runInBackground(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    // Counted before the thread starts, so Run cannot see zero while work is about to begin.
    ++inFlight_;
  }
  // The work holds the host: Run stops waiting for it after a while.
  auto done = [self = shared_from_this()] {
    std::lock_guard lk(self->mu_);
    --self->inFlight_;
    self->idle_.notify_all();
  };
  // A true result is an error: no thread was started. Both callers are on the UI thread, so the
  // fallback holds up the window until fn returns; pickers still work there because onUI runs them
  // directly.
  if (platform::RunInBackground([fn, done] {
        fn();
        done();
      })) {
    fn();  // no thread to be had: do it here rather than not at all
    done();
  }
}

// ---- app::Window ----

Result<std::string> Host::ChooseDirectory(const std::string& title, const std::string& defaultDir) {
  return onUI([=, this]() -> Result<std::string> {
    // Tested on the UI thread when the work runs, since the window may have gone between queueing
    // and now. That is also how pickers still queued at the end get their answer.
    if (!hwnd_) return app::ErrNoWindow;
    return PickFolder(hwnd_, title, defaultDir, options_.diagnostics);
  });
}

Result<std::string> Host::ChooseFile(const std::string& title, const std::string& defaultDir,
                                     const std::string& filterName,
                                     const std::string& filterPattern) {
  return onUI([=, this]() -> Result<std::string> {
    if (!hwnd_) return app::ErrNoWindow;
    return PickFile(hwnd_, title, defaultDir, filterName, filterPattern, options_.diagnostics);
  });
}

void Host::Emit(const std::string& name, const std::string& payloadJSON) {
  // The name is encoded but the payload is inserted as it stands, so it must already be valid
  // JSON: "progress" with 5 gives {"event":"progress","payload":5}. Events sent before the view
  // exists are dropped by postToPage.
  post([this, message = "{\"event\":" + json::Encode(name) + ",\"payload\":" + payloadJSON + "}"] {
    postToPage(message);
  });
}

void Host::Minimise() {
  post([this] {
    if (hwnd_) ShowWindow(hwnd_, SW_MINIMIZE);
  });
}

void Host::OpenURL(const std::string& url) {
  if (!IsWebLink(url)) {
    diag(Sprintf("webview2: not opening %q: only http and https links open", url));
    return;
  }
  post([this, url] { hooks_.openExternal(url); });
}

void Host::Quit() {
  post([this] {
    // Asks to close instead of destroying the window, so beforeClose still has its say.
    if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  });
}

void Host::Show() {
  post([this] {
    if (!hwnd_) return;
    // SW_RESTORE only for a minimised window: used on a maximised one it would shrink it.
    ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(hwnd_);
  });
}

// ---- the runtime ----

template <class I, class F>
ComPtr<I> Host::handler(const IID& iid, F fn) {
  // Holds the host weakly, which requires that a shared_ptr owns it. While a callback runs, self
  // keeps the host alive; once the host has gone the callback reports success and does nothing.
  return MakeCallback<I>(iid, [weak = weak_from_this(), fn](auto... args) -> HRESULT {
    auto self = weak.lock();
    return self ? fn(*self, args...) : S_OK;
  });
}

// Drops the sender argument that the runtime passes first, as the host has only one view, and
// forwards the event's own arguments to the member.
template <class I, class Args>
ComPtr<I> Host::event(const IID& iid, HRESULT (Host::*member)(Args*)) {
  return handler<I>(iid, [member](Host& h, ICoreWebView2*, Args* a) { return (h.*member)(a); });
}

Error Host::startRuntime() {
  // Read once by the runtime: no white flash before the first paint.
  if (GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr, 0) == 0)
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"FF0A1628");
  // The altered search path makes the DLL's own folder the place where its dependencies are looked
  // up. It is not unloaded here, since the web view objects run code from it.
  HMODULE dll = LoadLibraryExW(runtime_.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (dll == nullptr)
    return Errorf("webview2: loading %q: %w", Narrow(runtime_.dll), WinError(GetLastError()));
  auto create = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(dll, kCreateEnvironmentExport)));
  if (create == nullptr)
    return Errorf("webview2: %q has no %s", Narrow(runtime_.dll), kCreateEnvironmentExport);
  std::wstring dataDir = Wide(options_.userDataFolder);
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [](Host& h, HRESULT hr, ICoreWebView2Environment* env) { return h.onEnvironment(hr, env); });
  // Success only means that the request was accepted; the outcome comes later through
  // onEnvironment, once messages are being pumped. An empty data folder is passed as null to get
  // the runtime's default.
  HRESULT hr = create(true, runtime_.type, dataDir.empty() ? nullptr : dataDir.c_str(), nullptr,
                      created.get());
  if (FAILED(hr)) return Errorf("webview2: creating the environment: error %s", HResultText(hr));
  return Error();
}

void Host::failRuntime(const std::string& what, HRESULT hr) {
  // Run returns this error after the loop ends. The queued work destroys the window directly,
  // without asking beforeClose, as there is no page to keep open.
  failed_ = Errorf("webview2: %s: error %s", what, HResultText(hr));
  diag(failed_.message());
  // Not inside the runtime's callback: a message box runs a loop of its own.
  post([this] {
    hooks_.messageBox(
        "Hollowmarch could not start the Microsoft WebView2 runtime (" + failed_.message() + ").",
        MB_OK | MB_ICONERROR);
    if (hwnd_) DestroyWindow(hwnd_);
  });
}

HRESULT Host::onEnvironment(HRESULT result, ICoreWebView2Environment* env) {
  // The player may have closed the window while this step was pending; going on would attach a
  // view to nothing.
  if (!hwnd_) return S_OK;
  if (FAILED(result) || env == nullptr) {
    failRuntime("creating the environment", FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  // The argument is only lent for the callback, so the host adds a reference of its own to keep
  // it.
  env_ = ComPtr<ICoreWebView2Environment>::Borrow(env);
  HRESULT hr = env_->CreateCoreWebView2Controller(
      hwnd_,
      handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
          [](Host& h, HRESULT hr, ICoreWebView2Controller* c) { return h.onController(hr, c); })
          .get());
  if (FAILED(hr)) failRuntime("creating the web view", hr);
  return S_OK;
}

HRESULT Host::onController(HRESULT result, ICoreWebView2Controller* controller) {
  if (!hwnd_) return S_OK;
  if (FAILED(result) || controller == nullptr) {
    failRuntime("creating the web view", FAILED(result) ? result : E_POINTER);
    return S_OK;
  }
  controller_ = ComPtr<ICoreWebView2Controller>::Borrow(controller);
  HRESULT hr = controller_->get_CoreWebView2(view_.put());
  if (FAILED(hr) || !view_) {
    failRuntime("reaching the web view", FAILED(hr) ? hr : E_POINTER);
    return S_OK;
  }
  configure();
  return S_OK;
}

void Host::configure() {
  // Newer interfaces are asked for one by one; a runtime without one yields an empty pointer and
  // the setting is skipped.
  if (auto c2 = controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
    c2->put_DefaultBackgroundColor({255, 10, 22, 40});

  ComPtr<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(kDevTools);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    if (auto s5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
      s5->put_IsPinchZoomEnabled(FALSE);
    // Where the runtime has it, CSS app-region: drag moves the window natively.
    if (auto s9 = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9))
      s9->put_IsNonClientRegionSupportEnabled(TRUE);
  }

  // One token is overwritten by each registration because no handler is ever removed individually.
  EventRegistrationToken token;
  auto navigation = event<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler, &Host::onNavigation);
  view_->add_NavigationStarting(navigation.get(), &token);
  // The same handler guards frames, so embedded content cannot leave the page's origin either.
  view_->add_FrameNavigationStarting(navigation.get(), &token);
  view_->add_NewWindowRequested(
      event<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler, &Host::onNewWindow)
          .get(),
      &token);
  view_->add_WebResourceRequested(
      event<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler, &Host::onResource)
          .get(),
      &token);
  // WebResourceRequested is raised only for URLs matching a filter; without this line onResource
  // would not be called and the page could not load.
  view_->AddWebResourceRequestedFilter(Wide(std::string(kOrigin) + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  view_->add_WebMessageReceived(
      event<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler, &Host::onMessage)
          .get(),
      &token);

  resizeView();
  controller_->put_IsVisible(TRUE);
  // The page loads once the runtime script is in place for it.
  view_->AddScriptToExecuteOnDocumentCreated(
      Wide(runtimeScript_).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [](Host& h, HRESULT hr, LPCWSTR) {
            // The window may have closed while the script was being added, hence the test of view_
            // before navigating.
            if (FAILED(hr)) {
              h.failRuntime("adding the runtime script", hr);
            } else if (h.view_) {
              h.view_->Navigate(Wide(std::string(kOrigin) + "/index.html").c_str());
            }
            return S_OK;
          })
          .get());
}

// ---- page traffic ----

HRESULT Host::onResource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(request.put())) || !request || FAILED(request->get_Uri(&raw)))
    return S_OK;
  auto path = appPath(Narrow(TakeString(raw)));
  // Returning without a response leaves the request to the runtime's normal handling.
  if (!path || !env_) return S_OK;
  const Asset* asset = FindAsset(*path);
  ComPtr<IStream> body;
  // A path with no embedded file is answered with an empty 404 instead of being left to the
  // network.
  int status = 404;
  std::string headers = "Content-Type: text/plain; charset=utf-8";
  if (asset != nullptr) {
    status = 200;
    // SHCreateMemStream copies the bytes and returns a stream with one reference, which Adopt
    // takes over.
    body = ComPtr<IStream>::Adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(asset->data.data()), static_cast<UINT>(asset->data.size())));
    headers = "Content-Type: " + std::string(ContentType(asset->path));
    if (asset->path == "index.html") {
      // The policy is read from the page itself, so the header and the meta tag cannot drift
      // apart.
      if (std::string csp = PageCSP(asset->data); !csp.empty())
        headers += "\nContent-Security-Policy: " + csp;
    }
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(env_->CreateWebResourceResponse(body.get(), status,
                                                status == 200 ? L"OK" : L"Not Found",
                                                Wide(headers).c_str(), response.put())))
    args->put_Response(response.get());
  return S_OK;
}

HRESULT Host::onNavigation(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? Narrow(TakeString(raw)) : "";
  // A URI that could not be read is the empty string, which is not an app URL, so that navigation
  // is cancelled as well.
  if (!appPath(uri)) {
    args->put_Cancel(TRUE);
    diag(Sprintf("webview2: navigation to %q cancelled", uri));
  }
  return S_OK;
}

HRESULT Host::onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? Narrow(TakeString(raw)) : "";
  args->put_Handled(TRUE);  // never a window of the runtime's own
  if (IsWebLink(uri)) {
    hooks_.openExternal(uri);
  } else {
    diag(Sprintf("webview2: new window for %q dropped", uri));
  }
  return S_OK;
}

// A message {"id": n, "kind": "call" | "runtime", "op": name, "args": [...]}.
HRESULT Host::onMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  // Messages from a document outside the app's origin are ignored. TakeString frees raw here, so
  // it can be used again for the message.
  if (FAILED(args->get_Source(&raw)) || !appPath(Narrow(TakeString(raw)))) return S_OK;
  if (FAILED(args->get_WebMessageAsJson(&raw))) return S_OK;
  auto parsed = json::Parse(Narrow(TakeString(raw)));
  if (!parsed || !parsed->is_object()) return S_OK;
  const json::Value* id = json::Find(*parsed, "id");
  const json::Value* kind = json::Find(*parsed, "kind");
  const json::Value* op = json::Find(*parsed, "op");
  const json::Value* callArgs = json::Find(*parsed, "args");
  // Without a usable id there is nothing to reply to, so malformed messages are dropped silently.
  // Missing args are allowed and become an empty array below.
  if (!id || !id->is_number_integer() || !kind || !kind->is_string() || !op || !op->is_string())
    return S_OK;
  int64_t n = id->get<int64_t>();
  json::Value argv = callArgs ? *callArgs : json::Value::array();
  if (kind->get<std::string>() == "runtime") {
    runtimeAction(op->get<std::string>(), argv, n);
    return S_OK;
  }
  // An operation runs on its own thread so that a long one holds up nothing.
  runInBackground([this, n, name = op->get<std::string>(), argv = std::move(argv)] {
    Result<std::string> r = bridge_.Call(name, argv);
    // The view may only be used on the UI thread, so the result travels back through the queue;
    // after the window has closed, the reply is simply dropped.
    post([this, n, r = std::move(r)] { reply(n, r); });
  });
  return S_OK;
}

void Host::runtimeAction(const std::string& op, const json::Value& args, int64_t id) {
  // Set only when args is an array of exactly one string. "openURL" with [5] therefore matches no
  // branch and is answered as an unknown action.
  auto text = [&]() -> std::optional<std::string> {
    if (args.is_array() && args.size() == 1 && args[0].is_string())
      return args[0].get<std::string>();
    return std::nullopt;
  }();
  // Holds JSON text, not a plain string: reply inserts "null" or "true" into the message unquoted.
  Result<std::string> r = std::string("null");
  if (op == "minimise") {
    ShowWindow(hwnd_, SW_MINIMIZE);
  } else if (op == "quit") {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  } else if (op == "drag") {
    beginDrag();
  } else if (op == "openURL" && text) {
    OpenURL(*text);
  } else if (op == "clipboard" && text) {
    copyToClipboard(*text);
    r = std::string("true");
  } else {
    r = Errorf("runtime: unknown action %q", op);
  }
  reply(id, r);
}

void Host::reply(int64_t id, const Result<std::string>& result) {
  std::string head = Sprintf("{\"id\":%d,", id);
  // For id 7 this gives {"id":7,"result":null} or {"id":7,"error":"..."}. A result must already be
  // JSON, while an error message is encoded here.
  postToPage(result ? head + "\"result\":" + *result + "}"
                    : head + "\"error\":" + json::Encode(result.error().message()) + "}");
}

void Host::postToPage(const std::string& json) {
  if (view_) view_->PostWebMessageAsJson(Wide(json).c_str());
}

// The page asked on mouse-down: the window moves as if its title bar were
// held. Posted, not sent: the move loop must not run inside the runtime's
// callback.
void Host::beginDrag() {
  if (IsZoomed(hwnd_)) return;
  POINT p;
  GetCursorPos(&p);
  // The button press may have captured the mouse; the capture has to be given up before the
  // system's move loop can follow the pointer.
  ReleaseCapture();
  // Coordinates are negative on a monitor left of or above the main one; the casts keep the low 16
  // bits, which the receiver reads back as signed.
  PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION,
               MAKELPARAM(static_cast<short>(p.x), static_cast<short>(p.y)));
}

void Host::copyToClipboard(const std::string& text) {
  std::wstring w = Wide(text);
  if (!OpenClipboard(hwnd_)) return;
  EmptyClipboard();
  // CF_UNICODETEXT needs the terminating zero, so "abc" takes (3 + 1) * 2 = 8 bytes.
  size_t bytes = (w.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::memcpy(GlobalLock(mem), w.c_str(), bytes);
    GlobalUnlock(mem);
    // Once SetClipboardData succeeds the system owns the memory; it is freed here only when the
    // call fails.
    if (!SetClipboardData(CF_UNICODETEXT, mem)) GlobalFree(mem);
  }
  CloseClipboard();
}

// ---- the run ----

Error Host::Run() {
  // Must come first: onUI compares against it to decide between calling directly and queueing.
  uiThread_ = GetCurrentThreadId();
  if (Error err = createWindow()) return err;
  diag(Sprintf("webview2: runtime %s (%s) from %q", runtime_.version, runtime_.source,
               Narrow(runtime_.dll)));
  // Shown only once the app has it: whoever finds the window visible (a
  // second start, the player) can use it at once.
  app_.startup(shared_from_this());
  ShowWindow(hwnd_, SW_SHOWNORMAL);
  UpdateWindow(hwnd_);
  // Runs what startup queued before the slower work of loading the runtime begins.
  runQueued();
  if (Error err = startRuntime()) {
    failed_ = err;
    diag(err.message());
    hooks_.messageBox(
        "Hollowmarch could not start the Microsoft WebView2 runtime (" + err.message() + ").",
        MB_OK | MB_ICONERROR);
    // Posts the quit message by way of WM_DESTROY, so the loop below ends and the normal shutdown
    // still follows.
    DestroyWindow(hwnd_);
  }
  MSG msg;
  // Stops at WM_QUIT, which gives 0, and also at an error, which gives -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  runQueued();  // answers "no window" to pickers still waiting
  app_.shutdown();
  // Operations still running reach the app; let them end first.
  std::unique_lock lk(mu_);
  // The wait is capped at ten seconds so that a stuck operation cannot keep the process from
  // ending. It releases mu_ while waiting, which the finishing work needs to lower inFlight_.
  idle_.wait_for(lk, std::chrono::seconds(10), [&] { return inFlight_ == 0; });
  return failed_;
}

}  // namespace hm::shell::webview2
