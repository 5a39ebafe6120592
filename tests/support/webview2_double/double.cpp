// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the
// Windows window tests: it exports the runtime's entry point and answers the
// interfaces the host uses, like the runtime, asynchronously through the
// host's message loop. It renders nothing. It records every call to the file
// named by HM_WEBVIEW2_DOUBLE_LOG, one line each, and once the page has been
// requested it plays the steps of the file named by HM_WEBVIEW2_DOUBLE_SCRIPT:
//   request PATH       the page requests PATH (an app-origin path or a URL)
//   navigate URL       the page navigates to URL
//   newwindow URL      the page opens URL in a new window
//   message JSON       the page posts JSON (from the app origin)
//   message-from URL JSON   the same from another document
//   await TEXT         waits until the host posted a message containing TEXT
//   close              asks the host window to close (WM_CLOSE)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/webview2/api.h"

namespace {

using namespace hm::shell::webview2;

// ---- the record ----

DWORD uiThread = 0;
// Created once by the exported entry point and kept from then on. It belongs to the thread that
// made it, so its messages, the queued callbacks and the script timer run only while that thread
// pumps its message loop.
HWND tasks = nullptr;  // a message-only window of the UI thread
// Callbacks waiting to run, in order: later appends one and posts one WM_APP, and taskProc takes
// one per message. No lock guards it, so later has to be called on the UI thread.
std::deque<std::function<void()>> queue;
// PostWebMessageAsJson appends here and nothing removes entries, so an await step is also
// satisfied by a message that arrived before the step began.
std::vector<std::string> posted;  // messages the host posted to the page

// Converts to UTF-8. The length -1 makes the first call count the terminator, so L"abc" gives n =
// 4 and a string of 3, and the second call writes the zero onto the string's own terminator. A
// null pointer becomes the text "(null)", so optional arguments can be logged as they come.
std::string narrow(const wchar_t* s) {
  if (s == nullptr) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The reverse of narrow, with the same count that includes the terminator. The input is read
// through c_str(), so the conversion ends at the first zero byte.
std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  return out;
}

// Strings handed out through COM are freed by the receiver with CoTaskMemFree, so they must come
// from CoTaskMemAlloc. The extra element carries the terminator: "ab" takes 3 wide characters.
wchar_t* taskString(const std::string& s) {
  std::wstring w = wide(s);
  auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  std::copy(w.c_str(), w.c_str() + w.size() + 1, out);
  return out;
}

// Appends one line to the log. The file is opened and closed for each call, so that lines already
// written survive if the process ends abruptly.
void record(const std::string& line) {
  // The variable is looked up once, at the first call, so later changes to it have no effect. When
  // the buffer is too small the API returns the needed size, which is not below sizeof buf; the
  // path then stays empty and nothing is logged, just as when the variable is unset.
  static const std::string path = [] {
    char buf[1024];
    DWORD n = GetEnvironmentVariableA("HM_WEBVIEW2_DOUBLE_LOG", buf, sizeof buf);
    return std::string(buf, n < sizeof buf ? n : 0);
  }();
  std::string out = line;
  // Calls from the host belong on the thread that created the environment. One from another thread
  // is still logged, but marked, so that a test can spot it.
  if (uiThread != 0 && GetCurrentThreadId() != uiThread) out = "off-thread " + out;
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fprintf(f, "%s\n", out.c_str());
    std::fclose(f);
  }
}

// Runs fn later on the UI thread, as the runtime's callbacks arrive.
void later(std::function<void()> fn) {
  // The function must be in the queue before its message is posted, because taskProc ignores a
  // WM_APP that finds the queue empty.
  queue.push_back(std::move(fn));
  PostMessageW(tasks, WM_APP, 0, 0);
}

LRESULT CALLBACK taskProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_APP && !queue.empty()) {
    // The entry leaves the queue before it runs, since it may call later again or pump messages
    // and so re-enter this procedure, which must then find the next entry and not this one.
    auto fn = std::move(queue.front());
    queue.pop_front();
    fn();
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- COM plumbing ----

template <class I>
class Object : public I {
 public:
  explicit Object(std::vector<IID> iids) : iids_(std::move(iids)) {}
  virtual ~Object() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown)) return give(out);
    for (const IID& iid : iids_)
      if (IsEqualIID(riid, iid)) return give(out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The count is copied into n because refs_ no longer exists after the delete. The virtual
  // destructor lets derived classes drop what they hold.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 private:
  // A successful query hands out a new reference, which the caller has to release.
  HRESULT give(void** out) {
    *out = static_cast<I*>(this);
    AddRef();
    return S_OK;
  }
  // Starts at one: whoever calls new owns that first reference and must release it or keep it as a
  // member.
  std::atomic<ULONG> refs_{1};
  std::vector<IID> iids_;
};

