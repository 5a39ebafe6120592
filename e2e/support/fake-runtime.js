// Stands in for the launcher's injected runtime script (served in its place
// by the tests): a scripted bound object and a runtime object whose events
// the test raises itself. Reads window.__hmScript, set before the page runs:
//   answers: operation -> result record (a missing one answers {})
//   hang:    operations that never answer
//   delay:   operation -> milliseconds before it answers
// A test may change answers and delays while the page runs.
// Every call is recorded in window.__hmCalls as [operation, ...arguments].
(function (global) {
  'use strict';
  const script = global.__hmScript || {};
  const answers = script.answers || {};
  const hang = new Set(script.hang || []);
  const calls = (global.__hmCalls = []);
  const OPS = ['ApplyLauncherUpdate', 'BrowseForGame', 'Cancel', 'Captcha', 'Characters', 'ChooseSKSEArchive', 'Close',
    'CreateCharacter', 'DeleteCharacter', 'DisableBlockedMods', 'GetSettings', 'GetState', 'InstallFoundSKSE', 'Login', 'LoginWithCaptcha',
    'Logout', 'Minimise', 'News', 'OpenAsideFolder', 'OpenExternal', 'OpenGameFolder', 'OpenLogFolder', 'OpenLogs', 'Play', 'Preflight',
    'Realms', 'Register', 'Repair', 'ResetLauncher', 'ResolveUnsupportedVersion', 'RestartElevated', 'SelectCharacter',
    'SaveSupportBundle', 'SelectRealm', 'ServerStatus', 'SetChannel', 'SetGamePath', 'SetSettings', 'Status'];
  const backend = {};
  for (const op of OPS) {
    backend[op] = (...args) => {
      calls.push([op, ...args]);
      if (hang.has(op)) return new Promise(() => {});
      const a = answers[op === 'GetState' ? 'Status' : op];
      const record = a === undefined ? {} : JSON.parse(JSON.stringify(a));
      const wait = (script.delay || {})[op];
      return wait ? new Promise((resolve) => setTimeout(() => resolve(record), wait)) : Promise.resolve(record);
    };
  }
  const listeners = new Map();
  global.HMBackend = Object.freeze(backend);
  global.HMRuntime = Object.freeze({
    on(name, cb) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(cb);
      return () => listeners.get(name).delete(cb);
    },
    __emit(name, payload) {
      for (const cb of Array.from(listeners.get(name) || [])) cb(payload);
    },
    minimise: () => calls.push(['runtime:minimise']),
    quit: () => calls.push(['runtime:quit']),
    openURL: (url) => calls.push(['runtime:openURL', url]),
    clipboard: () => Promise.resolve(true),
  });
})(window);
