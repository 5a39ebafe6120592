// Element builder, icons and formatters: HM.h, HM.clear, HM.fill, HM.qs,
// HM.qsa, HM.icon, HM.fmt, HM.updateLabel, HM.DOMAIN (the product's web
// domain that page texts name) and HM.site (a page of its web site).
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});

  const PROPS = new Set(['value', 'checked', 'indeterminate', 'textContent']);

  function append(el, child) {
    if (Array.isArray(child)) {
      child.forEach((c) => append(el, c));
    } else if (child === null || child === undefined || child === true || child === false) {
      // skipped
    } else if (typeof child === 'string' || typeof child === 'number') {
      el.appendChild(document.createTextNode(String(child)));
    } else {
      el.appendChild(child);
    }
  }

  function h(tag, props, ...children) {
    const el = document.createElement(tag);
    for (const key of Object.keys(props || {})) {
      const v = props[key];
      if (v === null || v === undefined || v === false) continue;
      if (key === 'class') el.className = v;
      else if (key === 'text') el.textContent = v;
      else if (key === 'style') Object.assign(el.style, v);
      else if (key === 'dataset') Object.assign(el.dataset, v);
      else if (key.startsWith('on') && typeof v === 'function') el.addEventListener(key.slice(2).toLowerCase(), v);
      else if (PROPS.has(key)) el[key] = v;
      else el.setAttribute(key, v === true ? '' : v);
    }
    append(el, children);
    return el;
  }

  function clear(el) {
    while (el.firstChild) el.removeChild(el.firstChild);
    return el;
  }

  function fill(el, ...children) {
    clear(el);
    append(el, children);
    return el;
  }

  const qs = (sel, root) => (root || document).querySelector(sel);
  const qsa = (sel, root) => Array.from((root || document).querySelectorAll(sel));

  // Path data on a 16 x 16 grid, stroked.
  const ICONS = {
    minimise: ['M3 8h10'],
    close: ['M4 4l8 8', 'M12 4l-8 8'],
    check: ['M3 8.5l3 3 7-7'],
    eye: ['M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z', 'M8 6a2 2 0 1 0 0 4 2 2 0 0 0 0-4z'],
    'eye-off': ['M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z', 'M2 2l12 12'],
    copy: ['M5.5 5.5h8v8h-8z', 'M10.5 5.5v-3h-8v8h3'],
    chevron: ['M6 3.5l4.5 4.5L6 12.5'],
    refresh: ['M13 8a5 5 0 1 1-1.5-3.5', 'M13 2.5v3h-3'],
    alert: ['M8 2l6.5 11.5h-13z', 'M8 6.5v3.5', 'M8 11.8v.2'],
    info: ['M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13z', 'M8 7v4.5', 'M8 4.8v.2'],
    error: ['M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13z', 'M5.7 5.7l4.6 4.6', 'M10.3 5.7l-4.6 4.6'],
    ok: ['M8 1.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13z', 'M5 8.2l2 2 4-4'],
    folder: ['M1.5 4.5v8h13v-6.5h-6.5l-1.5-1.5z'],
    external: ['M12.5 9v4.5h-10v-10H7', 'M9.5 2.5h4v4', 'M13.5 2.5L7.5 8.5'],
    plus: ['M8 3v10', 'M3 8h10'],
    dots: ['M3.5 8h.01', 'M8 8h.01', 'M12.5 8h.01'],
    sound: ['M2.5 6v4h2.5l3.5 3v-10l-3.5 3z', 'M11 5.5a3.5 3.5 0 0 1 0 5'],
    user: ['M8 2.5a2.75 2.75 0 1 0 0 5.5 2.75 2.75 0 0 0 0-5.5z', 'M2.5 14c.5-3 2.7-4.5 5.5-4.5s5 1.5 5.5 4.5'],
    down: ['M8 2v8.5', 'M4.5 7L8 10.5 11.5 7', 'M3 13.5h10'],
    admin: ['M8 1.5l5.5 2v4c0 3.5-2.5 6-5.5 7-3-1-5.5-3.5-5.5-7v-4z', 'M5.5 8l1.8 1.8 3.2-3.3'],
    trash: ['M2.5 4h11', 'M6 4V2.5h4V4', 'M3.8 4l.7 9.5h7l.7-9.5', 'M6.5 6.5v4.5', 'M9.5 6.5v4.5'],
  };

  const SVG = 'http://www.w3.org/2000/svg';

  function icon(name, size) {
    const px = String(size || 16);
    const svg = document.createElementNS(SVG, 'svg');
    const attrs = {
      viewBox: '0 0 16 16', width: px, height: px, fill: 'none', stroke: 'currentColor',
      'stroke-width': '1.5', 'stroke-linecap': 'round', 'stroke-linejoin': 'round',
      'aria-hidden': 'true', focusable: 'false',
    };
    for (const k of Object.keys(attrs)) svg.setAttribute(k, attrs[k]);
    for (const d of ICONS[name] || []) {
      const path = document.createElementNS(SVG, 'path');
      path.setAttribute('d', d);
      svg.appendChild(path);
    }
    return svg;
  }

  const MB = 1048576;
  const GB = 1073741824;

  function pair(done, total) {
    const unit = total >= GB ? GB : MB;
    const suffix = unit === GB ? ' GB' : ' MB';
    return (done / unit).toFixed(1) + ' / ' + (total / unit).toFixed(1) + suffix;
  }

  function bytes(n) {
    if (n === null || n === undefined) return '';
    if (n >= GB) return (n / GB).toFixed(1) + ' GB';
    if (n >= MB) return (n / MB).toFixed(1) + ' MB';
    if (n >= 1024) return Math.round(n / 1024) + ' KB';
    return n + ' B';
  }

  const rate = (bps) => (bps / MB).toFixed(1) + ' MB/s';
  const pad2 = (n) => String(n).padStart(2, '0');

  function eta(sec) {
    if (sec === null || sec === undefined || sec < 0) return '';
    if (sec < 60) return '~' + Math.max(1, Math.round(sec)) + 's left';
    const m = Math.floor(sec / 60);
    const s = Math.round(sec - m * 60);
    if (m < 60) return '~' + m + 'm ' + pad2(s) + 's left';
    return '~' + Math.floor(m / 60) + 'h ' + (m % 60) + 'm left';
  }

  function clock(sec) {
    const t = Math.max(0, Math.round(sec));
    return Math.floor(t / 60) + ':' + pad2(t % 60);
  }

  function digits(n) {
    return String(n).replace(/\B(?=(\d{3})+(?!\d))/g, '\u2009');
  }

  function toDate(t) {
    if (t === null || t === undefined || t === '') return null;
    const d = new Date(t);
    return isNaN(d.getTime()) ? null : d;
  }

  function absDate(d) {
    const opts = { day: 'numeric', month: 'short' };
    if (d.getFullYear() !== new Date().getFullYear()) opts.year = 'numeric';
    return d.toLocaleDateString(undefined, opts);
  }

  function shortDate(t) {
    const d = toDate(t);
    return d ? absDate(d) : '';
  }

  function relTime(t) {
    const d = toDate(t);
    if (!d) return '';
    const s = (Date.now() - d.getTime()) / 1000;
    if (s < 90) return 'just now';
    if (s < 3600) return Math.round(s / 60) + ' min ago';
    if (s < 86400) {
      const hrs = Math.round(s / 3600);
      return hrs + (hrs === 1 ? ' hour ago' : ' hours ago');
    }
    const days = Math.round(s / 86400);
    if (days === 1) return 'yesterday';
    if (days < 7) return days + ' days ago';
    if (days < 31) {
      const w = Math.round(days / 7);
      return w + (w === 1 ? ' week ago' : ' weeks ago');
    }
    return absDate(d);
  }

  const plural = (n, one, many) => n + ' ' + (n === 1 ? one : many);

  function updateLabel(store) {
    const st = store && store.state ? store.state : store || {};
    const up = st.launcherUpdate;
    if (up === null || up === undefined) return '';
    const v = typeof up === 'string' ? up : up.version;
    if (v && v !== st.version) return 'Launcher ' + v + ' available';
    return 'A launcher update is ready';
  }

  const DOMAIN = 'hollowmarch.net';
  // The host a URL names ("127.0.0.1", "play.example.org"), or '' for none.
  function hostOf(url) {
    try {
      return new URL(String(url)).hostname.replace(/^\[|\]$/g, '');
    } catch (e) {
      return '';
    }
  }
  // The product's web site, at `path` (default "/").
  const site = (path) => 'https://' + DOMAIN + (path || '/');

  Object.assign(HM, {
    DOMAIN,
    site,
    hostOf,
    h, clear, fill, qs, qsa, icon, updateLabel,
    fmt: { pair, bytes, rate, eta, clock, digits, relTime, shortDate, plural },
  });
})(typeof window !== 'undefined' ? window : globalThis);
