// The window and its web view on one UI thread. Every app::Window operation
// may come from any thread: it is queued and the UI thread is woken with a
// posted message; the pickers wait for their answer.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/bridge.h"
#include "app/shell.h"
#include "shell/webview2.h"
#include "shell/webview2/api.h"
#include "shell/webview2/com.h"
#include "shell/webview2/runtime.h"

namespace hm::shell::webview2 {

// The window class: the second instance finds the first's window by it.
inline constexpr const wchar_t* kWindowClass = L"HollowmarchLauncherWindow";
// WM_COPYDATA tag of the second instance's arguments.
inline constexpr ULONG_PTR kHandOverTag = 0x484D4C31;  // "HML1"
// The page's origin; requests to it are answered from the embedded files.
inline constexpr const char* kOrigin = "https://launcher.hollowmarch.invalid";

class Host final : public app::Window, public std::enable_shared_from_this<Host> {
 public:
  Host(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options,
       WebView2Hooks hooks, Runtime runtime);
  ~Host() override;

  // Creates the window, runs startup, starts the runtime, and runs the
  // message loop until the window is gone. Then shutdown.
  Error Run();

  Result<std::string> ChooseDirectory(const std::string& title,
                                      const std::string& defaultDir) override;
  Result<std::string> ChooseFile(const std::string& title, const std::string& defaultDir,
                                 const std::string& filterName,
                                 const std::string& filterPattern) override;
  void Emit(const std::string& name, const std::string& payloadJSON) override;
  void Minimise() override;
  void OpenURL(const std::string& url) override;
  void Quit() override;
  void Show() override;

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  Error createWindow();
  void placeWindow();

  // A runtime handler calling fn(host, args...) while this host lives: the
  // runtime may call one after the window and its host have gone.
  template <class I, class F>
  ComPtr<I> handler(const IID& iid, F fn);
  // An event handler calling member(args) while this host lives.
  template <class I, class Args>
  ComPtr<I> event(const IID& iid, HRESULT (Host::*member)(Args*));

  // Runtime start-up, one asynchronous step after the other.
  Error startRuntime();
  HRESULT onEnvironment(HRESULT result, ICoreWebView2Environment* env);
  HRESULT onController(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void failRuntime(const std::string& what, HRESULT hr);

  // Page traffic, on the UI thread.
  HRESULT onResource(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT onNavigation(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT onNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT onMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void runtimeAction(const std::string& op, const json::Value& args, int64_t id);
  void postToPage(const std::string& json);
  void reply(int64_t id, const Result<std::string>& result);
  void beginDrag();
  void copyToClipboard(const std::string& text);
  void resizeView();

  // Queues fn for the UI thread; false once the window is gone.
  bool post(std::function<void()> fn);
  void runQueued();
  // Runs fn on the UI thread and waits for its answer.
  Result<std::string> onUI(std::function<Result<std::string>()> fn);
  // Runs fn on another thread; Run waits for such work before it returns.
  void runInBackground(std::function<void()> fn);
  void diag(const std::string& line);

  app::ShellHooks& app_;
  const app::Bridge& bridge_;
  WindowOptions options_;
  WebView2Hooks hooks_;
  Runtime runtime_;
  std::string runtimeScript_;
  Error failed_;

  HWND hwnd_ = nullptr;
  DWORD uiThread_ = 0;
  ComPtr<ICoreWebView2Environment> env_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;

  std::mutex mu_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  bool closed_ = false;
  int inFlight_ = 0;  // bridge calls still running on other threads
};

// The native pickers (IFileOpenDialog), modal to owner; run on the UI thread.
Result<std::string> PickFolder(HWND owner, const std::string& title, const std::string& folder,
                               const std::function<void(const std::string&)>& diag);
Result<std::string> PickFile(HWND owner, const std::string& title, const std::string& folder,
                             const std::string& filterName, const std::string& filterPattern,
                             const std::function<void(const std::string&)>& diag);

// The page's Content-Security-Policy as its index.html states it; empty if none.
std::string PageCSP(std::string_view index);

}  // namespace hm::shell::webview2
