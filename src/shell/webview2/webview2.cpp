/*
 * Opens the app's window on an installed WebView2 runtime, and falls back step by step when there
 * is none: Run looks for a runtime, then offers to install one, then offers the default browser.
 * HandOverToRunning deals with a second launch by passing its arguments to the process that came
 * first. The two are linked by mutex_, whose open handle marks this process as running, so the
 * shell object has to live as long as the app does. User prompts go through the hooks, which Run
 * completes with defaults before anything uses them.
 */
#include "shell/webview2.h"

#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "platform/windows/wide.h"
#include "shell/serve.h"
#include "shell/webview2/browser.h"
#include "shell/webview2/host.h"
#include "shell/webview2/installer.h"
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

// Hooks the caller set are kept and empty ones are filled, since the functions below call
// messageBox without testing it.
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
  // This call only asks for the size: it fails for want of a buffer and stores the bytes needed.
  // If size stays 0, the real read is skipped and the result is empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    LPWSTR text = nullptr;
    // User.Sid points into buf, so the conversion must happen while buf is alive. The text is
    // allocated by the system and freed with LocalFree once copied.
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return out;
}

// No runtime, or one too old: offers to install one with Microsoft's
// bootstrapper, and looks again once it has run. A failure says so in a box.
Result<Runtime> offerInstall(const WindowOptions& options, const WebView2Hooks& hooks,
                             const Error& why) {
  auto diag = [&](const std::string& line) {
    if (options.diagnostics) options.diagnostics(line);
  };
  diag(why.message());
  const char* text = Is(why, ErrRuntimeTooOld) ? kRuntimeUpdateRequired : kRuntimeInstallRequired;
  // Anything but OK hands back the original error without a failure box, and Run then moves on to
  // the browser offer.
  if (hooks.messageBox(text, MB_OKCANCEL | MB_ICONWARNING) != IDOK) return why;
  std::string url =
      options.runtimeInstallerURL.empty() ? kRuntimeBootstrapperURL : options.runtimeInstallerURL;
  Error err = InstallRuntime(Background(), url, diag);
  if (!err) {
    // A zero exit status does not prove a usable runtime, so the search is repeated. If it fails,
    // its error goes into err and shares the reporting below with a failed install.
    auto runtime = FindRuntime();
    if (runtime) {
      diag(
          Sprintf("webview2: the runtime %s is installed (%s)", runtime->version, runtime->source));
      return runtime;
    }
    err = Errorf("the runtime's installer ended, but: %w", runtime.error());
  }
  diag(Sprintf("webview2: installing the runtime: %v", err));
  std::string cause = err.message();
  // The messages start in lower case for logs; the box shows a sentence, so "downloading ..."
  // becomes "Downloading ...". The unsigned char cast matters because toupper is undefined for
  // negative values.
  if (!cause.empty())
    cause[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cause[0])));
  hooks.messageBox(std::string(kRuntimeInstallFailed) + "\n\n" + cause + ".", MB_OK | MB_ICONERROR);
  return err;
}

// Without a runtime the page may go to the default browser.
Error offerBrowser(app::ShellHooks& app, const app::Bridge& bridge, const WindowOptions& options,
                   const WebView2Hooks& hooks) {
  // Declining shows a closing notice and makes the same text the error that Run returns.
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

// Returns false when this process should carry on as the first one, also when the mutex cannot be
// created, and true when another already holds the name. The mutex is never locked: its existence
// is the signal.
bool WebView2Shell::HandOverToRunning(const std::vector<std::string>& args) {
  std::wstring name = L"Local\\" + Wide(appID_) + L"." + userSID();
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  // GetLastError must be read straight after CreateMutexW, before another call can overwrite it.
  if (mutex_ == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // The first launcher may still be opening its window; it shows it once it
  // can take the hand-over. One whose page is in the browser has a
  // message-only window instead.
  HWND first = nullptr;
  // Up to 100 tries with 50 ms pauses give the first launcher about five seconds. If no window
  // appears, the result is still true, because the mutex exists.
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
  // Windows restricts which process may come to the front, so this one passes on its permission
  // before sending the message that may need it.
  AllowSetForegroundWindow(pid);
  std::string payload = json::Encode(args);
  COPYDATASTRUCT data{kHandOverTag, static_cast<DWORD>(payload.size()), payload.data()};
  DWORD_PTR answer = 0;
  // The send blocks, so the local payload stays valid while the receiver reads it. The wait ends
  // after 5000 ms or when the receiver hangs, and the result is true regardless.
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
  // A failed start must not be matched by CoUninitialize, hence the early return; every later path
  // reaches the call at the end.
  if (FAILED(com)) return Errorf("webview2: starting COM: error %s", HResultText(com));
  Error err;
  auto runtime = FindRuntime();
  if (!runtime) runtime = offerInstall(options, hooks, runtime.error());
  if (runtime) {
    // The host is scoped to this block so that this reference to it is dropped before COM is shut
    // down.
    auto host = std::make_shared<Host>(app, bridge, options, hooks, std::move(*runtime));
    err = host->Run();
  } else {
    err = offerBrowser(app, bridge, options, hooks);
  }
  CoUninitialize();
  return err;
}

}  // namespace hm::shell
