// The app shell: titlebar, realm rail, routing, backend events, keyboard,
// the close confirmation, start-up and the polling timers.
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
  const REALM_RETRIES = 5;
  const REALM_RETRY_MS = 2500;
  const POLL_MS = 60000;
  const PROGRESS_CLEAR_MS = 1200;
  // A backend that never answers the first read must not leave a blank window.
  const BOOT_ANSWER_MS = 15000;
  const START_FAILED = 'The launcher could not start';

  const els = {};
  const rail = { seenReal: false, asked: false, failed: false, retries: 0, retryTimer: 0 };
  let charactersInFlight = false;
  let mounted = { route: '', el: null };
  let booted = false;

  // ---- shared calls ----

  function go(screen) {
    store.patch({ screen });
  }

  function startFailed(e) {
    const err = HM.bridge.error(e);
    store.patch({ blocker: { kind: 'error', title: START_FAILED, message: err.message, detail: err.detail } });
  }

  // What a state read or push maps to, keeping what the page holds that the
  // state does not carry: the news it fetched (unless the state brings news)
  // and its own notices, until they are dismissed or the backend's notices
  // say the same thing.
  function keepPageHeld(mapped) {
    if (!mapped) return mapped;
    const st = store.get();
    if (!mapped.news.items.length) mapped.news = st.news;
    const own = st.notices.filter((n) => n.page && !mapped.notices.some((b) => b.text === n.text));
    mapped.notices = mapped.notices.concat(own);
    // The version explainer the player opened stays open while the game is
    // still unsupported, or while a job winding down or a check may still
    // say so: a state on its way must not close it under the player's
    // pointer.
    const b = st.blocker;
    const play = (mapped.play || {}).state;
    if (b && b.opened && !mapped.blocker && EXPLAINER_HOLDS.has(play)) mapped.blocker = b;
    return mapped;
  }

  function refresh() {
    return call('GetState').then((mapped) => store.set(keepPageHeld(mapped)), (e) => startFailed(e));
  }

  function refreshNews() {
    store.patch({ news: { state: 'loading', items: [] } });
    return call('News').then(
      (r) => store.patch({ news: { state: 'ok', items: r.items } }),
      () => store.patch({ news: { state: 'error', items: [] } }));
  }

  function refreshCharacters() {
    if (charactersInFlight) return Promise.resolve();
    charactersInFlight = true;
    store.patch({ characters: { state: 'loading' } });
    return call('Characters').then((r) => {
      charactersInFlight = false;
      const selected = store.get().realms.selected;
      if (selected && r.realm && selected !== r.realm) return;
      store.patch({ characters: { state: 'ok', items: r.items, slots: r.slots, selectedId: r.selectedId, manage: r.manage, realm: r.realm } });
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

  function refreshStatus() {
    store.patch({ status: { state: 'checking' } });
    return call('ServerStatus').then(
      (s) => store.patch({ status: s }),
      () => store.patch({ status: { state: 'unknown' } }));
  }

  function showError(e) {
    const err = HM.bridge.error(e);
    announce(err.message);
    const notice = { id: 'err' + Date.now(), tone: 'error', text: err.message, detail: err.detail, dismissible: true, page: true };
    const others = store.get().notices.filter((n) => !(n.page && n.text === notice.text));
    store.patch({ notices: others.concat(notice) });
  }

  function showUnsupported() {
    const g = store.get().game;
    store.patch({ blocker: { kind: 'unsupported-version', have: g.version, supported: g.supportedVersions, helpUrl: g.helpUrl, opened: true } });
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
    const next = {
      account: { loggedIn: true, email: a.email || '', displayName: a.displayName || '', accountId: a.accountId || 0 },
      screen: 'home',
      offlinePlay: false,
      notices: store.get().notices.filter((n) => n.id !== SIGNED_OUT_NOTICE),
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

  function runAction(action) {
    if (action === 'ShowUnsupported') {
      showUnsupported();
      return;
    }
    if (action === 'SignIn') {
      backToSignIn();
      return;
    }
    call(action).then(() => {
      if (RECHECK.has(action)) refresh();
    }, showError);
  }

  // ---- realm rail ----

  function population(r) {
    return r.maxPlayers > 0 ? r.players + ' / ' + r.maxPlayers : String(r.players || 0);
  }

  function realmRow(r, selected, provisional) {
    let mode = 'checking';
    let sub = 'checking';
    let tip = 'Checking ' + r.name + '…';
    if (!provisional && r.online) {
      mode = 'online';
      sub = population(r);
      tip = r.name + ' — ' + population(r) + ' playing';
    } else if (!provisional) {
      mode = 'offline';
      sub = 'offline';
      tip = r.name + ' is not answering';
    }
    const isSel = r.key === selected;
    return h('button', {
      class: 'realm is-' + mode + (isSel ? ' is-selected' : ''),
      type: 'button',
      title: tip,
      'aria-current': isSel ? 'true' : null,
      onClick: () => selectRealm(r.key),
    },
    h('span', { class: 'realm-dot', 'aria-hidden': 'true' }),
    h('span', { class: 'realm-name', text: r.name || r.key }),
    h('span', { class: 'realm-sub', text: sub }));
  }

  function drawRealms() {
    const { items, selected, provisional } = store.get().realms;
    const list = items || [];
    if (!provisional && list.length) rail.seenReal = true;
    const key = JSON.stringify([list, selected, !!provisional]);
    if (els.realms.dataset.key !== key) {
      els.realms.dataset.key = key;
      const hadFocus = els.realms.contains(document.activeElement) ? document.activeElement.textContent : null;
      HM.fill(els.realms, list.map((r) => realmRow(r, selected, !!provisional)));
      if (hadFocus !== null) {
        const same = HM.qsa('.realm', els.realms).find((b) => b.textContent === hadFocus);
        if (same) same.focus();
      }
    }
    els.realms.hidden = list.length === 0;
    els.railEmpty.hidden = list.length > 0 && !rail.failed;
    if (rail.failed) els.railEmpty.textContent = 'Could not reach the realm list.';
    else if (!list.length) els.railEmpty.textContent = emptyRailLine();
  }

  // Without accounts there are no realms to choose: the PC plays on the one
  // server under its player ID, and the rail says so. Only a manifest (which
  // names the client version) tells; without one nothing is known.
  function emptyRailLine() {
    const st = store.get();
    if (!rail.seenReal) return 'Looking for realms…';
    if (!st.accounts.enabled && st.client.version) return "Accounts aren't enabled yet — you're playing with a player ID on this PC.";
    return 'No realms are available right now.';
  }

  function refreshRealms() {
    rail.asked = true;
    return call('Realms').then((r) => {
      rail.failed = false;
      if (r.provisional) {
        if (rail.retries < REALM_RETRIES) {
          rail.retries++;
          clearTimeout(rail.retryTimer);
          rail.retryTimer = setTimeout(() => { rail.asked = false; refreshRealms(); }, REALM_RETRY_MS);
        }
      } else {
        rail.retries = 0;
        rail.seenReal = true;
      }
      store.patch({ realms: { items: r.items, selected: r.selected, provisional: !!r.provisional } });
    }, () => {
      rail.failed = true;
      drawRealms();
    });
  }

  function selectRealm(key) {
    if (store.get().realms.selected === key) return Promise.resolve();
    store.patch({ characters: { items: [], state: 'loading', selectedId: 0 } });
    return call('SelectRealm', key).then((r) => {
      store.patch({ realms: { items: r.items, selected: r.selected, provisional: !!r.provisional } });
      refreshCharacters();
      refreshStatus();
      announce('Realm changed to ' + key);
    }, (e) => {
      refreshCharacters();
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

  function railEl() {
    els.realms = h('div', { class: 'realms' });
    els.railEmpty = h('p', { class: 'rail-empty', text: 'Looking for realms…' });
    els.accountName = h('span', { class: 'account-name' });
    els.account = h('div', { class: 'account', hidden: true }, els.accountName,
      h('button', { class: 'link-btn', type: 'button', title: 'Log out of this PC', text: 'Log out', onClick: logoutDialog }));
    els.chip = HM.ui.statusChip(() => refreshStatus());
    return h('aside', { class: 'rail', 'aria-label': 'Realms and server status' },
      h('img', {
        class: 'rail-mark', src: 'img/mark-48.png', alt: '', width: '40', height: '40', draggable: 'false',
        srcset: 'img/mark-48.png 1.2x, img/mark-64.png 1.6x, img/mark-128.png 3.2x',
      }),
      h('h2', { class: 'rail-head t-label', text: 'Realms' }),
      els.realms,
      els.railEmpty,
      h('div', { class: 'rail-spacer' }),
      HM.ui.runes('ᛋ ᚲ ᛦ ᚱ ᛁ ᛗ'),
      els.account,
      els.chip);
  }

  function updateAccount(st) {
    const show = st.accounts.enabled && st.account.loggedIn;
    els.account.hidden = !show;
    if (!show) return;
    const a = st.account;
    els.accountName.textContent = a.displayName || a.email || 'Signed in';
    els.accountName.title = a.email || a.displayName || '';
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

  function makeScreen(route, st) {
    const screens = HM.screens || {};
    if (route.startsWith('blocker:')) {
      const kind = route.slice(8);
      return screens.blocker(kind, st.blocker, st);
    }
    return (typeof screens[route] === 'function' ? screens[route] : screens.home)(st);
  }

  function mount(route, st) {
    const next = makeScreen(route, st);
    if (mounted.el) {
      if (typeof mounted.el.destroy === 'function') mounted.el.destroy();
      mounted.el.remove();
    }
    mounted = { route, el: next };
    els.main.appendChild(next);
    document.title = 'Hollowmarch — ' + route.replace(/^blocker:/, '');
    if (typeof next.update === 'function') next.update(st);
    if (Object.prototype.hasOwnProperty.call(next, 'focus')) next.focus();
  }

  function render(st) {
    if (!rail.seenReal && !rail.asked && st.accounts.enabled) refreshRealms();
    const route = routeOf(st);
    els.rail.hidden = route === 'login' || route === 'register';
    const play = st.play.state;
    document.body.classList.toggle('is-busy', play === 'updating' || play === 'repairing');
    els.version.textContent = 'v' + st.version;
    els.version.classList.toggle('has-update', !!st.launcherUpdate);
    els.version.title = HM.updateLabel(st) || 'Check for updates';
    els.chip.update(st.status);
    updateAccount(st);
    drawRealms();
    const current = route.startsWith('blocker:') ? 'home' : route;
    for (const t of els.tabs) {
      const on = t.dataset.id === current;
      t.classList.toggle('is-current', on);
      if (on) t.setAttribute('aria-current', 'page');
      else t.removeAttribute('aria-current');
    }
    if (route !== mounted.route) mount(route, st);
    else if (mounted.el && typeof mounted.el.update === 'function') mounted.el.update(st);
  }

  // ---- backend events ----

  let progressToken = '';
  const EVENT_FIELDS = {
    phase: '', message: '', detail: '', filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0,
    bytesPerSec: 0, etaSeconds: -1, indeterminate: false, error: '', terminal: false, at: 0,
  };

  function tokenOf(ev) {
    return [ev.phase, ev.at, ev.message, ev.bytesDone].join('|');
  }

  const EVENTS = {
    'launcher:state': (state) => {
      const mapped = HM.adapter ? keepPageHeld(HM.adapter.mapState(state)) : null;
      if (mapped) store.patch(mapped);
      askCharactersIfWaiting();
    },
    'launcher:progress': (ev) => {
      if (!ev) return;
      // Every field spelled out: the store merges records, and an event must
      // not inherit a field of the one before it.
      store.patch({ progress: Object.assign({}, EVENT_FIELDS, ev) });
      if (ev.terminal) {
        const token = tokenOf(ev);
        progressToken = token;
        setTimeout(() => {
          const p = store.get().progress;
          if (p && tokenOf(p) === token && progressToken === token) store.patch({ progress: null });
        }, PROGRESS_CLEAR_MS);
      }
    },
    'launcher:error': (fault) => {
      if (!fault || !fault.error) return;
      showError(fault);
    },
    'launcher:needs-game-folder': (p) => {
      const searched = p && Array.isArray(p.searched) ? p.searched : store.get().game.searched;
      store.patch({ blocker: { kind: 'game-not-found' }, game: { searched } });
    },
    'launcher:unsupported-version': (p) => {
      const q = p || {};
      store.patch({ blocker: { kind: 'unsupported-version', have: q.have || '', supported: q.supported || [], helpUrl: q.helpUrl || '' } });
    },
    'launcher:needs-skse': (p) => {
      const q = p || {};
      store.patch({
        blocker: {
          kind: 'skse', version: '', archiveName: q.archiveName || '', downloadsDir: q.downloadsDir || '',
          page: q.page || '', stage: 'watching',
        },
      });
    },
    'launcher:server-status': (s) => {
      const q = s || {};
      store.patch({
        status: {
          state: q.state || 'unknown', name: q.name || '', ping: q.pingMs || 0,
          players: typeof q.players === 'number' ? q.players : -1, maxPlayers: q.maxPlayers || 0,
        },
      });
    },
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
      if (mounted.el && typeof mounted.el.onKey === 'function') mounted.el.onKey(e);
      return;
    }
    if (key === 'Enter' && mounted.route === 'home') {
      const t = e.target;
      if (t && t.closest && t.closest(NOT_FOR_ENTER)) return;
      if (HM.qs('.scrim')) return;
      if (!mounted.el.playEnabled()) return;
      e.preventDefault();
      mounted.el.play();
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
    els.rail = railEl();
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
      refreshRealms();
      refreshStatus();
      refreshNews();
      askCharactersIfWaiting();
    });

    global.addEventListener('focus', () => refreshStatus());
    setInterval(() => {
      if (document.hidden) return;
      refreshStatus();
      rail.asked = false;
      refreshRealms();
    }, POLL_MS);
  }

  HM.app = {
    boot, go, refresh, refreshNews, refreshCharacters, refreshStatus, refreshRealms, selectRealm,
    showError, showUnsupported, closeBlocker, dismiss, dismissNotice, changeProfileId, onSignedIn,
    announce, requestClose, runAction, logoutDialog, playOffline, PINNED_BLOCKERS, RECHECK, routeOf,
  };

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})(window);
