#include "shell/webview2.h"

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <thread>

#include "base/json_writer.h"
#include "base/strings.h"
#include "platform/windows/wide.h"
#include "shell/serve.h"
#include "shell/webview2/browser.h"
#include "shell/webview2/host.h"
#include "shell/webview2/runtime.h"

namespace hm::shell {
namespace {

using namespace std::chrono_literals;
using platform::Wide;
using namespace webview2;

int showMessageBox(const std::string& text, unsigned flags) {
  return MessageBoxW(nullptr, Wide(text).c_str(), Wide(kMessageCaption).c_str(),
                     flags | MB_SETFOREGROUND);
}

void openInBrowser(const std::string& url) {
  ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

WebView2Hooks withDefaults(WebView2Hooks o) {
  if (!o.messageBox) o.messageBox = showMessageBox;
  if (!o.openExternal) o.openExternal = openInBrowser;
  return o;
}

// The user's SID as text, so that the lock is one per user even across
// sessions; empty when it cannot be read.
std::wstring userSID() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::wstring out;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

// No runtime, or one too old: say so, offer the installer, and offer to go on
// in the default browser through the loopback bridge.
Error runWithoutRuntime(app::ShellHooks& app, const app::Bridge& bridge,
                        const WindowOptions& options, const WebView2Hooks& hooks,
                        const Error& why) {
  if (options.diagnostics) options.diagnostics(why.message());
  const char* text = Is(why, ErrRuntimeTooOld) ? kRuntimeUpdateRequired : kRuntimeInstallRequired;
  if (hooks.messageBox(text, MB_OKCANCEL | MB_ICONWARNING) == IDOK)
    hooks.openExternal(kRuntimeBootstrapperURL);
  if (hooks.messageBox(kRuntimeContinueInBrowser, MB_YESNO | MB_ICONQUESTION) != IDYES) {
    hooks.messageBox(kRuntimeNotInstalled, MB_OK | MB_ICONERROR);
    return NewError(kRuntimeNotInstalled);
  }
  return RunInBrowser(app, bridge, options, hooks);
}

}  // namespace

Result<std::unique_ptr<WebView2Shell>> WebView2Shell::Create(const std::string& appID) {
  return std::unique_ptr<WebView2Shell>(new WebView2Shell(appID));
}

WebView2Shell::~WebView2Shell() {
  if (mutex_) CloseHandle(mutex_);
}

bool WebView2Shell::HandOverToRunning(const std::vector<std::string>& args) {
  std::wstring name = L"Local\\" + Wide(appID_) + L"." + userSID();
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // The first launcher may still be opening its window; it shows it once it
  // can take the hand-over.
  // One whose page is in the browser has a message-only window instead.
  HWND first = nullptr;
  for (int i = 0; i < 100 && first == nullptr; ++i) {
    first = FindWindowW(kWindowClass, nullptr);
    if (first != nullptr && !IsWindowVisible(first)) first = nullptr;
    if (first == nullptr)
      first = FindWindowExW(HWND_MESSAGE, nullptr, kBrowserWindowClass, nullptr);
    if (first == nullptr) std::this_thread::sleep_for(50ms);
  }
  if (first == nullptr) return true;
  DWORD pid = 0;
  GetWindowThreadProcessId(first, &pid);
  AllowSetForegroundWindow(pid);
  std::string payload = json::Encode(args);
  COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(payload.size()), payload.data()};
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                      5000, &answer);
  return true;
}

Result<std::unique_ptr<Desktop>> WindowDesktop(const std::string& appID) {
  auto created = WebView2Shell::Create(appID);
  if (!created) return created.error();
  return std::unique_ptr<Desktop>(std::move(*created));
}

Error WebView2Shell::Run(app::ShellHooks& app, const app::Bridge& bridge,
                         const WindowOptions& options, WebView2Hooks hooks) {
  hooks = withDefaults(std::move(hooks));
  // Declared in the manifest too; this covers a process without one.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Errorf("webview2: starting COM: error %s", HResultText(com));
  Error err;
  if (auto runtime = FindRuntime()) {
    auto host = std::make_shared<Host>(app, bridge, options, hooks, std::move(*runtime));
    err = host->Run();
  } else {
    err = runWithoutRuntime(app, bridge, options, hooks, runtime.error());
  }
  CoUninitialize();
  return err;
}

}  // namespace hm::shell
