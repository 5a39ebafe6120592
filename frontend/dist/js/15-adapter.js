// The one place that speaks the backend's language: page operation names to
// bound calls, faulted result records to rejections with page error kinds,
// and the backend's State and event payloads to the store's shape.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});

  const SKSE_PAGE = 'https://skse.silverlock.org/';

  const KIND = {
    cancelled: 'cancelled',
    busy: 'busy',
    offline: 'transport',
    'game-not-found': 'game-not-found',
    'no-proton-prefix': 'no-proton-prefix',
    'unsupported-version': 'unsupported-version',
    'not-writable': 'permission',
    'no-space': 'disk-space',
    'login-required': 'unauthorized',
    'bad-credentials': 'invalid_credentials',
    captcha: 'captcha_required',
    'rate-limited': 'rate_limited',
    'accounts-disabled': 'unsupported',
    'skse-wrong-build': 'skse-wrong-build',
    'no-network': 'no-network',
    'file-locked': 'file-locked',
    'launcher-outdated': 'launcher-outdated',
    'release-refused': 'release-refused',
    banned: 'account_banned',
    unavailable: 'service_unavailable',
    'email-taken': 'email_taken',
    'name-taken': 'display_name_taken',
    'weak-password': 'weak_password',
    'blocked-mods': 'blocked-mods',
    'character-limit': 'character-limit',
    'no-picker': 'no-picker',
    internal: 'internal',
  };

  const STATE_CARRYING = new Set(['GetState', 'Retry', 'RecheckGame', 'CheckForUpdates']);
  const UNBOUND = 'This build of the launcher cannot do that yet.';

  let lastSettings = {};
  // The repair report the player dismissed (its time), so that the state
  // pushes after it do not bring it back.
  let dismissedRepairAt = -1;
  // The other notices of the state the player dismissed, by id, with what
  // they said: one stays away while the state still says the same, and
  // shows again once its condition has ended and come back.
  const dismissed = new Map();
  let lastNotices = [];
  const noticeKey = (n) => str(n.text) + '\n' + str(n.detail);

  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const obj = (v) => (isObject(v) ? v : {});
  const list = (v) => (Array.isArray(v) ? v : []);
  const str = (v) => (typeof v === 'string' ? v : '');
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

  const backend = () => global.HMBackend;

  function raw(method, ...args) {
    const b = backend();
    if (!b || typeof b[method] !== 'function') {
      return Promise.reject({ kind: 'unbound', message: UNBOUND, detail: method + ' is not bound' });
    }
    try {
      return Promise.resolve(b[method](...args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const faulted = (r) => isObject(r) && typeof r.error === 'string' && r.error !== '';

  function pageKind(kind) {
    if (!kind) return 'unknown';
    return Object.prototype.hasOwnProperty.call(KIND, kind) ? KIND[kind] : kind;
  }

  function rejection(r) {
    return {
      kind: pageKind(r.kind),
      message: r.error || 'Something went wrong.',
      detail: str(r.detail),
      hint: str(r.hint),
      retryAfter: num(r.retryAfter),
      captcha: r.challenge || r.captcha || null,
      ban: r.ban || null,
    };
  }

  // Rejects a faulted record; otherwise hands it on.
  function unfault(r) {
    return faulted(r) ? Promise.reject(rejection(r)) : r;
  }

  function withSettings(change) {
    return raw('SetSettings', { ...lastSettings, ...change });
  }

  // The SKSE archive found in Downloads that the player is asked to vouch for.
  function foundArchive(f) {
    if (!isObject(f)) return null;
    return { name: str(f.name), size: num(f.size), at: num(f.at) };
  }

  function statusRecord(server, missingState) {
    const s = obj(server);
    return {
      state: s.state || missingState,
      name: str(s.name),
      ping: num(s.pingMs),
      players: typeof s.players === 'number' ? s.players : -1,
      maxPlayers: num(s.maxPlayers),
      realm: str(s.realm),
      at: num(s.at),
    };
  }

  function currentBlocker() {
    return HM.store && HM.store.get ? HM.store.get().blocker : null;
  }

  const TABLE = {
    GetState: () => raw('Status'),
    Retry: () => raw('Preflight'),
    CheckForUpdates: () => raw('Preflight'),
    RecheckGame: () => {
      const b = backend();
      const answer = b && typeof b.ResolveUnsupportedVersion === 'function'
        ? raw('ResolveUnsupportedVersion', false).then(unfault)
        : Promise.resolve();
      return answer.then(() => raw('Preflight'));
    },
    Play: () => raw('Play'),
    PlayOffline: () => raw('Play'),
    PlayAs: (id) => raw('SelectCharacter', Number(id)).then(unfault).then(() => raw('Play')),
    SetProfileID: (id) => raw('SelectCharacter', Number(id)),
    SelectCharacter: (id) => raw('SelectCharacter', Number(id)),
    CreateCharacter: (name) => raw('CreateCharacter', name === undefined || name === null ? '' : String(name)),
    DeleteCharacter: (id) => raw('DeleteCharacter', Number(id)),
    ChooseGameFolder: () => raw('BrowseForGame').then((r) => {
      if (!faulted(r)) raw('Preflight').catch(() => {});
      return r;
    }),
    SetGamePath: (dir) => raw('SetGamePath', String(dir)),
    ChooseSKSEArchive: () => raw('ChooseSKSEArchive'),
    InstallFoundSKSE: () => raw('InstallFoundSKSE'),
    SetChannel: (channel) => raw('SetChannel', channel),
    SetForceVersion: (on) => withSettings({ ignoreVersion: !!on }),
    // The sign-in form's "Remember me": saved only when it changes the setting.
    SetRememberEmail: (on) => (lastSettings.rememberEmail === !!on ? Promise.resolve({}) : withSettings({ rememberEmail: !!on })),
    SetManifestURL: (url) => withSettings({ manifestUrl: url === undefined || url === null ? '' : String(url) }),
    // KiB a second for all downloads together; 0 lifts the cap.
    SetDownloadLimit: (kib) => withSettings({ downloadLimit: Math.max(0, Math.round(Number(kib) || 0)) }),
    SetManifestKey: (key) => withSettings({ manifestKey: key === undefined || key === null ? '' : String(key) }),
    Login: (email, password, captchaId, answer) => (captchaId
      ? raw('LoginWithCaptcha', email, password, captchaId, answer === undefined ? '' : answer)
      : raw('Login', email, password)),
    Register: (email, password, name, captchaId, answer) => raw('Register', email, password, name, captchaId, answer),
    Captcha: (scope) => raw('Captcha', scope),
    Logout: () => raw('Logout'),
    CancelLogin: () => raw('Cancel'),
    Cancel: () => raw('Cancel'),
    Characters: () => raw('Characters'),
    Realms: () => raw('Realms'),
    SelectRealm: (key) => raw('SelectRealm', key),
    News: () => raw('News'),
    ServerStatus: () => raw('ServerStatus'),
    ApplyLauncherUpdate: () => raw('ApplyLauncherUpdate'),
    DisableBlockedMods: () => raw('DisableBlockedMods'),
    // "Disable it and play": the files are moved aside, then the same Play.
    DisableAndPlay: () => raw('DisableBlockedMods').then(unfault).then(() => raw('Play')),
    Repair: () => raw('Repair'),
    RestartAsAdmin: () => raw('RestartElevated'),
    ResetLauncher: () => raw('ResetLauncher'),
    SaveSupportBundle: () => raw('SaveSupportBundle'),
    OpenSKSEPage: () => {
      const b = obj(currentBlocker());
      return raw('OpenExternal', b.page || SKSE_PAGE);
    },
    OpenExternal: (url) => raw('OpenExternal', url),
    OpenLogFolder: () => raw('OpenLogs'),
    ReadLog: () => raw('ReadLog'),
    OpenGameFolder: () => raw('OpenGameFolder'),
    OpenAsideFolder: () => raw('OpenAsideFolder'),
    DismissNotice: (id) => {
      if (id === 'repair') {
        dismissedRepairAt = lastRepairAt;
        return Promise.resolve();
      }
      if (id === 'playerId') return withSettings({ seenPlayerIdIntro: true });
      if (id === 'install') return withSettings({ seenFirstRunNote: true });
      const shown = lastNotices.find((n) => n.id === id);
      if (shown) dismissed.set(id, noticeKey(shown));
      return Promise.resolve();
    },
    Close: () => raw('Close'),
  };

  function characters(r) {
    return {
      items: list(r.characters),
      slots: num(r.maxSlots) || 1,
      selectedId: num(r.selectedId),
      manage: !!r.manage,
      realm: str(r.realm),
      state: 'ok',
    };
  }

  function realms(r) {
    return { items: list(r.realms), selected: str(r.selected), provisional: !!r.provisional };
  }

  function gameDir(r) {
    return str(obj(r.game).dir);
  }

  const REDUCE = {
    Login: (r) => obj(r.account),
    Register: (r) => obj(r.account),
    Logout: (r) => obj(r.account),
    Characters: characters,
    CreateCharacter: characters,
    DeleteCharacter: characters,
    SelectCharacter: characters,
    Realms: realms,
    SelectRealm: realms,
    News: (r) => ({ items: list(r.items) }),
    ServerStatus: (r) => statusRecord(r.server, 'unknown'),
    Captcha: (r) => (r.challenge !== undefined ? r.challenge : r),
    ChooseGameFolder: gameDir,
    SetGamePath: gameDir,
    SaveSupportBundle: (r) => ({ path: str(r.path) }),
  };

  function unwrap(name, r) {
    if (STATE_CARRYING.has(name)) {
      if (!isObject(r)) return r;
      return mapState(isObject(r.state) ? r.state : r);
    }
    if (faulted(r)) return Promise.reject(rejection(r));
    if (!isObject(r)) return r;
    const reduce = REDUCE[name];
    return reduce ? reduce(r) : r;
  }

  function call(name, ...args) {
    const row = Object.prototype.hasOwnProperty.call(TABLE, name) ? TABLE[name] : null;
    if (!row) {
      return Promise.reject({ kind: 'unbound', message: UNBOUND, detail: name + ' has no mapping in the backend adapter' });
    }
    let pending;
    try {
      pending = Promise.resolve(row(...args));
    } catch (e) {
      return Promise.reject(e);
    }
    return pending.then((r) => {
      if (isObject(r) && isObject(r.settings)) lastSettings = r.settings;
      return unwrap(name, r);
    });
  }

  // ---- State to store ----

  const PLAY_BLOCKED = new Set(['game-not-found', 'no-proton-prefix', 'not-writable', 'no-space', 'no-network', 'blocked-mods']);

  function versionGate(game, settings) {
    return game.found === true && game.supported !== true && list(game.supportedVersions).length > 0 &&
      settings.ignoreVersion !== true;
  }

  function playState(s, game, client, settings) {
    const phase = obj(s.phase).phase || 'idle';
    if (s.running) return 'running';
    if (s.busy) {
      if (phase === 'download') return 'updating';
      if (phase === 'verify' || phase === 'prune') return client.upToDate === true ? 'repairing' : 'updating';
      return 'launching';
    }
    if (s.error) {
      if (s.kind === 'unsupported-version') return 'unsupported';
      if (PLAY_BLOCKED.has(s.kind)) return 'blocked';
    }
    if (versionGate(game, settings)) return 'unsupported';
    if (client.offline === true) return 'offline';
    if (client.checked !== true) return 'checking';
    if (client.upToDate !== true) return str(client.installedVersion) ? 'update' : 'install';
    return 'ready';
  }

  function blockerOf(s, game, launcher) {
    if (!s.error) return null;
    const detail = str(s.detail);
    switch (s.kind) {
      case 'game-not-found': return { kind: 'game-not-found', detail };
      case 'no-proton-prefix': return { kind: 'no-proton-prefix', detail };
      case 'unsupported-version':
        return { kind: 'unsupported-version', have: str(game.version), supported: list(game.supportedVersions), helpUrl: str(game.helpUrl) };
      case 'not-writable': return { kind: 'permission', dir: str(game.dir), detail };
      case 'no-space': return { kind: 'disk-space', detail, message: s.error };
      case 'no-network': return { kind: 'no-network', detail, hint: str(s.hint) };
      case 'file-locked': return { kind: 'file-locked', detail, message: s.error };
      case 'launcher-outdated': return { kind: 'launcher-outdated', detail, version: str(launcher.version) };
      case 'release-refused': return { kind: 'release-refused', detail, message: s.error };
      case 'blocked-mods': return { kind: 'blocked-mods', detail, mods: list(s.blocked).filter((m) => m && m.blocks === true) };
      default: return null;
    }
  }

  let lastRepairAt = -1;

  // What the last repair did: the counts, then the names.
  function repairNotice(r) {
    const replaced = list(r.replaced);
    const moved = list(r.movedAside);
    const stayed = list(r.stayed);
    const lines = [];
    if (replaced.length) lines.push('Replaced: ' + replaced.join(', '));
    if (moved.length) {
      lines.push('Moved aside to ' + str(r.asideDir) + ': ' + moved.map((m) => str(obj(m).from)).join(', '));
    }
    if (num(r.removed) > 0) lines.push('Removed ' + HM.fmt.plural(num(r.removed), 'old file', 'old files') + ' of an earlier release');
    for (const k of stayed) lines.push('Left in place: ' + str(obj(k).path) + ' (' + str(obj(k).why) + ')');
    return {
      id: 'repair', tone: stayed.length ? 'warning' : 'success', dismissible: true,
      title: 'Repair finished',
      text: 'checked ' + num(r.checked) + ', replaced ' + replaced.length + ', moved aside ' + moved.length,
      lines,
      actionLabel: moved.length ? 'Open the folder' : '', action: moved.length ? 'OpenAsideFolder' : '',
    };
  }

  // The question a running job waits on, as the event that put it would
  // show it: a page that loads or reloads meanwhile asks it again.
  function questionOf(s) {
    const q = obj(s.question);
    if (s.busy !== true || !Object.prototype.hasOwnProperty.call(EVENT_CHANGES, q.event)) return null;
    const change = EVENT_CHANGES[q.event](q.payload, { game: obj(s.game) });
    return change && change.blocker ? change.blocker : null;
  }

  function noticesOf(s, game, client, settings, blocker, manifestUrl) {
    const out = [];
    if (isObject(s.repair)) {
      lastRepairAt = num(s.repair.at);
      if (lastRepairAt !== dismissedRepairAt) out.push(repairNotice(s.repair));
    }
    if (client.offline === true) {
      const have = str(client.installedVersion);
      const refused = str(client.refused);
      out.push({
        id: 'offline', tone: 'warning', dismissible: false,
        text: refused
          ? refused + ' You can still play the release you already have' + (have ? ' (' + have + ').' : '.')
          : "Can't reach " + (HM.hostOf(manifestUrl) || HM.DOMAIN) + ' — using the client you already have' + (have ? ' (' + have + ').' : '.'),
        actionLabel: 'Retry', action: 'Retry',
      });
    }
    if (s.error && !blocker && s.kind !== 'cancelled') {
      out.push({ id: 'fault', tone: 'error', text: s.error, hint: str(s.hint), detail: str(s.detail), dismissible: true });
    }
    if (versionGate(game, settings)) {
      out.push({
        id: 'badversion', tone: 'warning', dismissible: false,
        text: (str(game.version) && game.version !== 'unknown'
          ? 'Your Skyrim is ' + game.version + '.'
          : "The launcher can't read your Skyrim's version.") + ' Hollowmarch needs ' +
          list(game.supportedVersions).join(' or ') + ", so it can't start yet.",
        actionLabel: 'What do I do?', action: 'ShowUnsupported',
      });
    }
    if (s.configReset === true) {
      out.push({
        id: 'configreset', tone: 'warning', dismissible: true,
        text: "The launcher's settings file couldn't be read, so it started fresh. If you had a player id, it has changed — the old file is kept next to it as config.json.corrupt.",
        actionLabel: 'Open the folder', action: 'OpenLogFolder',
      });
    }
    if (settings.ignoreVersion === true) {
      out.push({ id: 'force', tone: 'warning', dismissible: false, text: 'The game version check is switched off in Settings → Advanced.' });
    }
    for (const id of [...dismissed.keys()]) {
      if (!out.some((n) => n.id === id)) dismissed.delete(id);
    }
    lastNotices = out;
    return out.filter((n) => dismissed.get(n.id) !== noticeKey(n));
  }

  function progressOf(s) {
    const phase = obj(s.phase);
    const p = phase.phase;
    if (!p || p === 'idle' || p === 'error') return null;
    if (p === 'done' && !s.busy) return null;
    // The keys the backend leaves out when empty, so that a patch clears them.
    return Object.assign({ detail: '', error: '' }, phase);
  }

  function mapState(state) {
    if (!isObject(state)) return null;
    const s = state;
    const game = obj(s.game);
    const client = obj(s.client);
    const account = obj(s.account);
    const launcher = obj(s.launcher);
    const settings = obj(s.settings);
    const blocker = questionOf(s) || blockerOf(s, game, launcher);
    // The address the launcher reads its manifest from, override or not.
    const triedUrl = settings.manifestUrl || launcher.manifestUrl || '';
    return {
      version: launcher.version || '0.0.0',
      // The saved setting decides whenever the state carries it: its empty
      // channel is the default one, while the client's channel is only what
      // the last check ran on.
      channel: isObject(s.settings) ? settings.channel || 'stable' : client.channel || 'stable',
      // The override the player typed (the effective address is only the
      // field's placeholder: the channel's own address is no override).
      manifestUrl: isObject(s.settings) ? str(settings.manifestUrl) : str(launcher.manifestUrl),
      manifestDefault: settings.manifestUrl ? '' : str(launcher.manifestUrl),
      manifestKey: str(settings.manifestKey),
      releasesSigned: launcher.releasesSigned === true,
      force: settings.ignoreVersion === true,
      downloadLimit: num(settings.downloadLimit),
      launcherUpdate: launcher.updateAvailable ? { version: launcher.updateAvailable } : null,
      accounts: { enabled: account.enabled === true, registerOpen: account.registerOpen !== false, host: str(account.serviceHost) },
      account: {
        loggedIn: account.loggedIn === true,
        email: str(account.email),
        displayName: str(account.displayName),
        accountId: num(account.accountId),
        sessionExpired: account.sessionExpired === true,
      },
      profileId: num(account.profileId),
      game: {
        found: game.found === true,
        dir: str(game.dir),
        version: str(game.version),
        supported: game.supported === true,
        supportedVersions: list(game.supportedVersions),
        helpUrl: str(game.helpUrl),
        searched: list(game.searched),
        steamUpdatesAnyTime: game.steamUpdatesAnyTime === true,
      },
      client: {
        version: str(client.version),
        installedVersion: str(client.installedVersion),
        files: num(client.files),
        bytes: num(client.totalBytes),
        upToDate: client.upToDate === true,
        bytesToDownload: num(client.updateBytes),
        filesToDownload: num(client.updateFiles),
        filesToRemove: num(client.updatePrune),
        foreign: list(client.foreign),
        // The channel the last check ran on.
        channel: str(client.channel) || 'stable',
      },
      status: statusRecord(s.server, 'checking'),
      news: { state: 'ok', items: list(s.news) },
      play: { state: playState(s, game, client, settings) },
      progress: progressOf(s),
      blocker,
      notices: noticesOf(s, game, client, settings, blocker, triedUrl),
      firstRun: {
        playerId: account.enabled !== true && s.firstRun === true && settings.seenPlayerIdIntro !== true,
        install: s.firstRun === true && settings.seenFirstRunNote !== true && client.upToDate !== true &&
          num(client.updateBytes) >= 1048576 && !blocker,
      },
    };
  }

  // ---- events to store changes ----

  // What a backend event changes in the store, as whole slices for the store's
  // `replace`; `st` is the store it applies to, for an event that changes one
  // field of a slice. A state push is translated by mapState instead (the
  // shell merges it in like every state read). The error, launched and
  // close-request events change no slice: null.
  const EVENT_CHANGES = {
    'launcher:progress': (ev) => (isObject(ev) ? { progress: Object.assign({}, ev) } : null),
    'launcher:needs-game-folder': (p, st) => {
      const game = obj(obj(st).game);
      const searched = Array.isArray(obj(p).searched) ? p.searched : list(game.searched);
      return { blocker: { kind: 'game-not-found', question: true }, game: Object.assign({}, game, { searched }) };
    },
    'launcher:unsupported-version': (p) => {
      const q = obj(p);
      return { blocker: { kind: 'unsupported-version', have: str(q.have), supported: list(q.supported), helpUrl: str(q.helpUrl), question: true } };
    },
    'launcher:needs-skse': (p) => {
      const q = obj(p);
      return {
        blocker: {
          kind: 'skse', version: '', archiveName: str(q.archiveName), downloadsDir: str(q.downloadsDir),
          page: str(q.page), stage: q.found ? 'confirm' : 'watching', found: foundArchive(q.found), question: true,
        },
      };
    },
    'launcher:server-status': (s) => ({ status: statusRecord(s, 'unknown') }),
  };

  function mapEvent(name, payload, st) {
    const change = Object.prototype.hasOwnProperty.call(EVENT_CHANGES, name) ? EVENT_CHANGES[name] : null;
    return change ? change(payload, st) : null;
  }

  HM.adapter = {
    call,
    pageKind,
    mapState,
    mapEvent,
    KIND,
    settings: () => lastSettings,
  };

  const b = backend();
  if (b && typeof b.Status === 'function' && HM.bridge) {
    HM.bridge.adapter = HM.adapter;
    raw('GetSettings').then((r) => {
      if (isObject(r) && isObject(r.settings)) lastSettings = r.settings;
    }, () => {});
  }
})(typeof window !== 'undefined' ? window : globalThis);
