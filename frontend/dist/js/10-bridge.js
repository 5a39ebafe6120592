// The bridge to the shell's two injected objects: the bound application
// object (HMBackend, one promise-returning function per operation) and the
// runtime object (HMRuntime: events, window, browser, clipboard).
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});

  const backend = () => global.HMBackend;
  const runtime = () => global.HMRuntime;

  function pick(o, ...keys) {
    for (const k of keys) if (o[k] !== undefined && o[k] !== null && o[k] !== '') return o[k];
    return undefined;
  }

  function error(e) {
    const out = { kind: 'unknown', message: '', detail: '', hint: '', retryAfter: 0, captcha: null, ban: null };
    if (e === null || e === undefined) {
      out.message = 'Something went wrong.';
    } else if (typeof e === 'string') {
      const s = e.trim();
      if (s.startsWith('{')) {
        try {
          return error(JSON.parse(s));
        } catch (_) {
          // not JSON: keep the text
        }
      }
      out.message = s;
    } else if (e instanceof Error) {
      out.message = e.message;
      out.detail = e.stack || '';
    } else if (typeof e === 'object') {
      out.kind = pick(e, 'kind', 'Kind') || 'unknown';
      out.message = pick(e, 'message', 'Message', 'error') || '';
      out.detail = pick(e, 'detail', 'Detail') || '';
      out.hint = pick(e, 'hint', 'Hint') || '';
      out.retryAfter = pick(e, 'retryAfter', 'RetryAfter') || 0;
      out.captcha = pick(e, 'captcha', 'Captcha') || null;
      out.ban = pick(e, 'ban', 'Ban') || null;
      if (!out.message) out.message = String(out.kind).replace(/_/g, ' ');
    } else {
      out.message = String(e);
    }
    return out;
  }

  function settle(fn) {
    try {
      return Promise.resolve(fn()).catch((e) => Promise.reject(error(e)));
    } catch (e) {
      return Promise.reject(error(e));
    }
  }

  function call(name, ...args) {
    const adapter = HM.bridge.adapter;
    if (adapter) return settle(() => adapter.call(name, ...args));
    const b = backend();
    if (!b || typeof b[name] !== 'function') {
      return Promise.reject(error({ kind: 'unbound', message: 'Launcher method ' + name + ' is not available.' }));
    }
    return settle(() => b[name](...args));
  }

  function on(name, cb) {
    const rt = runtime();
    if (!rt || typeof rt.on !== 'function') return () => {};
    const off = rt.on(name, cb);
    if (typeof off === 'function') return off;
    return () => { if (typeof rt.off === 'function') rt.off(name); };
  }

  function minimise() {
    const rt = runtime();
    if (rt && typeof rt.minimise === 'function') rt.minimise();
  }

  function quit() {
    const rt = runtime();
    if (rt && typeof rt.quit === 'function') rt.quit();
  }

  function openURL(url) {
    const rt = runtime();
    if (rt && typeof rt.openURL === 'function') {
      rt.openURL(url);
      return;
    }
    call('OpenExternal', url).catch(() => {});
  }

  function clipboard(text) {
    const rt = runtime();
    if (rt && typeof rt.clipboard === 'function') return settle(() => rt.clipboard(text)).catch(() => false);
    const nav = global.navigator;
    if (nav && nav.clipboard && typeof nav.clipboard.writeText === 'function') {
      return nav.clipboard.writeText(text).then(() => true, () => false);
    }
    return Promise.resolve(false);
  }

  // True when the page is in the player's browser (the launcher has no
  // window to open folders or pickers with).
  function inBrowser() {
    const rt = runtime();
    return !!(rt && rt.inBrowser === true);
  }

  HM.bridge = { call, adapter: null, on, minimise, quit, openURL, clipboard, error, inBrowser };
})(typeof window !== 'undefined' ? window : globalThis);
