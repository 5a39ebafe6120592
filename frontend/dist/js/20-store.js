// The page's one store of what it shows, its subscribers, and the Play
// control's view derived from it (shared by the button, its click and Enter).
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});

  const DEFAULTS = {
    version: '0.0.0',
    channel: 'stable',
    manifestUrl: '',
    manifestDefault: '',
    manifestKey: '',
    releasesSigned: false,
    force: false,
    downloadLimit: 0,
    launcherUpdate: null,
    realms: { items: [], selected: '' },
    accounts: { enabled: false, registerOpen: true, host: '' },
    account: { loggedIn: false, email: '', displayName: '', accountId: 0, sessionExpired: false },
    profileId: 0,
    game: { found: false, dir: '', version: '', supported: false, supportedVersions: [], helpUrl: '', searched: [] },
    client: {
      version: '', installedVersion: '', files: 0, bytes: 0, upToDate: false,
      bytesToDownload: 0, filesToDownload: 0, filesToRemove: 0, foreign: [], channel: '',
    },
    status: { state: 'checking', name: '', ping: 0, players: -1, maxPlayers: 0, realm: '', at: 0 },
    news: { state: 'loading', items: [] },
    characters: { state: 'loading', items: [], slots: 1, selectedId: 0, manage: false },
    play: { state: 'checking' },
    progress: null,
    blocker: null,
    notices: [],
    firstRun: { playerId: false, install: false },
    screen: 'home',
    // The player chose to play without signing in: the Play screen shows.
    offlinePlay: false,
  };

  // The page's own keys: the backend's state carries none of them.
  const KEPT_ON_SET = ['characters', 'screen', 'realms', 'offlinePlay'];

  const isPlain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

  function copy(v) {
    if (Array.isArray(v)) return v.map(copy);
    if (isPlain(v)) {
      const out = {};
      for (const k of Object.keys(v)) out[k] = copy(v[k]);
      return out;
    }
    return v;
  }

  function merge(target, patch) {
    for (const k of Object.keys(patch)) {
      const next = patch[k];
      if (isPlain(next) && isPlain(target[k])) merge(target[k], next);
      else target[k] = next;
    }
    return target;
  }

  let state = copy(DEFAULTS);
  const subscribers = [];

  function notify() {
    for (const fn of subscribers.slice()) {
      try {
        fn(state);
      } catch (e) {
        console.error(e);
      }
    }
  }

  function set(next) {
    const kept = {};
    for (const k of KEPT_ON_SET) kept[k] = state[k];
    state = copy(DEFAULTS);
    Object.assign(state, kept);
    if (isPlain(next)) merge(state, next);
    notify();
  }

  function patch(p) {
    if (p === null || p === undefined) return;
    merge(state, p);
    notify();
  }

  // Each top-level key of the change takes its value as it stands, with
  // nothing merged into it: for a producer that hands over a whole record (a
  // progress event, a blocker, an answer), which then never keeps a field of
  // the record before it, and so never has to spell out every key.
  function replace(change) {
    if (!isPlain(change)) return;
    Object.assign(state, change);
    notify();
  }

  function subscribe(fn) {
    subscribers.push(fn);
    return () => {
      const i = subscribers.indexOf(fn);
      if (i >= 0) subscribers.splice(i, 1);
    };
  }

  HM.store = { get: () => state, set, patch, replace, subscribe, notify, DEFAULTS, KEPT_ON_SET };

  // ---- the Play control ----

  // The hosts the launcher actually tries: the manifest's, and the account
  // service's (the same one unless the manifest names another).
  const manifestHost = (st) => HM.hostOf(st.manifestUrl || st.manifestDefault) || HM.DOMAIN;
  const serviceHost = (st) => (st.accounts || {}).host || manifestHost(st);

  // The account service is not answering the signed-in player: its one
  // message (the character panel's, or the offline notice when the manifest
  // host is out of reach too) says so, and nothing else claims otherwise.
  function serviceDown(st) {
    const a = st.accounts || {};
    return a.enabled === true && (st.account || {}).loggedIn === true && (st.characters || {}).state === 'error';
  }
  const offlineNoticed = (st) => (st.notices || []).some((n) => n.id === 'offline');

  const BLOCKED_SUB = {
    'game-not-found': 'Skyrim Special Edition has not been found on this PC',
    'no-proton-prefix': 'Start Skyrim Special Edition once from Steam first',
    permission: "Windows won't let the launcher write to your Skyrim folder",
    'disk-space': 'Not enough free space to install',
    // The blocker names the host tried; the line does not guess one.
    'no-network': "Can't reach the server",
    'file-locked': 'A file the update needs is open in another program',
    'launcher-outdated': 'This launcher is out of date',
  };

  function pendingWork(client) {
    const fmt = HM.fmt;
    if (client.bytesToDownload > 0) return fmt.bytes(client.bytesToDownload) + ' to download';
    if (client.filesToDownload > 0) return fmt.plural(client.filesToDownload, 'file', 'files') + ' to update';
    if (client.filesToRemove > 0) return fmt.plural(client.filesToRemove, 'file', 'files') + ' to tidy up';
    return 'Finishing an unfinished update';
  }

  // A version the launcher read; '' for none (the job reports "unknown").
  const knownVersion = (v) => (v && v !== 'unknown' ? String(v) : '');

  function unsupportedSub(game) {
    if (!knownVersion(game.version)) return "The launcher can't read your Skyrim's version";
    const wanted = (game.supportedVersions || []).length ? game.supportedVersions.join(' or ') : 'a different version';
    return 'Your Skyrim is ' + game.version + ' — Hollowmarch needs ' + wanted;
  }

  function view(label, enabled, extra) {
    return Object.assign({ label, enabled, busy: false, demoted: false, action: 'Play', sub: '', tone: '' }, extra);
  }

  function fromPlayState(st) {
    const client = st.client || {};
    switch ((st.play || {}).state) {
      case 'checking': return view('PLAY', true, { sub: 'Checking for updates…' });
      case 'install': return view('INSTALL & PLAY', true, { sub: pendingWork(client) });
      case 'update': return view('UPDATE & PLAY', true, { sub: pendingWork(client) });
      case 'updating': return view('UPDATING…', false, { busy: true });
      case 'repairing': return view('REPAIRING…', false, { busy: true });
      case 'launching': return view('STARTING…', false, { busy: true });
      case 'running': return view('GAME RUNNING', false, { sub: 'Skyrim is running' });
      case 'unsupported':
        return view('WHAT DO I DO?', true, { demoted: true, action: 'ShowUnsupported', tone: 'warning', sub: unsupportedSub(st.game || {}) });
      case 'offline':
        // The offline notice above says why; the line only names the client.
        return view('PLAY OFFLINE', true, {
          demoted: true, action: 'PlayOffline', tone: 'warning',
          sub: client.installedVersion ? 'Client ' + client.installedVersion : '',
        });
      case 'blocked': {
        const kind = (st.blocker || {}).kind;
        const line = Object.prototype.hasOwnProperty.call(BLOCKED_SUB, kind) ? BLOCKED_SUB[kind] : "Hollowmarch can't start yet — see above";
        return view('PLAY', false, { tone: 'warning', sub: line });
      }
      default:
        // With the service out of reach, "up to date" is no longer known.
        if (serviceDown(st)) return view('PLAY', true, { sub: client.version ? 'Client ' + client.version : '' });
        return view('PLAY', true, { tone: 'ok', sub: 'Up to date' + (client.version ? ' · client ' + client.version : '') });
    }
  }

  function playButton(st) {
    const v = fromPlayState(st);
    const chars = st.characters || {};
    if (v.enabled && (st.play || {}).state !== 'update' && (st.accounts || {}).enabled && (st.account || {}).loggedIn &&
        chars.state === 'ok' && (chars.items || []).length === 0) {
      v.enabled = false;
      v.tone = 'warning';
      v.sub = 'Create a character on this realm first';
    }
    return v;
  }

  HM.derive = { playButton, knownVersion, BLOCKED_SUB, manifestHost, serviceHost, serviceDown, offlineNoticed };
})(typeof window !== 'undefined' ? window : globalThis);