#define NOTIMPL(...)                               \
  HRESULT STDMETHODCALLTYPE __VA_ARGS__ override { \
    return E_NOTIMPL;                              \
  }

// ---- requests and events the double raises ----

class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::string uri)
      : Object({IID_ICoreWebView2WebResourceRequest}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = taskString(uri_);
    return S_OK;
  }

 private:
  std::string uri_;
};

// Plain storage for what the host answered. WebView::request reads the fields directly after the
// handler returns and logs the status, the body size and two of the headers.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  Response(int status, std::string headers, std::string body)
      : Object({IID_ICoreWebView2WebResourceResponse}),
        status(status),
        headers(std::move(headers)),
        body(std::move(body)) {}
  int status;
  std::string headers, body;
};

class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  explicit ResourceArgs(std::string uri)
      : Object({IID_ICoreWebView2WebResourceRequestedEventArgs}), uri_(std::move(uri)) {}
  // Drops the reference that put_Response took, if a response was set.
  ~ResourceArgs() override {
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    *out = new Request(uri_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    *out = response;
    if (response) response->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* r) override {
    // The new response gains its reference before the old one loses its own, so setting the same
    // object twice cannot destroy it in between. Null is accepted and clears the response.
    if (r) r->AddRef();
    if (response) response->Release();
    // The cast holds only for objects made by Environment::CreateWebResourceResponse; a host's own
    // implementation of the interface must not be passed here.
    response = static_cast<Response*>(r);
    return S_OK;
  }
  // An owned reference, null until the handler answers. The raising code looks at it right after
  // Invoke, so an answer has to be set before the handler returns.
  Response* response = nullptr;

 private:
  std::string uri_;
};

class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri)
      : Object({IID_ICoreWebView2NavigationStartingEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = taskString(uri_);
    return S_OK;
  }
  NOTIMPL(get_IsUserInitiated(BOOL*))
  NOTIMPL(get_IsRedirected(BOOL*))
  NOTIMPL(get_RequestHeaders(void**))
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* c) override {
    *c = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override {
    cancel = c;
    return S_OK;
  }
  // The handler's verdict, read by WebView::navigate once Invoke is back. A handler that does not
  // touch it lets the navigation proceed.
  BOOL cancel = FALSE;

 private:
  std::string uri_;
};

