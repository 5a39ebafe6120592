// The app shell: titlebar, routing, backend events, keyboard, the close
// confirmation, start-up and the polling timers; the realm rail beside the
// content is its own module (80-rail.js).
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;
  const store = HM.store;
  const call = (name, ...args) => HM.bridge.call(name, ...args);

  const TABS = [{ id: 'home', label: 'Play' }, { id: 'settings', label: 'Settings' }];
  const PINNED_BLOCKERS = new Set(['skse']);
  // Actions that may have fixed what a blocker shows: a fresh state follows.
  const RECHECK = new Set(['Retry', 'RecheckGame', 'ChooseGameFolder', 'CheckForUpdates']);
  // Play states under which the version explainer the player opened stays.
  const EXPLAINER_HOLDS = new Set(['unsupported', 'launching', 'checking']);
  const POLL_MS = 60000;
  const PROGRESS_CLEAR_MS = 1200;
  // A backend that never answers the first read must not leave a blank window.
  const BOOT_ANSWER_MS = 15000;
  const START_FAILED = 'The launcher could not start';

  const els = {};
  // Re-checks the player started from a blocker screen, still under way.
  let rechecks = 0;
  let charactersInFlight = false;
  let mounted = { route: '', el: null };
  let booted = false;

  // ---- shared calls ----

  function go(screen) {
    store.patch({ screen });
  }

  function startFailed(e) {
    const err = HM.bridge.error(e);
    store.replace({ blocker: { kind: 'error', title: START_FAILED, message: err.message, detail: err.detail } });
  }

  // Whether the blocker on screen stays through a state without one. While a
  // re-check the player started from it runs, the states on its way have the
  // fault cleared and say nothing yet: the screen waits for the answer. The
  // version explainer the player opened stays while the game is still
  // unsupported, or while a job winding down or a check may still say so.
  // Nothing else outlives a state that no longer holds its condition.
  function blockerHeld(b, play) {
    if (rechecks > 0) return true;
    return b.opened === true && b.kind === 'unsupported-version' && EXPLAINER_HOLDS.has(play);
  }

  // What a state read or push maps to, keeping what the page holds that the
  // state does not carry: the news it fetched (unless the state brings news),
  // the blocker on screen and its own notices, while they still hold.
  function keepPageHeld(mapped) {
    if (!mapped) return mapped;
    const st = store.get();
    if (!mapped.news.items.length) mapped.news = st.news;
    const b = st.blocker;
    if (b && !mapped.blocker && blockerHeld(b, (mapped.play || {}).state)) mapped.blocker = b;
    // An error that came with a blocker goes with it: its condition is over.
    const over = b && (!mapped.blocker || mapped.blocker.kind !== b.kind) ? b.kind : '';
    const own = st.notices.filter((n) => n.page && !(over && n.kind === over) && !mapped.notices.some((x) => x.text === n.text));
    mapped.notices = mapped.notices.concat(own).map((n) => (n.id === CHANNEL_NOTICE ? channelChecked(n, mapped) : n));
    return mapped;
  }

  // A channel switch says so on the Play screen, and then what the check of
  // that channel found.
  const CHANNEL_NOTICE = 'channel';
  const CHANNEL_NAMES = { stable: 'Stable', dev: 'Dev' };

  function channelChosen(channel) {
    const text = 'Switched to the ' + (CHANNEL_NAMES[channel] || channel) + ' channel. Checking it for updates…';
    const notice = { id: CHANNEL_NOTICE, tone: 'info', text, dismissible: true, page: true, channel, checking: true };
    const others = store.get().notices.filter((n) => n.id !== CHANNEL_NOTICE);
    store.patch({ screen: 'home', notices: others.concat(notice) });
    announce(text);
    // The check may already be over: a read says so either way.
    refresh();
  }

  function channelChecked(n, mapped) {
    if (!n.checking || mapped.client.channel !== n.channel || mapped.play.state === 'checking') return n;
    // What the check found, not what else stands before Play (a character).
    const sub = HM.derive.playButton(Object.assign({}, store.get(), mapped, { characters: {} })).sub;
    const text = 'Now on the ' + (CHANNEL_NAMES[n.channel] || n.channel) + ' channel.' + (sub ? ' ' + sub + '.' : '');
    announce(text);
    return Object.assign({}, n, { checking: false, tone: 'success', text });
  }

  // `before` runs as the read lands, ahead of the store change it makes.
  function refresh(before) {
    const land = (mapped) => {
      if (before) before();
      store.set(keepPageHeld(mapped));
    };
    return call('GetState').then(land, (e) => {
      if (before) before();
      startFailed(e);
    });
  }

  function refreshNews() {
    store.replace({ news: { state: 'loading', items: [] } });
    return call('News').then(
      (r) => store.replace({ news: { state: 'ok', items: r.items } }),
      () => store.replace({ news: { state: 'error', items: [] } }));
  }

  function refreshCharacters() {
    if (charactersInFlight) return Promise.resolve();
    charactersInFlight = true;
    store.patch({ characters: { state: 'loading' } });
    return call('Characters').then((r) => {
      charactersInFlight = false;
      const selected = store.get().realms.selected;
      if (selected && r.realm && selected !== r.realm) return;
      store.replace({ characters: { state: 'ok', items: r.items, slots: r.slots, selectedId: r.selectedId, manage: r.manage, realm: r.realm } });
    }, () => {
      charactersInFlight = false;
      store.patch({ characters: { state: 'error' } });
    });
  }

  function askCharactersIfWaiting() {
    const st = store.get();
    if (st.accounts.enabled && st.account.loggedIn && st.characters.state === 'loading' && !charactersInFlight) {
      refreshCharacters();
    }
  }

  // The chip keeps what it shows while it asks again (a status that grows old
  // meanwhile says so itself); `blank` shows the asking, for a new realm or
  // the player's Retry.
  function refreshStatus(blank) {
    if (blank === true) store.patch({ status: { state: 'checking', at: 0 } });
    return call('ServerStatus').then(
      (s) => store.replace({ status: s }),
      () => store.patch({ status: { state: 'unknown' } }));
  }

  function showError(e) {
    const err = HM.bridge.error(e);
    announce(err.message);
    // Out of reach is said once, by the message already on screen.
    const st = store.get();
    if (err.kind === 'transport' && (HM.derive.serviceDown(st) || HM.derive.offlineNoticed(st))) return;
    const notice = { id: 'err' + Date.now(), tone: 'error', text: err.message, hint: err.hint, detail: err.detail, dismissible: true, page: true, kind: err.kind };
    const others = store.get().notices.filter((n) => !(n.page && n.text === notice.text));
    store.patch({ notices: others.concat(notice) });
  }

  function showUnsupported() {
    const g = store.get().game;
    store.replace({ blocker: { kind: 'unsupported-version', have: g.version, supported: g.supportedVersions, helpUrl: g.helpUrl, opened: true } });
  }

  function closeBlocker() {
    store.patch({ blocker: null });
  }

  function dismiss(key) {
    store.patch({ firstRun: { [key]: false } });
    call('DismissNotice', key).catch(() => {});
  }

  function dismissNotice(id) {
    store.patch({ notices: store.get().notices.filter((n) => n.id !== id) });
    call('DismissNotice', id).catch(() => {});
  }

  function announce(message) {
    const live = els.live;
    if (!live) return;
    live.textContent = '';
    setTimeout(() => { live.textContent = message; }, 30);
  }

  const SIGNED_OUT_NOTICE = 'signed-out';

  // "Play offline" from the sign-in screen: the Play screen shows the run
  // without a sign-in, with a way back to it. Like the Play control, it starts
  // nothing while that could not be pressed (the game is already running).
  function playOffline() {
    const notice = {
      id: SIGNED_OUT_NOTICE, tone: 'info', page: true, dismissible: false, action: 'SignIn', actionLabel: 'Log in',
      text: "You're not signed in. The launcher plays the client you already have.",
    };
    const others = store.get().notices.filter((n) => n.id !== SIGNED_OUT_NOTICE);
    store.patch({ offlinePlay: true, screen: 'home', notices: others.concat(notice) });
    if (HM.derive.playButton(store.get()).enabled) call('PlayOffline').catch(() => {});
  }

  function backToSignIn() {
    store.patch({ offlinePlay: false, screen: 'login', notices: store.get().notices.filter((n) => n.id !== SIGNED_OUT_NOTICE) });
  }

  function onSignedIn(account, fromRegistration) {
    const a = account || {};
    // A new account starts with the welcome alone: older notices go, and
    // those of the backend's state are dismissed so that the next state read
    // does not bring them back. A standing condition (not dismissible) comes
    // back with that read while it holds.
    if (fromRegistration) {
      for (const n of store.get().notices) {
        if (n.dismissible !== false) call('DismissNotice', n.id).catch(() => {});
      }
    }
    const next = {
      account: { loggedIn: true, email: a.email || '', displayName: a.displayName || '', accountId: a.accountId || 0, sessionExpired: false },
      screen: 'home',
      offlinePlay: false,
      notices: fromRegistration ? [] : store.get().notices.filter((n) => n.id !== SIGNED_OUT_NOTICE),
    };
    if (a.sessionOnly) {
      next.notices = next.notices.concat([{
        id: 'session-only', tone: 'warning', dismissible: true, page: true,
        text: "You're signed in for this session only: the launcher couldn't save your sign-in, so you'll sign in again next time.",
      }]);
    }
    if (fromRegistration) {
      next.notices = next.notices.concat([{
        id: 'welcome', tone: 'success', dismissible: true, page: true,
        text: "You're in. There's no confirmation email — we don't send mail yet. If you forget your password, an admin resets it.",
      }]);
    }
    store.patch(next);
    refresh();
    refreshCharacters();
  }

  function changeProfileId() {
    const st = store.get();
    const input = HM.ui.field({ label: 'Player id', inputmode: 'numeric', inputClass: 'input--num', autocomplete: 'off', maxlength: '12' });
    const dlg = HM.ui.modal({
      title: 'Use a different player id?',
      danger: true,
      body: h('div', { class: 'stack-12' },
        h('p', { text: "You'll play as a different character. Your current one isn't deleted — write this id down first." }),
        h('div', { class: 'pid-box t-num-lg', text: HM.fmt.digits(st.profileId) }),
        input),
      confirmLabel: 'Use this id',
      confirmDisabled: true,
      focusFirstInput: true,
      onConfirm: (close) => {
        call('SetProfileID', Number(input.input.value.trim())).then(() => { close(); refresh(); }, (e) => input.setError(HM.bridge.error(e).message));
      },
    });
    input.input.addEventListener('input', () => {
      dlg.confirm.disabled = !/^\d{4,12}$/.test(input.input.value.trim());
    });
  }

  function quit() {
    call('Close').catch(() => HM.bridge.quit());
  }

  function requestClose() {
    const play = store.get().play.state;
    if (play !== 'updating' && play !== 'repairing') {
      quit();
      return;
    }
    if (HM.qs('.modal[data-close-confirm]')) return;
    const dlg = HM.ui.modal({
      title: 'Stop the update?',
      body: "Downloaded files are kept and it'll pick up where it left off.",
      cancelLabel: 'Keep downloading',
      confirmLabel: 'Stop and close',
      onConfirm: (close) => { close(); quit(); },
    });
    dlg.el.dataset.closeConfirm = '';
  }

  function checkForUpdates() {
    call('CheckForUpdates').catch(() => {});
  }

  // In the browser the launcher has no window to open a folder on: the log
  // comes to the page instead, its last lines, to read or copy.
  function showLog() {
    call('ReadLog').then((r) => {
      const lines = Array.isArray(r.lines) ? r.lines : [];
      const text = lines.join('\n');
      const view = h('pre', { class: 'log-view', tabindex: '0', 'aria-label': 'Launcher log', text: text || 'The log is empty.' });
      const where = r.cut ? 'The last ' + lines.length + ' lines of ' + r.path : r.path;
      const dlg = HM.ui.modal({
        title: 'Launcher log',
        body: h('div', { class: 'stack-8' }, h('p', { class: 't-small muted selectable', text: where }), view),
        cancelLabel: 'Close',
        confirmLabel: 'Copy',
        focus: 'confirm',
        onConfirm: () => {
          const label = HM.qs('.btn-label', dlg.confirm) || dlg.confirm;
          HM.bridge.clipboard(text).then((ok) => {
            label.textContent = ok ? 'Copied' : 'Select and copy';
            setTimeout(() => { label.textContent = 'Copy'; }, 1200);
          });
        },
      });
      dlg.el.classList.add('modal--wide');
      view.scrollTop = view.scrollHeight;
    }, showError);
  }

  function runAction(action) {
    if (action === 'OpenLogFolder' && HM.bridge.inBrowser()) {
      showLog();
      return;
    }
    if (action === 'ShowUnsupported') {
      showUnsupported();
      return;
    }
    if (action === 'SignIn') {
      backToSignIn();
      return;
    }
    const recheck = RECHECK.has(action);
    // A re-check from a blocker keeps its screen until the state read after
    // its answer lands: a push from the check's way there may still be late.
    const held = recheck && !!store.get().blocker;
    if (held) rechecks++;
    const release = () => { if (held) rechecks--; };
    return call(action).then(() => {
      if (recheck) return refresh(release);
      return undefined;
    }, (e) => {
      release();
      showError(e);
    });
  }

  // ---- chrome ----

  function titlebar() {
    els.tabs = TABS.map((t) => h('button', { class: 'tab', type: 'button', dataset: { id: t.id }, text: t.label, onClick: () => go(t.id) }));
    els.version = h('button', { class: 'tb-version', type: 'button', title: 'Check for updates', onClick: checkForUpdates });
    return h('header', { class: 'titlebar' },
      h('img', {
        class: 'tb-mark', src: 'img/mark-24.png', alt: '', width: '18', height: '18', draggable: 'false',
        srcset: 'img/mark-24.png 1.33x, img/mark-32.png 1.78x, img/mark-48.png 2.67x',
      }),
      h('span', { class: 'tb-word', text: 'Hollowmarch' }),
      h('nav', { class: 'tabs', 'aria-label': 'Launcher sections' }, els.tabs),
      h('span', { class: 'tb-spacer' }),
      els.version,
      h('button', { class: 'winbtn', type: 'button', 'aria-label': 'Minimise', title: 'Minimise', onClick: () => HM.bridge.minimise() }, HM.icon('minimise')),
      h('button', { class: 'winbtn winbtn--close', type: 'button', 'aria-label': 'Close', title: 'Close', onClick: requestClose }, HM.icon('close')));
  }

  function logoutDialog() {
    HM.ui.modal({
      title: 'Log out?',
      body: h('div', { class: 'stack-8' },
        h('p', { text: 'This deletes the saved sign-in from this PC.' }),
        h('p', { class: 't-small muted', text: 'It also removes Data/Platform/PluginsNoLoad/auth-data-no-load.js from your Skyrim folder, so the game stops signing you in automatically.' })),
      confirmLabel: 'Log out',
      onConfirm: (close) => {
        call('Logout').then(() => { close(); refresh(); }, (e) => { close(); showError(e); });
      },
    });
  }

  // ---- routing and screens ----

  function routeOf(st) {
    const b = st.blocker;
    if (b && PINNED_BLOCKERS.has(b.kind)) return 'blocker:' + b.kind;
    if (st.accounts.enabled && !st.account.loggedIn && !st.offlinePlay) return st.screen === 'register' ? 'register' : 'login';
    if (b && (!st.screen || st.screen === 'home')) return 'blocker:' + b.kind;
    if (TABS.some((t) => t.id === st.screen)) return st.screen;
    return 'home';
  }

  // What the screens and the rail may ask of the shell: every factory is
  // handed this instead of reaching up into HM.app.
  const actions = Object.freeze({
    go, refresh, refreshNews, refreshCharacters, refreshStatus, showError, showUnsupported, closeBlocker,
    dismiss, dismissNotice, changeProfileId, onSignedIn, playOffline, runAction, logoutDialog, announce, channelChosen,
  });

  // The screen contract. A screen factory takes the store and the actions (a
  // blocker's factory takes its kind and record first) and returns the
  // screen's element, which may offer these as its own functions:
  //   update(st)     draw from the store: once mounted, then after every change
  //   destroy()      release its timers, just before it is removed
  //   focus()        take the focus once mounted (its own: every element has one)
  //   onKey(e)       the Esc key while it is mounted; says whether it used it
  //   playEnabled()  whether its Play control can be pressed (for Enter)
  //   play()         press that control
  function callScreen(el, name, ...args) {
    const fn = el && Object.prototype.hasOwnProperty.call(el, name) ? el[name] : null;
    return typeof fn === 'function' ? fn.apply(el, args) : undefined;
  }

  function makeScreen(route, st) {
    const screens = HM.screens || {};
    if (route.startsWith('blocker:')) return screens.blocker(route.slice(8), st.blocker, st, actions);
    return (typeof screens[route] === 'function' ? screens[route] : screens.home)(st, actions);
  }

  function mount(route, st) {
    const next = makeScreen(route, st);
    if (mounted.el) {
      callScreen(mounted.el, 'destroy');
      mounted.el.remove();
    }
    mounted = { route, el: next };
    els.main.appendChild(next);
    document.title = 'Hollowmarch — ' + route.replace(/^blocker:/, '');
    callScreen(next, 'update', st);
    callScreen(next, 'focus');
  }

  function render(st) {
    const route = routeOf(st);
    els.rail.hidden = route === 'login' || route === 'register';
    const play = st.play.state;
    document.body.classList.toggle('is-busy', play === 'updating' || play === 'repairing');
    els.version.textContent = 'v' + st.version;
    els.version.classList.toggle('has-update', !!st.launcherUpdate);
    els.version.title = HM.updateLabel(st) || 'Check for updates';
    els.rail.update(st);
    const current = route.startsWith('blocker:') ? 'home' : route;
    for (const t of els.tabs) {
      const on = t.dataset.id === current;
      t.classList.toggle('is-current', on);
      if (on) t.setAttribute('aria-current', 'page');
      else t.removeAttribute('aria-current');
    }
    if (route !== mounted.route) mount(route, st);
    else callScreen(mounted.el, 'update', st);
  }

  // ---- backend events ----

  let progressToken = '';

  function tokenOf(ev) {
    return [ev.phase, ev.at, ev.message, ev.bytesDone].join('|');
  }

  // Applies the store change the adapter makes of an event; returns it.
  function applyEvent(name, payload) {
    const change = HM.adapter.mapEvent(name, payload, store.get());
    if (change) store.replace(change);
    return change;
  }

  const EVENTS = {
    'launcher:state': (state) => {
      const mapped = keepPageHeld(HM.adapter.mapState(state));
      if (mapped) store.patch(mapped);
      askCharactersIfWaiting();
    },
    'launcher:progress': (payload) => {
      const change = applyEvent('launcher:progress', payload);
      if (!change || !change.progress.terminal) return;
      const token = tokenOf(change.progress);
      progressToken = token;
      setTimeout(() => {
        const p = store.get().progress;
        if (p && tokenOf(p) === token && progressToken === token) store.patch({ progress: null });
      }, PROGRESS_CLEAR_MS);
    },
    'launcher:error': (fault) => {
      if (!fault || !fault.error) return;
      showError({ ...fault, kind: HM.adapter ? HM.adapter.pageKind(fault.kind) : fault.kind });
    },
    'launcher:needs-game-folder': (p) => applyEvent('launcher:needs-game-folder', p),
    'launcher:unsupported-version': (p) => applyEvent('launcher:unsupported-version', p),
    'launcher:needs-skse': (p) => applyEvent('launcher:needs-skse', p),
    'launcher:server-status': (s) => applyEvent('launcher:server-status', s),
    'launcher:launched': () => announce('Skyrim is starting.'),
    'launcher:close-requested': () => requestClose(),
  };

  // ---- keyboard and context menu ----

  const NOT_FOR_ENTER = 'button, input, a, summary, select, textarea';

  function onKey(e) {
    const key = e.key;
    if (key === 'F5' || (e.ctrlKey && (key === 'r' || key === 'R'))) {
      e.preventDefault();
      checkForUpdates();
      return;
    }
    if (key === 'Escape') {
      callScreen(mounted.el, 'onKey', e);
      return;
    }
    if (key === 'Enter' && mounted.route === 'home') {
      const t = e.target;
      if (t && t.closest && t.closest(NOT_FOR_ENTER)) return;
      if (HM.qs('.scrim')) return;
      if (!callScreen(mounted.el, 'playEnabled')) return;
      e.preventDefault();
      callScreen(mounted.el, 'play');
    }
  }

  const MENU_ALLOWED = 'input, textarea, .details-body, .pid-box, .selectable';

  function onContextMenu(e) {
    const t = e.target;
    if (t && t.closest && t.closest(MENU_ALLOWED)) return;
    e.preventDefault();
  }

  // ---- start-up ----

  function boot() {
    if (booted) return;
    booted = true;
    els.win = HM.qs('#win');
    els.body = HM.qs('#body');
    els.live = HM.qs('#live');
    els.win.insertBefore(titlebar(), els.body);
    els.rail = HM.rail(actions);
    els.main = h('main', { class: 'content', id: 'main' });
    els.body.append(els.rail, els.main);

    document.addEventListener('keydown', onKey);
    document.addEventListener('contextmenu', onContextMenu);
    store.subscribe(render);
    for (const name of Object.keys(EVENTS)) HM.bridge.on(name, EVENTS[name]);
    render(store.get());

    let answered = false;
    const watchdog = setTimeout(() => {
      if (!answered) {
        startFailed({ kind: 'timeout', message: "The launcher's background service did not answer.", detail: 'GetState: no answer after ' + BOOT_ANSWER_MS / 1000 + ' s' });
      }
    }, BOOT_ANSWER_MS);
    refresh().then(() => {
      answered = true;
      clearTimeout(watchdog);
      els.rail.refresh();
      refreshStatus();
      refreshNews();
      askCharactersIfWaiting();
    });

    global.addEventListener('focus', () => refreshStatus());
    setInterval(() => {
      if (document.hidden) return;
      els.rail.poll();
    }, POLL_MS);
    // The status is asked for more often: a server that went down must not
    // read as online for long.
    setInterval(() => {
      if (!document.hidden) refreshStatus();
    }, HM.ui.STATUS_MS);
  }

  const refreshRealms = () => els.rail.refresh();
  const selectRealm = (key) => els.rail.select(key);

  HM.app = {
    boot, go, refresh, refreshNews, refreshCharacters, refreshStatus, refreshRealms, selectRealm,
    showError, showUnsupported, closeBlocker, dismiss, dismissNotice, changeProfileId, onSignedIn,
    announce, requestClose, runAction, logoutDialog, playOffline, PINNED_BLOCKERS, RECHECK, routeOf,
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})(window);
