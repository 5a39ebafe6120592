/*
 * Builds the JavaScript that connects a page to the launcher, and the statements that pass events
 * to it. runtimeScript joins the operation names, one transport fragment and a common ending into
 * a single function, called at once with window. The fragment supplies call, action, openURL,
 * clipboard and inBrowser, and the ending puts them behind two frozen globals. Events on every
 * transport end in emit, which runs the listeners registered for the name.
 */
#include "shell/runtime_script.h"

#include "base/json_writer.h"

namespace hm::shell {
namespace {

// Each operation becomes a function that gathers its arguments into an array for call. emit walks
// a copy of the listeners, so a callback may remove itself while it runs, and one that throws does
// not stop the rest. The last brace closes the function that runtimeScript opens, so this text
// must come last.
constexpr const char* kCommon = R"JS(
  const listeners = new Map();
  function on(name, cb) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(cb);
    return () => { const set = listeners.get(name); if (set) set.delete(cb); };
  }
  function off(name) { listeners.delete(name); }
  function emit(name, payload) {
    for (const cb of Array.from(listeners.get(name) || [])) {
      try { cb(payload); } catch (e) { console.error(e); }
    }
  }
  function parse(text) { return text === '' || text === undefined || text === null ? null : JSON.parse(text); }
  const backend = {};
  for (const op of OPS) backend[op] = (...args) => call(op, args);
  global.HMBackend = Object.freeze(backend);
  global.HMRuntime = Object.freeze({
    on, off, __emit: emit,
    minimise: () => action('minimise', []),
    quit: () => action('quit', []),
    openURL: (url) => openURL(url),
    clipboard: (text) => clipboard(text),
    // The page is in the player's browser, not in the launcher's window.
    inBrowser,
  });
})JS";

// Each postMessage returns its own promise, so replies need no ids. parse turns the reply's text
// into a value, and empty text into null. A failed clipboard call gives false instead of a
// rejection.
constexpr const char* kScriptMessages = R"JS(
  const inBrowser = false;
  const handlers = global.webkit.messageHandlers;
  function call(op, args) {
    return handlers.hmcall.postMessage(JSON.stringify({ op, args })).then(parse);
  }
  function action(name, args) {
    return handlers.hmruntime.postMessage(JSON.stringify({ op: name, args })).then(parse);
  }
  const openURL = (url) => action('openURL', [String(url)]);
  const clipboard = (text) => action('clipboard', [String(text)]).then(Boolean, () => false);
)JS";

// The first call waits under id 1 until a message with id 1 settles its promise. The entry is
// deleted before that, so a second reply with the same id is ignored, as is an unknown id.
constexpr const char* kWebMessages = R"JS(
  const inBrowser = false;
  const webview = global.chrome.webview;
  const pending = new Map();
  let lastID = 0;
  webview.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.event === 'string') return emit(m.event, m.payload);
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (typeof m.error === 'string') p.reject(new Error(m.error));
    else p.resolve(m.result === undefined ? null : m.result);
  });
  function send(kind, op, args) {
    const id = ++lastID;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      webview.postMessage({ id, kind, op, args });
    });
  }
  const call = (op, args) => send('call', op, args);
  const action = (name, args) => send('runtime', name, args);
  const openURL = (url) => action('openURL', [String(url)]);
  const clipboard = (text) => action('clipboard', [String(text)]).then(Boolean, () => false);
)JS";

// In a window: mouse-down on an element whose --hm-drag resolves to "drag"
// moves the window.
constexpr const char* kDrag = R"JS(
  global.document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    const v = getComputedStyle(e.target).getPropertyValue('--hm-drag').trim();
    if (v === 'drag') {
      e.preventDefault();
      action('drag', []);
    }
  }, true);
)JS";

// The events are read with fetch because EventSource cannot send the token header. Text gathers in
// buf until a blank line ends a block; a block with no data line, such as a keep-alive, emits
// nothing. A 403 ends the loop for good, any other end leads to a new try after a second. listen
// starts before the listeners map in kCommon exists, but its first await lets the whole script
// finish before an event can be emitted.
constexpr const char* kLoopback = R"JS(
  const inBrowser = true;
  const m = /(?:^#|&)token=([0-9a-fA-F]+)/.exec(global.location.hash);
  const token = m ? m[1] : '';
  async function post(path, args) {
    const r = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Hollowmarch-Token': token },
      body: JSON.stringify(args),
    });
    const text = await r.text();
    if (!r.ok) throw new Error(text || ('HTTP ' + r.status));
    return parse(text);
  }
  const call = (op, args) => post('/bridge/' + encodeURIComponent(op), args);
  const action = (name, args) => post('/runtime/' + name, args);
  const openURL = (url) => { global.open(String(url), '_blank', 'noopener'); };
  function clipboard(text) {
    const c = global.navigator.clipboard;
    return c ? c.writeText(String(text)).then(() => true, () => false) : Promise.resolve(false);
  }
  function dispatchBlock(block) {
    let name = 'message';
    const data = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
    }
    if (data.length) emit(name, parse(data.join('\n')));
  }
  async function listen() {
    for (;;) {
      try {
        const r = await fetch('/bridge/events', { headers: { 'X-Hollowmarch-Token': token } });
        if (r.status === 403) return;
        const reader = r.body.getReader();
        const dec = new TextDecoder();
        let buf = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buf += dec.decode(value, { stream: true });
          let i;
          while ((i = buf.indexOf('\n\n')) >= 0) {
            dispatchBlock(buf.slice(0, i));
            buf = buf.slice(i + 2);
          }
        }
      } catch (_) {
        // the launcher went away or restarted: try again shortly
      }
      await new Promise((res) => setTimeout(res, 1000));
    }
  }
  listen();
)JS";

}  // namespace

std::string runtimeScript(Transport transport, const std::vector<std::string>& operations) {
  std::string out = "(function (global) {\n  'use strict';\n  const OPS = ";
  out += json::Encode(operations);
  out += ";\n";
  // Exactly one fragment goes in: they declare the same names, and two in one scope would be a
  // syntax error.
  switch (transport) {
    case Transport::ScriptMessages:
      out += kScriptMessages;
      break;
    case Transport::WebMessages:
      out += kWebMessages;
      break;
    case Transport::Loopback:
      out += kLoopback;
      break;
  }
  // The drag handler calls the fragment's action; a page in a browser has no launcher window to
  // move.
  if (transport != Transport::Loopback) out += kDrag;
  out += kCommon;
  out += ")(window);\n";
  return out;
}

// The name is encoded as a string literal, but payloadJSON goes in as it is and must already be
// JSON. In a page without HMRuntime the statement does nothing.
std::string eventScript(const std::string& name, const std::string& payloadJSON) {
  return "window.HMRuntime && window.HMRuntime.__emit(" + json::Encode(name) + ", " + payloadJSON +
         ");";
}

}  // namespace hm::shell