class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri)
      : Object({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    *uri = taskString(uri_);
    return S_OK;
  }
  NOTIMPL(put_NewWindow(ICoreWebView2*))
  NOTIMPL(get_NewWindow(ICoreWebView2**))
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override {
    handled = h;
    return S_OK;
  }
  // Only logged by WebView::newWindow; no window is opened whichever value the host sets.
  BOOL handled = FALSE;

 private:
  std::string uri_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json)
      : Object({IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* s) override {
    *s = taskString(source_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* s) override {
    *s = taskString(json_);
    return S_OK;
  }

 private:
  std::string source_, json_;
};

// ---- settings, web view, controller, environment ----

class Settings final : public Object<ICoreWebView2Settings9> {
 public:
  Settings()
      : Object(
            {IID_ICoreWebView2Settings, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings9}) {}
#define SETTING(Name)                                            \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {       \
    *v = values_[#Name];                                         \
    return S_OK;                                                 \
  }                                                              \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {        \
    values_[#Name] = v;                                          \
    record(std::string("setting " #Name " ") + (v ? "1" : "0")); \
    return S_OK;                                                 \
  }
  SETTING(IsScriptEnabled)
  SETTING(IsWebMessageEnabled)
  SETTING(AreDefaultScriptDialogsEnabled)
  SETTING(IsStatusBarEnabled)
  SETTING(AreDevToolsEnabled)
  SETTING(AreDefaultContextMenusEnabled)
  SETTING(AreHostObjectsAllowed)
  SETTING(IsZoomControlEnabled)
  SETTING(IsBuiltInErrorPageEnabled)
  SETTING(AreBrowserAcceleratorKeysEnabled)
  SETTING(IsPasswordAutosaveEnabled)
  SETTING(IsGeneralAutofillEnabled)
  SETTING(IsPinchZoomEnabled)
  SETTING(IsSwipeNavigationEnabled)
  SETTING(IsReputationCheckingRequired)
  SETTING(IsNonClientRegionSupportEnabled)
#undef SETTING
  NOTIMPL(get_UserAgent(LPWSTR*))
  NOTIMPL(put_UserAgent(LPCWSTR))
  NOTIMPL(get_HiddenPdfToolbarItems(int*))
  NOTIMPL(put_HiddenPdfToolbarItems(int))

 private:
  std::map<std::string, BOOL> values_;
};

class Environment;

class WebView final : public Object<ICoreWebView2> {
 public:
  WebView(Environment* env, HWND parent);
  ~WebView() override;

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    settings_->AddRef();
    *out = settings_;
    return S_OK;
  }
  NOTIMPL(get_Source(LPWSTR*))
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
  NOTIMPL(NavigateToString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(navigation_, h, t, "NavigationStarting");
  }
  NOTIMPL(remove_NavigationStarting(EventRegistrationToken))
  NOTIMPL(add_ContentLoading(void*, EventRegistrationToken*))
  NOTIMPL(remove_ContentLoading(EventRegistrationToken))
  NOTIMPL(add_SourceChanged(void*, EventRegistrationToken*))
  NOTIMPL(remove_SourceChanged(EventRegistrationToken))
  NOTIMPL(add_HistoryChanged(void*, EventRegistrationToken*))
  NOTIMPL(remove_HistoryChanged(EventRegistrationToken))
  NOTIMPL(add_NavigationCompleted(void*, EventRegistrationToken*))
  NOTIMPL(remove_NavigationCompleted(EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* h, EventRegistrationToken* t) override {
    return keep(frameNavigation_, h, t, "FrameNavigationStarting");
  }
  NOTIMPL(remove_FrameNavigationStarting(EventRegistrationToken))
  NOTIMPL(add_FrameNavigationCompleted(void*, EventRegistrationToken*))
  NOTIMPL(remove_FrameNavigationCompleted(EventRegistrationToken))
  NOTIMPL(add_ScriptDialogOpening(void*, EventRegistrationToken*))
  NOTIMPL(remove_ScriptDialogOpening(EventRegistrationToken))
  NOTIMPL(add_PermissionRequested(void*, EventRegistrationToken*))
  NOTIMPL(remove_PermissionRequested(EventRegistrationToken))
  NOTIMPL(add_ProcessFailed(void*, EventRegistrationToken*))
  NOTIMPL(remove_ProcessFailed(EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) override {
    std::string script = narrow(js);
    record("script bytes=" + std::to_string(script.size()) +
           " webmessages=" + (script.find("chrome.webview") != std::string::npos ? "1" : "0") +
           " status=" + (script.find("\"Status\"") != std::string::npos ? "1" : "0"));
    if (h) {
      h->AddRef();
      later([h] {
        h->Invoke(S_OK, L"script-1");
        h->Release();
      });
    }
    return S_OK;
  }
  NOTIMPL(RemoveScriptToExecuteOnDocumentCreated(LPCWSTR))
  NOTIMPL(ExecuteScript(LPCWSTR, void*))
  NOTIMPL(CapturePreview(int, IStream*, void*))
  NOTIMPL(Reload())
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    std::string text = narrow(json);
    record("posted " + text);
    posted.push_back(text);
    return S_OK;
  }
  NOTIMPL(PostWebMessageAsString(LPCWSTR))
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(message_, h, t, "WebMessageReceived");
  }
  NOTIMPL(remove_WebMessageReceived(EventRegistrationToken))
  NOTIMPL(CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, void*))
  NOTIMPL(get_BrowserProcessId(UINT32*))
  NOTIMPL(get_CanGoBack(BOOL*))
  NOTIMPL(get_CanGoForward(BOOL*))
  NOTIMPL(GoBack())
  NOTIMPL(GoForward())
  NOTIMPL(GetDevToolsProtocolEventReceiver(LPCWSTR, void**))
  NOTIMPL(Stop())
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return keep(newWindow_, h, t, "NewWindowRequested");
  }
  NOTIMPL(remove_NewWindowRequested(EventRegistrationToken))
  NOTIMPL(add_DocumentTitleChanged(void*, EventRegistrationToken*))
  NOTIMPL(remove_DocumentTitleChanged(EventRegistrationToken))
  NOTIMPL(get_DocumentTitle(LPWSTR*))
  NOTIMPL(AddHostObjectToScript(LPCWSTR, VARIANT*))
  NOTIMPL(RemoveHostObjectFromScript(LPCWSTR))
  NOTIMPL(OpenDevToolsWindow())
  NOTIMPL(add_ContainsFullScreenElementChanged(void*, EventRegistrationToken*))
  NOTIMPL(remove_ContainsFullScreenElementChanged(EventRegistrationToken))
  NOTIMPL(get_ContainsFullScreenElement(BOOL*))
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return keep(resource_, h, t, "WebResourceRequested");
  }
  NOTIMPL(remove_WebResourceRequested(EventRegistrationToken))
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    record("filter " + narrow(uri) + " context=" + std::to_string(context));
    return S_OK;
  }

  // Drops every handler, as Close does.
  void releaseHandlers();
  void showPanel(const RECT& r);

 private:
  template <class H>
  HRESULT keep(H*& slot, H* h, EventRegistrationToken* token, const char* name) {
    // Stores a handler for an event, one per slot, so a second registration replaces the first.
    // The new handler is referenced before the old one is released, which keeps re-registering the
    // same object valid. The token can be a constant because the remove methods are stubs and
    // nothing looks it up.
    record(std::string("handler ") + name);
    h->AddRef();
    if (slot) slot->Release();
    slot = h;
    token->value = 1;
    return S_OK;
  }
  void request(const std::string& uri);
  bool navigate(const std::string& uri);
  void newWindow(const std::string& uri);
  void message(const std::string& source, const std::string& json);
  void play();
  void step();

  Environment* env_;
  HWND parent_;
  HWND panel_ = nullptr;
  Settings* settings_ = new Settings;
  // Scheme and host of the last URI the host passed to Navigate. Script steps put it before paths
  // that start with a slash, and it forms the source of a plain message step.
  std::string origin_;
  std::deque<std::string> steps_;
  // While this is not empty, step only searches for the text and runs no further steps.
  std::string awaiting_;
  // Timer ticks spent on the current await step, which sets it back to zero.
  int waited_ = 0;
  ICoreWebView2NavigationStartingEventHandler* navigation_ = nullptr;
  ICoreWebView2NavigationStartingEventHandler* frameNavigation_ = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* newWindow_ = nullptr;
  ICoreWebView2WebResourceRequestedEventHandler* resource_ = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message_ = nullptr;
};

