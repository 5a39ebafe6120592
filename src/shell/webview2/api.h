// The part of the WebView2 COM interface this host uses, declared by hand:
// mingw-w64 ships no header for it. Each interface is a struct of pure
// virtual methods in the runtime's vtable order (no virtual destructor, which
// would shift every slot); a method the host never calls but that sits before
// one it does is declared all the same, with opaque pointers for interfaces
// the host does not use. Later slots are left out. The runtime-side entry
// point is declared at the end.
#pragma once

// windows.h first: the others need its types.
#include <windows.h>

#include <eventtoken.h>
#include <objidl.h>
#include <unknwn.h>

// The vtables are aligned by hand, one slot per line with its version.
// clang-format off
namespace hm::shell::webview2 {

// The handler interfaces below take pointers to these types before their bodies appear. A pointer
// to an incomplete type is enough for that, so no other order of definitions is needed.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// Only the value that matches every kind of request is declared. An enum argument travels as a
// 32-bit integer, so leaving out the other enumerators does not change the call.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0 };

// Passed by value to put_DefaultBackgroundColor, so its layout is part of the binary interface:
// four one-byte fields, 4 bytes in all, with no padding. Brace initialisers follow the declared
// order: {255, 32, 0, 0} gives A 255 and R 32. Reordering or widening the fields would still
// compile and would hand the runtime other colours.
struct COREWEBVIEW2_COLOR {
  BYTE A, R, G, B;
};

// Handlers the host implements: IUnknown plus one Invoke.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Check result before touching env, which is usable only when creation succeeded. As with any
  // COM in-parameter, the reference belongs to the caller: AddRef env to keep it after Invoke
  // returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* env) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // The same rule as for the environment: test result first, then AddRef ctl to keep it. The
  // page's own interface is reached from here through get_CoreWebView2.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* ctl) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // id names the added script and is what RemoveScriptToExecuteOnDocumentCreated takes. The string
  // is borrowed for the call, so copy it if it is needed later.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // Gives the URI of the document that sent the message, by which a receiver can tell its own page
  // from a foreign one. Here and in the other LPWSTR* getters the string is allocated for the
  // caller, who must release it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  // The text is the message serialised as JSON, whatever its type. A page that posts the string hi
  // yields four characters, the two letters inside double quotes, so even plain strings need JSON
  // decoding.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // sender and args are borrowed for the length of the call. Work that outlives it must AddRef
  // them or, more simply, copy out the strings first.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};
// Nothing beyond IUnknown is declared because a response needs only to be held, passed on and
// released: CreateWebResourceResponse makes it with its content, status and headers already set,
// and put_Response takes it.
struct ICoreWebView2WebResourceResponse : IUnknown {};
struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  // IUnknown fills slots 0 to 2, so this is slot 3 and put_Response is slot 5. The request comes
  // back with a reference of its own, which the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // Answers the request in place of the network. If no response is set by the time the handler is
  // done, the request goes on as an ordinary load.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Runs only for requests that match a filter added with AddWebResourceRequestedFilter;
  // registering the handler alone brings no calls.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Takes another webview to receive the new page. It must stay declared before put_Handled even
  // if unused, since removing it would turn a put_Handled call into one on the slot before it.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;
  // TRUE without a new window set means that no window opens, which lets the handler send the URI
  // elsewhere. Left FALSE, the runtime opens a popup window of its own.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* userInitiated) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
  // The headers interface is not declared, hence void**. A caller would still receive a counted
  // reference and need a real type to release it.
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(void** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // TRUE stops the navigation before it leaves the current page. It has effect only while the
  // event is being handled, so the decision has to be made inside Invoke.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  // Starts the creation and returns at once: a success code here says only that it began, and the
  // handler's result tells how it ended. The handler is called through the calling thread's
  // message loop, so a thread that blocks while waiting for it never gets the controller.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // headers: one "Name: value" per line.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                            LPCWSTR headers, ICoreWebView2WebResourceResponse** response) = 0;
};

// Nine properties, each a getter followed by its setter, fill slots 3 to 20. The runtime sees only
// positions, so swapping a pair would compile and then pass a BOOL where a pointer is expected.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL*) = 0;
  // Governs the message channel between page and host. With it off, the page's posts raise no
  // WebMessageReceived, and operations sent that way would get no answer.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL*) = 0;
  // Concerns the user's zooming by keyboard and mouse wheel; put_ZoomFactor on the controller
  // still works when it is off. Pinch zoom is a separate setting, declared in Settings5.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL) = 0;
};

