// The building blocks of every screen. Each takes an options record and
// returns an element; the status chip and the progress bar also carry an
// `update`, so a state change never re-creates an element under the focus.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h, icon } = HM;

  function spinner(small) {
    return h('span', { class: small ? 'spinner spinner--sm' : 'spinner', 'aria-hidden': 'true' });
  }

  function button(o) {
    const variant = o.variant || 'secondary';
    const cls = ['btn', 'btn--' + variant];
    if (o.block) cls.push('btn--block');
    if (o.tall) cls.push('btn--tall');
    if (o.demoted) cls.push('is-demoted');
    if (o.busy) cls.push('is-busy');
    if (o.class) cls.push(o.class);
    let lead = null;
    if (o.busy) lead = spinner();
    else if (o.icon) lead = icon(o.icon, o.iconSize || 16);
    return h('button', {
      class: cls.join(' '),
      type: o.type || 'button',
      disabled: o.disabled,
      'aria-label': o.ariaLabel,
      title: o.title,
      'aria-pressed': o.pressed === undefined ? null : String(!!o.pressed),
      onClick: o.onClick,
    }, lead, o.label !== undefined && o.label !== null && o.label !== '' ? h('span', { class: 'btn-label', text: o.label }) : null);
  }

  let fieldCounter = 0;

  function field(o) {
    const id = o.id || 'f' + ++fieldCounter;
    const errId = id + '-err';
    const hasTool = !!(o.reveal || o.clear);
    const input = h('input', {
      id,
      class: ['input', hasTool ? 'has-tool' : '', o.inputClass || ''].filter(Boolean).join(' '),
      type: o.type || 'text',
      name: o.name || id,
      value: o.value,
      placeholder: o.placeholder,
      readonly: o.readonly,
      autocomplete: o.autocomplete,
      inputmode: o.inputmode,
      maxlength: o.maxlength,
      title: o.title,
      spellcheck: 'false',
      'aria-describedby': errId,
      onInput: o.onInput,
      onBlur: o.onBlur,
    });
    let tool = null;
    if (o.reveal) {
      tool = h('button', { class: 'field-tool', type: 'button', tabindex: '-1', 'aria-label': 'Show password', 'aria-pressed': 'false' }, icon('eye'));
      tool.addEventListener('click', () => {
        const shown = input.type === 'password';
        input.type = shown ? 'text' : 'password';
        tool.setAttribute('aria-pressed', String(shown));
        tool.setAttribute('aria-label', shown ? 'Hide password' : 'Show password');
        HM.fill(tool, icon(shown ? 'eye-off' : 'eye'));
      });
    } else if (o.clear) {
      tool = h('button', {
        class: 'field-tool', type: 'button', tabindex: '-1', 'aria-label': 'Clear ' + (o.label || 'field'),
        onClick: () => {
          // A locked field keeps its value.
          if (input.readOnly) return;
          input.value = '';
          input.focus();
          if (o.onClear) o.onClear();
        },
      }, icon('close', 14));
    }
    // A field's tool is for the mouse: out of the Tab order (Tab goes from field
    // to field) and it leaves the focus in the field it serves.
    if (tool) tool.addEventListener('mousedown', (e) => e.preventDefault());
    const wrap = h('div', { class: 'field-wrap' }, input, tool);
    const err = h('div', { class: 'field-err', id: errId, role: 'alert' });
    const el = h('div', { class: 'field' + (o.class ? ' ' + o.class : '') },
      o.label ? h('label', { class: 'field-label', for: id, text: o.label }) : null,
      o.button ? h('div', { class: 'field-row' }, wrap, o.button) : wrap,
      err,
      o.hint ? h('div', { class: 'field-hint', text: o.hint }) : null);
    el.input = input;
    el.setError = (message) => {
      err.textContent = message || '';
      el.classList.toggle('is-invalid', !!message);
      if (message) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
    };
    return el;
  }

  function checkbox(o) {
    const input = h('input', { type: 'checkbox', checked: !!o.checked, onChange: o.onChange });
    const el = h('label', { class: 'check' }, input, h('span', { class: 'check-box', 'aria-hidden': 'true' }, icon('check', 12)), h('span', { text: o.label }));
    el.input = input;
    return el;
  }

  function radio(o) {
    const input = h('input', { type: 'radio', name: o.name, value: o.value, checked: !!o.checked, onChange: o.onChange });
    const el = h('label', { class: 'radio' }, input, h('span', { class: 'radio-dot', 'aria-hidden': 'true' }), h('span', { text: o.label }));
    el.input = input;
    return el;
  }

  const STRIP_ICON = { error: 'error', warning: 'alert', info: 'info', success: 'ok' };

  function strip(o) {
    const tone = STRIP_ICON[o.tone] ? o.tone : 'info';
    let actions = o.actions || [];
    if (!o.actions && o.actionLabel) actions = [button({ variant: 'ghost', label: o.actionLabel, onClick: o.onAction })];
    if (o.dismissible) {
      actions = actions.concat(button({ variant: 'icon', icon: 'close', ariaLabel: 'Dismiss', onClick: o.onDismiss }));
    }
    const text = typeof o.text === 'string' ? h('p', { class: 'strip-text', text: o.text }) : o.text;
    return h('div', { class: 'strip strip--' + tone, role: tone === 'error' ? 'alert' : null },
      h('span', { class: 'strip-icon' }, icon(STRIP_ICON[tone], 20)),
      h('div', { class: 'strip-body' },
        o.title ? h('div', { class: 'strip-title', text: o.title }) : null,
        text,
        o.hint ? h('p', { class: 'strip-hint', text: o.hint }) : null,
        o.details ? details(o.details) : null),
      actions.length ? h('div', { class: 'strip-actions' }, actions) : null);
  }

  function details(text, label) {
    const copyLabel = h('span', { class: 'btn-label', text: 'Copy' });
    const copyBtn = h('button', { class: 'btn btn--ghost details-copy', type: 'button' }, icon('copy', 14), copyLabel);
    let timer = 0;
    copyBtn.addEventListener('click', () => {
      HM.bridge.clipboard(String(text));
      clearTimeout(timer);
      copyBtn.classList.add('is-copied');
      HM.fill(copyBtn, icon('check', 14), copyLabel);
      copyLabel.textContent = 'Copied';
      timer = setTimeout(() => {
        copyBtn.classList.remove('is-copied');
        HM.fill(copyBtn, icon('copy', 14), copyLabel);
        copyLabel.textContent = 'Copy';
      }, 1200);
    });
    return h('details', { class: 'details' },
      h('summary', { class: 'details-sum' }, icon('chevron', 12), h('span', { text: label || 'Details' })),
      h('pre', { class: 'details-body', text: String(text) }),
      copyBtn);
  }

  function sectionHead(title, aside) {
    return h('div', { class: 'section-head' },
      h('h1', { text: title }),
      h('span', { class: 'hairline', 'aria-hidden': 'true' }),
      aside ? h('div', { class: 'section-aside' }, aside) : null);
  }

  function subHead(title) {
    return h('div', { class: 'sub-head' }, h('h2', { text: title }), h('span', { class: 'hairline', 'aria-hidden': 'true' }));
  }

  const COPIED_MS = 1200;

  // A secondary "Copy" button that copies `digits()` and shows "Copied" a moment.
  function copyButton(label, digits) {
    const text = h('span', { class: 'btn-label', text: label });
    const btn = h('button', { class: 'btn btn--secondary', type: 'button' }, HM.icon('copy'), text);
    let timer = 0;
    btn.addEventListener('click', () => {
      HM.bridge.clipboard(String(digits()));
      clearTimeout(timer);
      HM.fill(btn, HM.icon('check'), text);
      text.textContent = 'Copied';
      timer = setTimeout(() => {
        HM.fill(btn, HM.icon('copy'), text);
        text.textContent = label;
      }, COPIED_MS);
    });
    return btn;
  }

  // ---- status chip ----

  // A status older than this (the page asks every STATUS_MS, and a ping
  // takes up to 3 s) is no longer the server's present state.
  const STATUS_MS = 15000;
  const STATUS_STALE_MS = STATUS_MS + 5000;

  const isStale = (age) => age > STATUS_STALE_MS;

  // `age`: how long ago the status's answer reached the page (ms).
  function chipView(s, host, age) {
    const st = s || {};
    const state = st.state || 'checking';
    const players = typeof st.players === 'number' ? st.players : -1;
    const max = st.maxPlayers || 0;
    const ping = st.ping || 0;
    if ((state === 'online' || state === 'offline') && isStale(age || 0)) {
      const ago = Math.round(age / 1000);
      const last = ago < 120 ? ago + ' s ago' : Math.round(ago / 60) + ' min ago';
      return {
        cls: 'unknown', word: 'NOT CHECKED', count: '', sub: [st.name, 'last answer ' + last].filter(Boolean).join(' · '),
        spoken: 'Server status not checked since ' + last, retry: true,
      };
    }
    switch (state) {
      case 'online': {
        const counted = players >= 0 && max > 0;
        return {
          cls: 'online', word: 'ONLINE',
          count: counted ? players + ' / ' + max : '',
          sub: [st.name, ping > 0 ? ping + '\u00a0ms' : ''].filter(Boolean).join(' · '),
          spoken: (counted ? 'Server online, ' + players + ' of ' + max + ' players' : 'Server online') +
            (ping > 0 ? ', ' + ping + ' milliseconds' : ''),
          retry: false,
        };
      }
      case 'offline':
        return { cls: 'offline', word: 'OFFLINE', count: '', sub: "can't reach the server", spoken: "Server offline, can't reach the server", retry: true };
      case 'unknown':
        return {
          cls: 'unknown', word: 'STATUS UNKNOWN', count: '', sub: 'no connection to ' + (host || HM.DOMAIN),
          spoken: 'Server status unknown, no connection to ' + (host || HM.DOMAIN), retry: false,
        };
      default:
        return { cls: 'checking', word: 'CHECKING…', count: '', sub: '', spoken: 'Checking the server', retry: false };
    }
  }

  function statusChip(onRetry) {
    const word = h('span', { class: 'chip-word' });
    const count = h('span', { class: 'chip-count' });
    const sub = h('span', { class: 'chip-sub' });
    const retry = button({ variant: 'ghost', label: 'Retry', icon: 'refresh', iconSize: 14, class: 'chip-retry', onClick: onRetry });
    retry.hidden = true;
    const el = h('div', { class: 'chip chip--checking', role: 'status' },
      h('span', { class: 'chip-dot', 'aria-hidden': 'true' }), word, count, sub, retry);
    let last = null;
    let lastHost = '';
    let staleTimer = 0;
    // When the page first saw the answer it shows: the backend stamps each
    // answer, and a state push that repeats one does not make it new. The
    // page's own clock measures the age, whatever the backend's says.
    let answerAt = 0;
    let seenAt = 0;
    const age = () => (answerAt > 0 ? Date.now() - seenAt : 0);
    el.stale = () => isStale(age());
    el.update = (s, host) => {
      last = s;
      lastHost = host || '';
      const at = s && s.at > 0 ? s.at : 0;
      if (at !== answerAt) {
        answerAt = at;
        seenAt = Date.now();
      }
      const v = chipView(s, lastHost, age());
      el.className = 'chip chip--' + v.cls;
      word.textContent = v.word;
      count.textContent = v.count;
      sub.textContent = v.sub;
      retry.hidden = !v.retry;
      el.setAttribute('aria-label', v.spoken);
      // Drawn again once it has grown old, or a minute later while it is.
      clearTimeout(staleTimer);
      if (answerAt > 0) {
        const wait = el.stale() ? 60000 : STATUS_STALE_MS - age() + 1;
        staleTimer = setTimeout(() => {
          el.update(last, lastHost);
          if (el.onStale) el.onStale();
        }, wait);
      }
    };
    el.update(null);
    return el;
  }

  // ---- progress ----

  function progressBar(o) {
    const opts = o || {};
    const fadeOnDone = opts.fadeOnDone !== false;
    const phaseEl = h('span', { class: 'progress-phase', role: opts.liveRegion ? 'status' : null, 'aria-live': opts.liveRegion ? 'polite' : null });
    const pct = h('span', { class: 'progress-pct' });
    const fill = h('div', { class: 'progress-fill' });
    const track = h('div', { class: 'progress-track', role: 'progressbar', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-label': 'Progress' }, fill);
    const detail = h('div', { class: 'progress-detail' });
    const el = h('div', { class: 'progress', hidden: true }, h('div', { class: 'progress-line' }, phaseEl, pct), track, detail);
    let lastPhase = null;
    let phaseStart = 0;
    let fadeTimer = 0;

    function setValue(percent) {
      if (percent === null) {
        track.removeAttribute('aria-valuenow');
        pct.textContent = '';
        fill.style.width = '';
      } else {
        track.setAttribute('aria-valuenow', String(percent));
        pct.textContent = percent + '%';
      }
    }

    el.update = (ev) => {
      if (!ev) {
        el.hidden = true;
        return;
      }
      el.hidden = false;
      clearTimeout(fadeTimer);
      el.classList.remove('is-faded');
      const now = Date.now();
      if (ev.phase !== lastPhase) {
        lastPhase = ev.phase;
        phaseStart = now;
        el.classList.remove('is-complete');
      }
      const ran = (now - phaseStart) / 1000;
      const total = ev.bytesTotal || 0;
      const indeterminate = !!ev.indeterminate || !(total > 0);
      const fraction = indeterminate ? 0 : Math.min(1, Math.max(0, (ev.bytesDone || 0) / total));
      phaseEl.textContent = ev.message || '';
      el.classList.toggle('is-indeterminate', indeterminate);
      el.classList.toggle('is-error', ev.phase === 'error');
      if (indeterminate) {
        setValue(null);
      } else {
        setValue(Math.floor(fraction * 100));
        fill.style.width = (fraction * 100).toFixed(2) + '%';
      }
      const parts = [];
      if (total > 0) parts.push(HM.fmt.pair(ev.bytesDone || 0, total));
      if (ev.bytesPerSec > 0 && ran > 0.5) parts.push(HM.fmt.rate(ev.bytesPerSec));
      if (ev.filesTotal > 0) parts.push((ev.filesDone || 0) + ' of ' + ev.filesTotal + ' files');
      if (ev.etaSeconds > 0 && (fraction >= 0.05 || ran >= 3)) parts.push(HM.fmt.eta(ev.etaSeconds));
      HM.fill(detail, parts.map((p, i) => h('span', { text: i === 0 ? p : '· ' + p })).flatMap((s, i) => (i === 0 ? [s] : [' ', s])));
      if (ev.phase === 'done' || (ev.terminal && ev.phase !== 'error')) {
        el.classList.remove('is-indeterminate');
        fill.style.width = '100%';
        setValue(100);
        if (fadeOnDone) {
          el.classList.add('is-complete');
          fadeTimer = setTimeout(() => el.classList.add('is-faded'), 400);
        }
      }
    };
    el.reset = () => {
      lastPhase = null;
      clearTimeout(fadeTimer);
      el.classList.remove('is-complete', 'is-faded');
    };
    return el;
  }

  // ---- news ----

  function newsList(record, onOpen, onRetry) {
    const r = record || { state: 'loading' };
    let inner;
    if (r.state === 'error') {
      inner = h('div', { class: 'news-state' }, h('span', { text: "Couldn't load news." }),
        button({ variant: 'ghost', label: 'Retry', onClick: onRetry }));
    } else if (r.state !== 'ok') {
      inner = h('div', { class: 'news-state', 'aria-label': 'Loading news' }, spinner(true));
    } else if (!(r.items || []).length) {
      inner = h('div', { class: 'news-state', text: 'Nothing new right now.' });
    } else {
      inner = r.items.slice(0, 6).map((it) => h('button', {
        class: 'news-item' + (it.tag ? '' : ' news-item--notag'),
        type: 'button',
        onClick: () => { if (it.url && onOpen) onOpen(it.url); },
      },
      it.tag ? h('span', { class: 'news-tag', text: it.tag }) : null,
      h('span', { class: 'news-title', text: it.title || '' }),
      h('span', { class: 'news-date', text: HM.fmt.relTime(it.at) }),
      it.body ? h('span', { class: 'news-body', text: it.body }) : null));
    }
    return h('div', { class: 'card card--flush news' }, inner);
  }

  // ---- focus ----

  const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
  const CONTROLS = FOCUSABLE + ', summary';

  // A control told by what it is rather than by which element it is (while
  // it is in the document: a removed field has lost its label); null for
  // anything else.
  function controlKey(e) {
    if (!e || !e.matches || !e.matches(CONTROLS)) return null;
    const label = e.labels && e.labels.length ? e.labels[0].textContent : '';
    return [e.tagName, e.type, e.type === 'radio' ? e.value : '', e.getAttribute('aria-label') || label || e.textContent].join('|');
  }

  // The control in `root` whose key is `key`: the twin of a control in a part
  // drawn anew; null when there is none.
  function twin(key, root) {
    return key === null ? null : HM.qsa(CONTROLS, root).find((e) => controlKey(e) === key) || null;
  }

  // ---- modal ----

  function modal(o) {
    const root = HM.qs('#modal-root') || document.body;
    const before = document.activeElement;
    const beforeKey = controlKey(before);
    const titleId = 'm' + Date.now() + Math.floor(Math.random() * 1000);
    let closed = false;

    function close() {
      if (closed) return;
      closed = true;
      document.removeEventListener('keydown', onKey, true);
      scrim.remove();
      // The control that opened the dialog takes the focus back; if what
      // holds it was drawn anew meanwhile, its twin does.
      const back = before && (document.contains(before) ? before : twin(beforeKey, HM.qs('#main') || document.body));
      if (back && typeof back.focus === 'function') back.focus();
    }

    const cancel = button({
      label: o.cancelLabel || 'Cancel',
      onClick: () => { if (o.onCancel) o.onCancel(); close(); },
    });
    const confirm = o.confirmLabel ? button({
      variant: o.danger ? 'danger' : 'primary',
      label: o.confirmLabel,
      disabled: !!o.confirmDisabled,
      onClick: () => { if (o.onConfirm) o.onConfirm(close); else close(); },
    }) : null;
    const body = typeof o.body === 'string' ? h('p', { text: o.body }) : o.body;
    const dialog = h('div', {
      class: 'modal' + (o.danger ? ' modal--danger' : ''), role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId,
    },
    h('h2', { class: 'modal-title', id: titleId, text: o.title }),
    h('div', { class: 'modal-body' }, body),
    h('div', { class: 'modal-foot' }, cancel, confirm));
    const scrim = h('div', { class: 'scrim' }, dialog);

    function ring() {
      return HM.qsa(FOCUSABLE, dialog).filter((e) => !e.disabled && e.offsetParent !== null);
    }

    function onKey(e) {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        if (o.onCancel) o.onCancel();
        close();
      } else if (e.key === 'Tab') {
        const items = ring();
        if (!items.length) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (e.shiftKey && (document.activeElement === first || !dialog.contains(document.activeElement))) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && (document.activeElement === last || !dialog.contains(document.activeElement))) {
          e.preventDefault();
          first.focus();
        }
      }
    }

    document.addEventListener('keydown', onKey, true);
    root.appendChild(scrim);
    const firstInput = o.focusFirstInput ? HM.qs('input, textarea, select', dialog) : null;
    if (firstInput) firstInput.focus();
    else if (o.focus === 'confirm' && confirm) confirm.focus();
    else cancel.focus();
    return { close, confirm, el: dialog };
  }

  // ---- runes ----

  let runic = null;

  function runicAvailable() {
    if (runic !== null) return runic;
    runic = false;
    try {
      if (!/Windows/.test(global.navigator.userAgent)) return runic;
      const draw = (font) => {
        const c = document.createElement('canvas');
        c.width = 32;
        c.height = 32;
        const g = c.getContext('2d');
        g.font = '20px ' + font;
        g.textBaseline = 'top';
        g.fillText('\u16CB', 4, 4);
        const data = g.getImageData(0, 0, 32, 32).data;
        let sum = 0;
        const lit = [];
        for (let i = 3; i < data.length; i += 4) {
          sum += data[i];
          if (data[i] > 8) lit.push(i);
        }
        return { sum, lit: lit.join(',') };
      };
      const real = draw('"Segoe UI Historic", "Noto Sans Runic", "Junicode"');
      const none = draw('"HM No Such Face 7f3a"');
      runic = real.sum > 0 && real.lit !== none.lit;
    } catch (_) {
      runic = false;
    }
    return runic;
  }

  function runes(text) {
    if (runicAvailable()) {
      return h('div', { class: 'runes', 'aria-hidden': 'true' }, h('span', { class: 'runes-text', text: text || 'ᛋ ᚲ ᛦ ᚱ ᛁ ᛗ' }));
    }
    return h('div', { class: 'runes', 'aria-hidden': 'true' },
      h('span', { class: 'runes-rim' },
        h('span', { class: 'rim-line' }), h('span', { class: 'rim-rivet' }), h('span', { class: 'rim-rivet' }),
        h('span', { class: 'rim-rivet' }), h('span', { class: 'rim-line' })));
  }

  HM.ui = {
    button, copyButton, field, checkbox, radio, strip, details, sectionHead, subHead,
    statusChip, chipView, statusIsStale: isStale, STATUS_MS, progressBar, newsList, modal, controlKey, twin, runes, runicAvailable, spinner,
  };
})(typeof window !== 'undefined' ? window : globalThis);
