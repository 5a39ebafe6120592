// node webmessages_harness.js RUNTIME_SCRIPT: runs the WebView2 runtime
// script against a stand-in of chrome.webview and the page's document, and
// checks calls, answers, errors, events and the drag request. Exits 0 when
// every check holds; prints the failed check otherwise.
'use strict';
const fs = require('fs');
const vm = require('vm');
const assert = require('assert');

const sent = [];
const messageListeners = [];
const docListeners = {};
class Element {
  constructor(drag) { this.drag = drag; }
}
const window = {
  chrome: {
    webview: {
      postMessage: (m) => sent.push(JSON.parse(JSON.stringify(m))),
      addEventListener: (name, cb) => { if (name === 'message') messageListeners.push(cb); },
    },
  },
  document: { addEventListener: (name, cb) => { docListeners[name] = cb; } },
};
const context = vm.createContext({
  window,
  Element,
  getComputedStyle: (el) => ({ getPropertyValue: () => ` ${el.drag} ` }),
  console,
  Promise,
  Map,
  Set,
  JSON,
  Array,
  String,
  Boolean,
  Error,
  Object,
});
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'), context);
const hostSays = (data) => messageListeners.forEach((cb) => cb({ data }));

(async () => {
  const { HMBackend, HMRuntime } = window;
  assert.ok(HMBackend && HMRuntime, 'objects defined');

  // A call goes out with an id and resolves with the host's result.
  const status = HMBackend.Status();
  assert.deepStrictEqual(sent[0], { id: 1, kind: 'call', op: 'Status', args: [] });
  const login = HMBackend.Login('a@b.c', 'pw');
  assert.deepStrictEqual(sent[1], { id: 2, kind: 'call', op: 'Login', args: ['a@b.c', 'pw'] });
  // Answers may come in any order; an unknown id is ignored.
  hostSays({ id: 99, result: 'stray' });
  hostSays({ id: 2, error: 'Login: wants 2 arguments, got 3' });
  hostSays({ id: 1, result: { version: '1.5.0' } });
  assert.deepStrictEqual(await status, { version: '1.5.0' });
  await assert.rejects(login, /wants 2 arguments/);
  // An operation without a result resolves with null.
  const close = HMBackend.Close();
  hostSays({ id: 3 });
  assert.strictEqual(await close, null);

  // Events reach their listeners until unsubscribed.
  const got = [];
  const off = HMRuntime.on('launcher:state', (p) => got.push(p));
  hostSays({ event: 'launcher:state', payload: { busy: true } });
  off();
  hostSays({ event: 'launcher:state', payload: { busy: false } });
  assert.deepStrictEqual(got, [{ busy: true }]);

  // Window actions go as runtime messages.
  HMRuntime.minimise();
  assert.deepStrictEqual(sent.at(-1), { id: 4, kind: 'runtime', op: 'minimise', args: [] });
  HMRuntime.openURL('https://hollowmarch.net/');
  assert.deepStrictEqual(sent.at(-1).args, ['https://hollowmarch.net/']);

  // Mouse-down on a drag region asks the host to move the window; elsewhere not.
  const before = sent.length;
  let prevented = false;
  docListeners.mousedown({ button: 0, target: new Element('no-drag'), preventDefault() {} });
  docListeners.mousedown({ button: 2, target: new Element('drag'), preventDefault() {} });
  assert.strictEqual(sent.length, before);
  docListeners.mousedown({ button: 0, target: new Element('drag'), preventDefault() { prevented = true; } });
  assert.strictEqual(sent.at(-1).op, 'drag');
  assert.ok(prevented);
  console.log('ok');
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
