// Without a runtime the page goes to the default browser through the loopback
// bridge. The process has no window then, so it takes a second start's
// hand-over with a message-only window of its own, and ends by itself once
// no page has been open for a while.
#include "shell/webview2/browser.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/tasks.h"
#include "platform/windows/wide.h"
#include "shell/serve.h"
#include "shell/webview2/host.h"

namespace hm::shell::webview2 {
namespace {

using platform::Wide;

constexpr UINT kShowAgain = WM_APP + 2;

// The message-only window that answers a second start, on a thread of its
// own with its message loop.
class HandOverWindow {
 public:
  explicit HandOverWindow(app::ShellHooks& app) : app_(app) {
    std::unique_lock lk(mu_);
    if (tasks_.Go([this] { loop(); })) return;
    cv_.wait(lk, [&] { return started_; });
  }
  ~HandOverWindow() {
    {
      std::lock_guard lk(mu_);
      if (hwnd_) PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    }
    tasks_.Wait();
  }
  HandOverWindow(const HandOverWindow&) = delete;
  HandOverWindow& operator=(const HandOverWindow&) = delete;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE)
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* self = reinterpret_cast<HandOverWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_COPYDATA:
        if (reinterpret_cast<const COPYDATASTRUCT*>(lp)->dwData != kHandOverTag) break;
        // The second start waits for this answer: show after it has it.
        PostMessageW(hwnd, kShowAgain, 0, 0);
        return TRUE;
      case kShowAgain:
        if (self) self->app_.onSecondInstance();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void loop() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kBrowserWindowClass;
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, kBrowserWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, this);
    {
      std::lock_guard lk(mu_);
      hwnd_ = hwnd;
      started_ = true;
    }
    cv_.notify_all();
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    std::lock_guard lk(mu_);
    hwnd_ = nullptr;
  }

  app::ShellHooks& app_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  HWND hwnd_ = nullptr;
  TaskGroup tasks_;  // last: joined before the rest goes
};

// A box that does not hold serving up: it runs on a thread of its own and is
// closed, if the player has not closed it, when serving ends.
class ModelessBox {
 public:
  ModelessBox(const WebView2Hooks& hooks, std::string text, unsigned flags) {
    Error err = tasks_.Go([this, &hooks, text = std::move(text), flags] {
      thread_ = GetCurrentThreadId();
      hooks.messageBox(text, flags);
      done_ = true;
    });
    if (err) done_ = true;
  }
  ~ModelessBox() {
    while (!done_) {
      if (DWORD t = thread_)
        EnumThreadWindows(
            t,
            [](HWND hwnd, LPARAM) {
              PostMessageW(hwnd, WM_CLOSE, 0, 0);
              return TRUE;
            },
            0);
      ::Sleep(50);
    }
    tasks_.Wait();
  }
  ModelessBox(const ModelessBox&) = delete;
  ModelessBox& operator=(const ModelessBox&) = delete;

 private:
  std::atomic<DWORD> thread_{0};
  std::atomic<bool> done_{false};
  TaskGroup tasks_;
};

// The address without its token, which is a secret and stays out of the log.
std::string withoutToken(const std::string& url) {
  return url.substr(0, url.find('#'));
}

}  // namespace

Error RunInBrowser(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options,
                   const WebView2Hooks& hooks) {
  auto diag = [&](const std::string& line) {
    if (options.diagnostics) options.diagnostics(line);
  };
  HandOverWindow handOver(app);
  std::optional<ModelessBox> box;
  ServeOptions serve;
  serve.announce = [&](const std::string& line) {
    std::string url = line.substr(line.find('=') + 1);
    diag(Sprintf("webview2: continuing in the browser at %s (the address's token is not logged)",
                 withoutToken(url)));
    hooks.openExternal(url);
    box.emplace(hooks, Sprintf(kBrowserOpened, url), MB_OK | MB_ICONINFORMATION);
  };
  serve.show = [&](const std::string& url) {
    diag("webview2: started again; opening the page in the browser");
    hooks.openExternal(url);
  };
  serve.idleQuit = hooks.idleQuit;
  serve.note = diag;
  Error err = runServe(app, bridge, serve);
  box.reset();
  return err;
}

}  // namespace hm::shell::webview2
