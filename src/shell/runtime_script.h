// The script a shell puts into the page before the page's own scripts: it
// defines the bound application object (HMBackend) and the runtime object
// (HMRuntime) over the shell's transport.
#pragma once

#include <string>
#include <vector>

namespace hm::shell {

enum class Transport {
  // WebKit script message handlers "hmcall" (operations) and "hmruntime"
  // (window actions); events arrive through HMRuntime.__emit.
  ScriptMessages,
  // WebView2 web messages: the page posts {id, kind, op, args} through
  // chrome.webview.postMessage; the host answers {id, result} or {id, error}
  // and pushes events as {event, payload}.
  WebMessages,
  // HTTP on the serving origin: POST /bridge/<op> and /runtime/<action>, the
  // event stream at GET /bridge/events, the token from the URL fragment.
  Loopback,
};

std::string runtimeScript(Transport transport, const std::vector<std::string>& operations);

// The JavaScript statement that delivers one event to the page.
std::string eventScript(const std::string& name, const std::string& payloadJSON);

}  // namespace hm::shell