class Controller final : public Object<ICoreWebView2Controller2> {
 public:
  Controller(Environment* env, HWND parent)
      : Object({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2}),
        view_(new WebView(env, parent)) {}
  // Gives up the first reference to the view. The view can outlive the controller, because the
  // host, a queued callback or the script timer may still hold one.
  ~Controller() override { view_->Release(); }

  NOTIMPL(get_IsVisible(BOOL*))
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    record(std::string("visible ") + (v ? "1" : "0"));
    return S_OK;
  }
  NOTIMPL(get_Bounds(RECT*))
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    record("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    // The panel follows each change of bounds, and the first call creates it.
    view_->showPanel(r);
    return S_OK;
  }
  NOTIMPL(get_ZoomFactor(double*))
  NOTIMPL(put_ZoomFactor(double))
  NOTIMPL(add_ZoomFactorChanged(void*, EventRegistrationToken*))
  NOTIMPL(remove_ZoomFactorChanged(EventRegistrationToken))
  NOTIMPL(SetBoundsAndZoomFactor(RECT, double))
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return S_OK; }
  NOTIMPL(add_MoveFocusRequested(void*, EventRegistrationToken*))
  NOTIMPL(remove_MoveFocusRequested(EventRegistrationToken))
  NOTIMPL(add_GotFocus(void*, EventRegistrationToken*))
  NOTIMPL(remove_GotFocus(EventRegistrationToken))
  NOTIMPL(add_LostFocus(void*, EventRegistrationToken*))
  NOTIMPL(remove_LostFocus(EventRegistrationToken))
  NOTIMPL(add_AcceleratorKeyPressed(void*, EventRegistrationToken*))
  NOTIMPL(remove_AcceleratorKeyPressed(EventRegistrationToken))
  NOTIMPL(get_ParentWindow(HWND*))
  NOTIMPL(put_ParentWindow(HWND))
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    record("close");
    // With the slots empty, later script steps raise no events, though the script itself keeps
    // running to its end.
    view_->releaseHandlers();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  NOTIMPL(get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*))
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    char buf[32];
    // The A component comes first, then R, G and B, two hex digits each: 255 in all four gives
    // "#ffffffff".
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.A, c.R, c.G, c.B);
    record(std::string("background ") + buf);
    return S_OK;
  }

 private:
  WebView* view_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment() : Object({IID_ICoreWebView2Environment}) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) override {
    wchar_t cls[64] = L"";
    GetClassNameW(parent, cls, 64);
    record("create-controller parent=" + narrow(cls));
    AddRef();
    h->AddRef();
    later([this, parent, h] {
      auto* c = new Controller(this, parent);
      h->Invoke(S_OK, c);
      c->Release();
      h->Release();
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    std::string body;
    if (content) {
      char buf[4096];
      ULONG n = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &n)) && n > 0) body.append(buf, n);
    }
    *out = new Response(status, narrow(headers), std::move(body));
    return S_OK;
  }
};