// Settings2 to Settings5 in one step: the slots of each newer interface follow
// its base's, so Settings5 is Settings plus these ten.
struct ICoreWebView2Settings5 : ICoreWebView2Settings {
  // The base ends at slot 20, so this is slot 21 and the ten methods reach slot 30. The number
  // after each line is the interface version that brought it in. Obtain the pointer with
  // QueryInterface, never by casting a Settings pointer: on an older runtime the cast would call
  // past the end of the real table.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR*) = 0;                     // 2
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) = 0;                     // 2
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL*) = 0;  // 3
  // Covers browser shortcuts such as find, print and reload. Editing keys such as copy and paste
  // keep working when it is off.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL) = 0;   // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL*) = 0;        // 4
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL*) = 0;         // 4
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL) = 0;          // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsPinchZoomEnabled(BOOL*) = 0;               // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL) = 0;                // 5
};

// Settings6 to Settings9 likewise.
struct ICoreWebView2Settings9 : ICoreWebView2Settings5 {
  // Continues at slot 31, straight after Settings5, and ends at slot 38. A runtime that offers
  // Settings5 may still lack Settings9, so each needs its own QueryInterface and its own fallback.
  virtual HRESULT STDMETHODCALLTYPE get_IsSwipeNavigationEnabled(BOOL*) = 0;      // 6
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL) = 0;       // 6
  // The runtime's type here is an enum of bit flags. A plain int has the same size, so the slot
  // keeps its signature without the enum being declared.
  virtual HRESULT STDMETHODCALLTYPE get_HiddenPdfToolbarItems(int*) = 0;          // 7
  virtual HRESULT STDMETHODCALLTYPE put_HiddenPdfToolbarItems(int) = 0;           // 7
  virtual HRESULT STDMETHODCALLTYPE get_IsReputationCheckingRequired(BOOL*) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE put_IsReputationCheckingRequired(BOOL) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsNonClientRegionSupportEnabled(BOOL*) = 0;
  // Lets the page mark regions with the CSS app-region property that drag the window like a title
  // bar, which matters for a window without a frame.
  virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL) = 0;
};

// The longest table here: get_Settings is slot 3 and AddWebResourceRequestedFilter slot 57. Every
// line between them holds a position, so a method may be given better parameter types, but none
// may be removed, moved or inserted.
struct ICoreWebView2 : IUnknown {
  // Returns the base interface with a counted reference. Query it for Settings5 or Settings9 to
  // reach the newer properties, and release each pointer obtained.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  // Only starts the load. Handlers, filters and start-up scripts have to be in place before it, or
  // the first document can slip past them.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  // Takes the token that the matching add_ call filled in. The token is an 8-byte structure passed
  // by value, so keep it for as long as the handler may need removing.
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken) = 0;
  // The event's handler type is not declared, hence void*. Declare the proper interface before
  // using such a slot: void* accepts any object pointer, so the compiler would not notice a
  // handler of the wrong type or one not converted to its interface base.
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken) = 0;
  // Frame navigations go through NavigationStarting's handler type as well.
  virtual HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                              EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*,
                                                                 EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken) = 0;
  // The script runs in every document created afterwards, before the page's own scripts, and in
  // child frames too. Adding it is asynchronous: navigate only after the handler reports success,
  // otherwise the first page may load without it.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(int format, IStream* stream, void* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // json must be well-formed, or the call fails and nothing is delivered. The page receives the
  // parsed value: posting {"id":7} makes event.data.id the number 7.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  // Delivers the text as a string and does not parse it, so {"id":7} reaches the page as eight
  // characters.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  // The runtime holds a reference to the handler until it is removed or the webview goes away.
  // Anything the handler points to must therefore outlive that, or be detached first.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR, void*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE
      remove_ContainsFullScreenElementChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) = 0;
  // One half of intercepting requests; the filter below is the other. The handler sees nothing
  // until at least one filter matches.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
};