WebView::WebView(Environment* env, HWND parent)
    : Object({IID_ICoreWebView2}), env_(env), parent_(parent) {
  env_->AddRef();
}

WebView::~WebView() {
  releaseHandlers();
  settings_->Release();
  env_->Release();
}

void WebView::releaseHandlers() {
  for (IUnknown** h :
       {reinterpret_cast<IUnknown**>(&navigation_), reinterpret_cast<IUnknown**>(&frameNavigation_),
        reinterpret_cast<IUnknown**>(&newWindow_), reinterpret_cast<IUnknown**>(&resource_),
        reinterpret_cast<IUnknown**>(&message_)}) {
    if (*h) (*h)->Release();
    *h = nullptr;
  }
}

// A plain panel where the page would be, so that a screenshot shows the
// bounds the host gave.
void WebView::showPanel(const RECT& r) {
  // Created with no size and then placed by MoveWindow, so that the first and later calls share
  // one path. As a child window it is destroyed along with the parent.
  if (panel_ == nullptr) {
    panel_ = CreateWindowExW(0, L"STATIC", L"WebView2 test double: the page would be here",
                             WS_CHILD | WS_VISIBLE | SS_CENTER | SS_CENTERIMAGE, 0, 0, 0, 0,
                             parent_, nullptr, nullptr, nullptr);
  }
  // Leaves a margin of 16 on every side: bounds of 800x600 at 0,0 give a panel of 768x568 at
  // 16,16.
  MoveWindow(panel_, r.left + 16, r.top + 16, r.right - r.left - 32, r.bottom - r.top - 32, TRUE);
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  std::string u = narrow(uri);
  record("navigate " + u);
  size_t scheme = u.find("://");
  origin_ = u.substr(0, u.find('/', scheme == std::string::npos ? 0 : scheme + 3));
  AddRef();
  // Navigate returns before any event is raised. Then the navigation event comes first, the page
  // is requested only if the host did not cancel, and the script starts in either case. The extra
  // reference keeps the view alive until this has run.
  later([this, u] {
    if (navigate(u)) request(u);
    play();
    Release();
  });
  return S_OK;
}

// Raises the navigation event and tells whether the host let it pass; without a handler it does.
// The args are released only after cancel has been read.
bool WebView::navigate(const std::string& uri) {
  if (!navigation_) return true;
  auto* args = new NavigationArgs(uri);
  navigation_->Invoke(this, args);
  bool go = !args->cancel;
  record("navigation " + uri + " cancel=" + (go ? "0" : "1"));
  args->Release();
  return go;
}

// Returns the value of a header from a block of "Name: value" lines, or an empty string if it is
// not there. The name is matched with its exact case. In "Content-Type: text/html\r\n" the value
// starts at 12 + 2 = 14 and ends before the line break at 23.
std::string header(const std::string& headers, const std::string& name) {
  size_t at = headers.find(name + ": ");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  size_t end = headers.find_first_of("\r\n", at);
  return headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void WebView::request(const std::string& uri) {
  if (!resource_) return;
  auto* args = new ResourceArgs(uri);
  resource_->Invoke(this, args);
  // The event is treated as synchronous: a response that is not set by now is logged as
  // unanswered.
  if (Response* r = args->response) {
    record("resource " + uri + " status=" + std::to_string(r->status) + " bytes=" +
           std::to_string(r->body.size()) + " type=" + header(r->headers, "Content-Type") +
           " csp=" + header(r->headers, "Content-Security-Policy"));
  } else {
    record("resource " + uri + " unanswered");
  }
  args->Release();
}

void WebView::newWindow(const std::string& uri) {
  if (!newWindow_) return;
  auto* args = new NewWindowArgs(uri);
  newWindow_->Invoke(this, args);
  record("newwindow " + uri + " handled=" + (args->handled ? "1" : "0"));
  args->Release();
}

// Logs nothing itself; a test sees the effect through what the host posts back or does next.
void WebView::message(const std::string& source, const std::string& json) {
  if (!message_) return;
  auto* args = new MessageArgs(source, json);
  message_->Invoke(this, args);
  args->Release();
}

// Reads the script file and plays it one step per tick of the message loop.
void WebView::play() {
  char path[1024];
  DWORD n = GetEnvironmentVariableA("HM_WEBVIEW2_DOUBLE_SCRIPT", path, sizeof path);
  if (n == 0 || n >= sizeof path) return;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.back() == '\r')
      line.pop_back(), steps_.push_back(line);
    else if (!line.empty())
      steps_.push_back(line);
  AddRef();
  SetTimer(tasks, reinterpret_cast<UINT_PTR>(this), 20,
           [](HWND, UINT, UINT_PTR id, DWORD) { reinterpret_cast<WebView*>(id)->step(); });
}

void WebView::step() {
  if (!awaiting_.empty()) {
    for (const auto& p : posted)
      if (p.find(awaiting_) != std::string::npos) awaiting_.clear();
    if (awaiting_.empty()) {
      record("awaited");
    } else if (++waited_ > 750) {  // 15 s
      record("timeout " + awaiting_);
      awaiting_.clear();
    }
    return;
  }
  if (steps_.empty()) {
    KillTimer(tasks, reinterpret_cast<UINT_PTR>(this));
    Release();
    return;
  }
  std::string line = steps_.front();
  steps_.pop_front();
  std::string verb = line.substr(0, line.find(' '));
  std::string rest = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
  auto absolute = [&](const std::string& p) { return p.rfind('/', 0) == 0 ? origin_ + p : p; };
  if (verb == "request") {
    request(absolute(rest));
  } else if (verb == "navigate") {
    navigate(absolute(rest));
  } else if (verb == "newwindow") {
    newWindow(rest);
  } else if (verb == "message") {
    message(origin_ + "/index.html", rest);
  } else if (verb == "message-from") {
    message(rest.substr(0, rest.find(' ')), rest.substr(rest.find(' ') + 1));
  } else if (verb == "await") {
    awaiting_ = rest;
    waited_ = 0;
  } else if (verb == "resize") {
    // "resize N W H": N window sizes in one go, the last W x H, as a drag
    // sends them.
    int n = 0, w = 0, h = 0;
    std::sscanf(rest.c_str(), "%d %d %d", &n, &w, &h);
    for (int i = n - 1; i >= 0; --i)
      SetWindowPos(GetAncestor(parent_, GA_ROOT), nullptr, 0, 0, w - i, h - i,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    record("resized");
  } else if (verb == "close") {
    record("closing");
    PostMessageW(GetAncestor(parent_, GA_ROOT), WM_CLOSE, 0, 0);
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool checkRunningInstance, RuntimeType runtimeType, PCWSTR userDataFolder,
        IUnknown* options, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  uiThread = GetCurrentThreadId();
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  bool sta = SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
             (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
  record(std::string("create-environment sta=") + (sta ? "1" : "0") +
         " check=" + (checkRunningInstance ? "1" : "0") +
         " type=" + std::to_string(static_cast<int>(runtimeType)) +
         " userdata=" + narrow(userDataFolder) + " options=" + (options ? "1" : "0"));
  if (handler == nullptr) return E_POINTER;
  // The class belongs to this copy of the DLL: a process loading another copy
  // (from another runtime folder) gets a class of its own, with its own queue.
  WNDCLASSW wc{};
  wc.lpfnWndProc = taskProc;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&taskProc), &wc.hInstance);
  wc.lpszClassName = L"HmWebView2DoubleTasks";
  RegisterClassW(&wc);
  if (tasks == nullptr)
    tasks = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
  handler->AddRef();
  later([handler] {
    auto* env = new Environment;
    handler->Invoke(S_OK, env);
    env->Release();
    handler->Release();
  });
  return S_OK;
}