// Places the page inside its parent window and controls its lifetime, while ICoreWebView2 deals
// with the content. Slots 3 to 25, the last being get_CoreWebView2.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) = 0;
  // The rectangle is in the parent's client coordinates and does not follow the parent by itself:
  // it has to be set again whenever the parent changes size.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;
  // reason stands in for the runtime's enum, which has the same size as int.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void*, EventRegistrationToken*) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) = 0;
  // To be called when the parent window moves, because its bounds within the parent do not change
  // then and the runtime would otherwise misplace popups such as drop-down lists.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Ends the webview, after which calls on it fail. Releasing the pointers is still needed, and
  // any callback that may arrive late must not rely on the webview.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// Adds slots 26 and 27. Reach it by QueryInterface on the controller and treat a failure as an
// older runtime, which merely keeps its default background.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR*) = 0;
  // The colour shows until the page paints, so setting it before the first navigation avoids a
  // flash of white. Only fully opaque or fully transparent values are accepted.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR) = 0;
};

// Interface identifiers.
inline constexpr IID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// The identifier of an interface that the host implements: its QueryInterface has to recognise
// this value and IID_IUnknown, and answer E_NOINTERFACE to others.
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
inline constexpr IID IID_ICoreWebView2Controller2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
inline constexpr IID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
inline constexpr IID IID_ICoreWebView2Settings = {
    0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
// This and the next identifier decide which table the runtime hands back. Each must be paired with
// the struct of the same name, since asking for one and storing the result as the other would
// shift no slot but could call methods that the object does not have.
inline constexpr IID IID_ICoreWebView2Settings5 = {
    0x183E7052, 0x1D03, 0x43A0, {0xAB, 0x99, 0x98, 0xE0, 0x43, 0xB6, 0x6B, 0x39}};
inline constexpr IID IID_ICoreWebView2Settings9 = {
    0x0528A73B, 0xE92D, 0x49F4, {0x92, 0x7A, 0xE5, 0x47, 0xDD, 0xDA, 0xA3, 0x7D}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};
inline constexpr IID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453E667F, 0x12C7, 0x49D4, {0xBE, 0x6D, 0xDD, 0xBE, 0x79, 0x56, 0xF5, 0x7A}};
inline constexpr IID IID_ICoreWebView2WebResourceRequest = {
    0x97055CD4, 0x512C, 0x4264, {0x8B, 0x5F, 0xE3, 0xF4, 0x46, 0xCE, 0xA6, 0xA5}};
inline constexpr IID IID_ICoreWebView2WebResourceResponse = {
    0xAAFCC94F, 0xFA27, 0x48FD, {0x97, 0xDF, 0x83, 0x0E, 0xF7, 0x5A, 0xAE, 0xC9}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
inline constexpr IID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};

// The runtime type argument of the entry point.
enum class RuntimeType : int { Installed = 0, FixedVersion = 1 };

// Exported by <runtime>\EBWebView\x64\EmbeddedBrowserWebView.dll.
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, RuntimeType runtimeType, PCWSTR userDataFolder,
    IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
// A narrow string because GetProcAddress takes export names as char. That lookup knows nothing of
// parameters, so the result must be cast to exactly CreateEnvironmentFn; a mismatch would show
// only when the call goes wrong.
inline constexpr const char* kCreateEnvironmentExport =
    "CreateWebViewEnvironmentWithOptionsInternal";

// clang-format on
}  // namespace hm::shell::webview2
