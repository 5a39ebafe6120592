'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

const plain = (v) => (v === undefined ? v : JSON.parse(JSON.stringify(v)));
const SETTINGS = { channel: 'stable', ignoreVersion: false, rememberEmail: true, seenPlayerIdIntro: false, seenFirstRunNote: false };

// A scripted bound object: records every call and answers from `answers`
// (a value, or a function of the arguments).
function fakeBackend(answers = {}) {
  const calls = [];
  const backend = {};
  const names = ['Status', 'GetSettings', 'Preflight', 'ResolveUnsupportedVersion', 'Play', 'SelectCharacter',
    'CreateCharacter', 'DeleteCharacter', 'BrowseForGame', 'ChooseSKSEArchive', 'InstallFoundSKSE', 'SetChannel', 'SetSettings',
    'Login', 'LoginWithCaptcha', 'Register', 'Captcha', 'Logout', 'Cancel', 'Characters', 'Realms', 'SelectRealm',
    'News', 'ServerStatus', 'ApplyLauncherUpdate', 'DisableBlockedMods', 'Repair', 'RestartElevated',
    'ResetLauncher', 'OpenExternal', 'OpenLogs', 'OpenGameFolder', 'OpenAsideFolder', 'Close'];
  for (const n of names) {
    backend[n] = (...args) => {
      calls.push([n, ...args]);
      const a = answers[n];
      return Promise.resolve(typeof a === 'function' ? a(...args) : a === undefined ? {} : a);
    };
  }
  return { backend, calls };
}

async function adapterWith(answers, store) {
  const { backend, calls } = fakeBackend({ GetSettings: { settings: SETTINGS }, ...answers });
  const ctx = load(['00-util.js', '10-bridge.js', '15-adapter.js'], { HMBackend: backend });
  if (store) ctx.HM.store = { get: () => store };
  await new Promise((r) => setImmediate(r));
  calls.splice(0); // the settings read made at install
  return { HM: ctx.HM, calls };
}

test('installs itself and reads the settings once the bound object offers Status', async () => {
  const { backend, calls } = fakeBackend({ GetSettings: { settings: SETTINGS } });
  const ctx = load(['00-util.js', '10-bridge.js', '15-adapter.js'], { HMBackend: backend });
  assert.equal(ctx.HM.bridge.adapter, ctx.HM.adapter);
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['GetSettings']]);
  assert.deepEqual(plain(ctx.HM.adapter.settings()), SETTINGS);
  assert.equal(load(['00-util.js', '10-bridge.js', '15-adapter.js'], { HMBackend: { Other: () => 1 } }).HM.bridge.adapter, null);
  assert.equal(load(['00-util.js', '10-bridge.js', '15-adapter.js']).HM.bridge.adapter, null);
});

test('each page operation makes its backend calls', async () => {
  const folder = { game: { dir: 'C:\\Games\\Skyrim' } };
  const cases = [
    ['GetState', [], [['Status']]],
    ['Retry', [], [['Preflight']]],
    ['CheckForUpdates', [], [['Preflight']]],
    ['RecheckGame', [], [['ResolveUnsupportedVersion', false], ['Preflight']]],
    ['Play', [], [['Play']]],
    ['PlayOffline', [], [['Play']]],
    ['PlayAs', ['42'], [['SelectCharacter', 42], ['Play']]],
    ['SetProfileID', ['123456'], [['SelectCharacter', 123456]]],
    ['SelectCharacter', [7], [['SelectCharacter', 7]]],
    ['CreateCharacter', ['Lydia'], [['CreateCharacter', 'Lydia']]],
    ['CreateCharacter', [], [['CreateCharacter', '']]],
    ['DeleteCharacter', ['9'], [['DeleteCharacter', 9]]],
    ['ChooseGameFolder', [], [['BrowseForGame'], ['Preflight']], { answers: { BrowseForGame: folder }, resolves: 'C:\\Games\\Skyrim' }],
    ['ChooseSKSEArchive', [], [['ChooseSKSEArchive']]],
    ['InstallFoundSKSE', [], [['InstallFoundSKSE']]],
    ['SetChannel', ['dev'], [['SetChannel', 'dev']]],
    ['SetForceVersion', [true], [['SetSettings', { ...SETTINGS, ignoreVersion: true }]]],
    ['SetRememberEmail', [false], [['SetSettings', { ...SETTINGS, rememberEmail: false }]]],
    ['SetRememberEmail', [true], []],
    ['SetManifestURL', ['https://x.test/m.json'], [['SetSettings', { ...SETTINGS, manifestUrl: 'https://x.test/m.json' }]]],
    ['SetDownloadLimit', [2048], [['SetSettings', { ...SETTINGS, downloadLimit: 2048 }]]],
    ['SetDownloadLimit', [-3], [['SetSettings', { ...SETTINGS, downloadLimit: 0 }]]],
    ['Login', ['a@b.c', 'pw', '', ''], [['Login', 'a@b.c', 'pw']]],
    ['Login', ['a@b.c', 'pw', 'cid', 'ans'], [['LoginWithCaptcha', 'a@b.c', 'pw', 'cid', 'ans']]],
    ['Register', ['a@b.c', 'pw', 'Al', 'cid', 'ans'], [['Register', 'a@b.c', 'pw', 'Al', 'cid', 'ans']]],
    ['Captcha', ['register'], [['Captcha', 'register']]],
    ['Logout', [], [['Logout']]],
    ['CancelLogin', [], [['Cancel']]],
    ['Characters', [], [['Characters']]],
    ['Realms', [], [['Realms']]],
    ['SelectRealm', ['eu'], [['SelectRealm', 'eu']]],
    ['News', [], [['News']]],
    ['ServerStatus', [], [['ServerStatus']]],
    ['ApplyLauncherUpdate', [], [['ApplyLauncherUpdate']]],
    ['DisableBlockedMods', [], [['DisableBlockedMods']]],
    ['DisableAndPlay', [], [['DisableBlockedMods'], ['Play']]],
    ['Cancel', [], [['Cancel']]],
    ['Repair', [], [['Repair']]],
    ['RestartAsAdmin', [], [['RestartElevated']]],
    ['ResetLauncher', [], [['ResetLauncher']]],
    ['OpenSKSEPage', [], [['OpenExternal', 'https://skse.test/get']], { store: { blocker: { kind: 'skse', page: 'https://skse.test/get' } } }],
    ['OpenExternal', ['https://hollowmarch.net/'], [['OpenExternal', 'https://hollowmarch.net/']]],
    ['OpenLogFolder', [], [['OpenLogs']]],
    ['OpenGameFolder', [], [['OpenGameFolder']]],
    ['OpenAsideFolder', [], [['OpenAsideFolder']]],
    ['DismissNotice', ['repair'], []],
    ['DismissNotice', ['playerId'], [['SetSettings', { ...SETTINGS, seenPlayerIdIntro: true }]]],
    ['DismissNotice', ['install'], [['SetSettings', { ...SETTINGS, seenFirstRunNote: true }]]],
    ['DismissNotice', ['fault'], []],
    ['Close', [], [['Close']]],
  ];
  for (const [name, args, want, opt = {}] of cases) {
    const { HM, calls } = await adapterWith(opt.answers || {}, opt.store);
    const got = await HM.adapter.call(name, ...args);
    await new Promise((r) => setImmediate(r)); // the re-plan after a folder choice is not awaited
    assert.deepEqual(plain(calls), want, name + ' ' + JSON.stringify(args));
    if ('resolves' in opt) assert.deepEqual(plain(got), opt.resolves, name);
  }
});

test('the SKSE page falls back to the fixed address without a blocker page', async () => {
  const { HM, calls } = await adapterWith({}, { blocker: null });
  await HM.adapter.call('OpenSKSEPage');
  assert.equal(calls[0][0], 'OpenExternal');
  assert.match(calls[0][1], /^https:\/\//);
});

test('every backend fault kind becomes its page kind on a rejected call', async () => {
  const rows = [
    ['cancelled', 'cancelled'], ['busy', 'busy'], ['offline', 'transport'], ['game-not-found', 'game-not-found'],
    ['unsupported-version', 'unsupported-version'], ['not-writable', 'permission'], ['no-space', 'disk-space'],
    ['login-required', 'unauthorized'], ['bad-credentials', 'invalid_credentials'], ['captcha', 'captcha_required'],
    ['rate-limited', 'rate_limited'], ['accounts-disabled', 'unsupported'], ['skse-wrong-build', 'skse-wrong-build'],
    ['no-network', 'no-network'], ['file-locked', 'file-locked'], ['launcher-outdated', 'launcher-outdated'],
    ['banned', 'account_banned'], ['unavailable', 'service_unavailable'], ['email-taken', 'email_taken'],
    ['name-taken', 'display_name_taken'], ['weak-password', 'weak_password'], ['internal', 'internal'],
    ['blocked-mods', 'blocked-mods'], ['character-limit', 'character-limit'], ['no-proton-prefix', 'no-proton-prefix'],
    ['', 'unknown'],
  ];
  const { HM } = await adapterWith({ Login: (e) => ({ error: 'No.', kind: e }) });
  for (const [backendKind, pageKind] of rows) {
    await assert.rejects(HM.adapter.call('Login', backendKind, 'pw'), (e) => {
      assert.equal(e.kind, pageKind, backendKind);
      return true;
    });
    await assert.rejects(HM.bridge.call('Login', backendKind, 'pw'), (e) => e.kind === pageKind && e.message === 'No.');
  }
});

test('faulted results reject; kind-only faults and state-carrying calls do not', async () => {
  const { HM, calls } = await adapterWith({
    Login: { error: "Can't reach Hollowmarch. Check your connection and try again.", detail: 'http: ...', kind: 'offline', hint: 'The name a.invalid could not be found: check your internet connection or DNS settings.' },
    Captcha: { error: 'Slow down.', kind: 'rate-limited', retryAfter: 30, challenge: { id: 'c9' } },
    SelectCharacter: { error: 'That character is not on this realm.', kind: 'internal' },
    BrowseForGame: { kind: 'cancelled', game: { dir: '' } },
    News: { kind: 'offline', items: null },
    Status: { error: 'The launcher couldn\'t find Skyrim Special Edition on this PC.', kind: 'game-not-found', launcher: { version: '1.5.0' } },
    ResolveUnsupportedVersion: { error: 'Nothing is waiting.', kind: 'internal' },
    DisableBlockedMods: { error: 'Could not move that file aside.', kind: 'file-locked' },
  });
  await assert.rejects(HM.adapter.call('Login', 'a', 'b'), (e) => {
    assert.deepEqual(plain(e), {
      kind: 'transport', message: "Can't reach Hollowmarch. Check your connection and try again.", detail: 'http: ...',
      hint: 'The name a.invalid could not be found: check your internet connection or DNS settings.', retryAfter: 0, captcha: null, ban: null,
    });
    return true;
  });
  await assert.rejects(HM.adapter.call('Captcha', 'login'), (e) => e.retryAfter === 30 && e.captcha.id === 'c9' && e.kind === 'rate_limited');
  calls.splice(0);
  await assert.rejects(HM.adapter.call('PlayAs', 5), (e) => e.message === 'That character is not on this realm.');
  assert.deepEqual(plain(calls), [['SelectCharacter', 5]], 'Play is not started');
  calls.splice(0);
  await assert.rejects(HM.adapter.call('DisableAndPlay'), (e) => e.kind === 'file-locked');
  assert.deepEqual(plain(calls), [['DisableBlockedMods']], 'nor after a mod that stayed');
  assert.equal(await HM.adapter.call('ChooseGameFolder'), '');
  assert.deepEqual(plain(await HM.adapter.call('News')), { items: [] });
  const mapped = await HM.adapter.call('GetState');
  assert.equal(mapped.play.state, 'blocked');
  assert.equal(mapped.blocker.kind, 'game-not-found');
  calls.splice(0);
  await assert.rejects(HM.adapter.call('RecheckGame'), (e) => e.message === 'Nothing is waiting.');
  assert.deepEqual(plain(calls), [['ResolveUnsupportedVersion', false]], 'no re-check after a failed answer');
  await assert.rejects(HM.adapter.call('NoSuchThing'), (e) => e.kind === 'unbound' && /has no mapping/.test(e.detail));
});

test('a method the bound object lacks rejects as unbound', async () => {
  const ctx = load(['00-util.js', '10-bridge.js', '15-adapter.js'], { HMBackend: { Status: () => Promise.resolve({}) } });
  await assert.rejects(ctx.HM.bridge.call('Repair'), (e) => {
    assert.equal(e.kind, 'unbound');
    assert.equal(e.message, 'This build of the launcher cannot do that yet.');
    assert.equal(e.detail, 'Repair is not bound');
    return true;
  });
  // Without ResolveUnsupportedVersion the re-check goes straight to the preflight.
  const seen = [];
  const only = load(['00-util.js', '10-bridge.js', '15-adapter.js'], {
    HMBackend: { Status: () => ({}), Preflight: () => { seen.push('Preflight'); return { state: {} }; } },
  });
  await only.HM.adapter.call('RecheckGame');
  assert.deepEqual(seen, ['Preflight']);
});

test('results are reduced for their callers', async () => {
  const { HM } = await adapterWith({
    Login: { account: { loggedIn: true, email: 'a@b.c' } },
    Logout: {},
    Characters: { characters: [{ profileId: 3, name: 'Ria' }], manage: true, selectedId: 3, maxSlots: 0, realm: 'eu' },
    Realms: { realms: [{ key: 'eu' }], selected: 'eu', provisional: true },
    SelectRealm: { realms: null },
    News: { items: [{ id: 'n1' }] },
    ServerStatus: { server: { state: 'online', name: 'HM', pingMs: 31, players: 4, maxPlayers: 100 } },
    Captcha: { challenge: { id: 'c1' } },
    Play: {},
  });
  const cases = [
    ['Login', { loggedIn: true, email: 'a@b.c' }],
    ['Logout', {}],
    ['Characters', { items: [{ profileId: 3, name: 'Ria' }], slots: 1, selectedId: 3, manage: true, realm: 'eu', state: 'ok' }],
    ['Realms', { items: [{ key: 'eu' }], selected: 'eu', provisional: true }],
    ['SelectRealm', { items: [], selected: '', provisional: false }],
    ['News', { items: [{ id: 'n1' }] }],
    ['ServerStatus', { state: 'online', name: 'HM', ping: 31, players: 4, maxPlayers: 100, realm: '', at: 0 }],
    ['Captcha', { id: 'c1' }],
    ['Play', {}],
  ];
  for (const [name, want] of cases) assert.deepEqual(plain(await HM.adapter.call(name)), want, name);
  const bare = await adapterWith({ ServerStatus: { server: { players: 'many' } } });
  assert.deepEqual(plain(await bare.HM.adapter.call('ServerStatus')), { state: 'unknown', name: '', ping: 0, players: -1, maxPlayers: 0, realm: '', at: 0 });
});

test('settings calls are built from the last settings any result carried', async () => {
  const { HM, calls } = await adapterWith({ SetChannel: { settings: { ...SETTINGS, channel: 'dev', gamePath: '/g' } } });
  await HM.adapter.call('SetChannel', 'dev');
  await HM.adapter.call('SetForceVersion', 1);
  assert.deepEqual(plain(calls[1]), ['SetSettings', { ...SETTINGS, channel: 'dev', gamePath: '/g', ignoreVersion: true }]);
});

// ---- State to store ----

function state(over = {}) {
  const base = {
    ready: true, busy: false, running: false, phase: { phase: 'idle', etaSeconds: -1 },
    game: { found: true, dir: '/g', version: '1.6.1170.0', supported: true, supportedVersions: ['1.6.1170.0'], writable: true },
    client: { version: '2.0', installedVersion: '2.0', files: 3, totalBytes: 900, updateFiles: 0, updatePrune: 0, updateBytes: 0, upToDate: true, checked: true, offline: false },
    account: { enabled: false, mode: 'offline', loggedIn: false, profileId: 123456, registerOpen: true },
    server: { state: 'online', name: 'HM', pingMs: 20, players: 3, maxPlayers: 50 },
    launcher: { version: '1.5.0', manifestUrl: 'https://hollowmarch.net/client/manifest.json' },
    settings: { channel: 'stable', ignoreVersion: false, rememberEmail: true, seenPlayerIdIntro: true, seenFirstRunNote: true },
    news: [], firstRun: false, configReset: false,
  };
  const out = JSON.parse(JSON.stringify(base));
  for (const [k, v] of Object.entries(over)) {
    out[k] = v !== null && typeof v === 'object' && !Array.isArray(v) && out[k] && typeof out[k] === 'object' ? { ...out[k], ...v } : v;
  }
  return out;
}

test('play state, first rule that applies', async () => {
  const { HM } = await adapterWith();
  const cases = [
    ['running', state({ running: true, busy: true })],
    ['updating', state({ busy: true, phase: { phase: 'download' } })],
    ['repairing', state({ busy: true, phase: { phase: 'verify' } })],
    ['updating', state({ busy: true, phase: { phase: 'verify' }, client: { upToDate: false } })],
    ['repairing', state({ busy: true, phase: { phase: 'prune' } })],
    ['launching', state({ busy: true, phase: { phase: 'skse' } })],
    ['unsupported', state({ error: 'Wrong version.', kind: 'unsupported-version' })],
    ['blocked', state({ error: 'No game.', kind: 'game-not-found' })],
    ['blocked', state({ error: 'Read only.', kind: 'not-writable' })],
    ['blocked', state({ error: 'Full.', kind: 'no-space' })],
    ['blocked', state({ error: 'No net.', kind: 'no-network' })],
    ['blocked', state({ error: 'Mods.', kind: 'blocked-mods' })],
    ['ready', state({ error: 'Something.', kind: 'internal' })],
    ['unsupported', state({ game: { supported: false } })],
    ['ready', state({ game: { supported: false }, settings: { ignoreVersion: true } })],
    ['ready', state({ game: { supported: false, supportedVersions: [] } })],
    ['offline', state({ client: { offline: true } })],
    ['checking', state({ client: { checked: false } })],
    ['update', state({ client: { upToDate: false } })],
    ['install', state({ client: { upToDate: false, installedVersion: '' } })],
    ['ready', state()],
  ];
  for (const [want, s] of cases) assert.equal(HM.adapter.mapState(s).play.state, want, JSON.stringify(s.phase) + (s.kind || '') + JSON.stringify(s.client));
});

test('a faulted state selects its blocker or a notice', async () => {
  const { HM } = await adapterWith();
  const blocked = [{ file: 'Data/a.esp', blocks: true, matchedBy: 'name' }, { file: 'Data/b.esp', blocks: false, matchedBy: 'content' }];
  const cases = [
    ['game-not-found', { kind: 'game-not-found', detail: 'd' }],
    ['no-proton-prefix', { kind: 'no-proton-prefix', detail: 'd' }],
    ['unsupported-version', { kind: 'unsupported-version', have: '1.6.1170.0', supported: ['1.6.1170.0'], helpUrl: '' }],
    ['not-writable', { kind: 'permission', dir: '/g', detail: 'd' }],
    ['no-space', { kind: 'disk-space', detail: 'd', message: 'Sentence.' }],
    ['no-network', { kind: 'no-network', detail: 'd', hint: 'Hint.' }],
    ['file-locked', { kind: 'file-locked', detail: 'd', message: 'Sentence.' }],
    ['launcher-outdated', { kind: 'launcher-outdated', detail: 'd', version: '1.5.0' }],
    ['blocked-mods', { kind: 'blocked-mods', detail: 'd', mods: [blocked[0]] }],
    ['busy', null],
    ['cancelled', null],
  ];
  for (const [kind, want] of cases) {
    const m = HM.adapter.mapState(state({ error: 'Sentence.', detail: 'd', hint: 'Hint.', kind, blocked }));
    assert.deepEqual(plain(m.blocker), want, kind);
    const fault = m.notices.find((n) => n.id === 'fault');
    if (want || kind === 'cancelled') assert.equal(fault, undefined, kind);
    else assert.deepEqual(plain(fault), { id: 'fault', tone: 'error', text: 'Sentence.', hint: 'Hint.', detail: 'd', dismissible: true });
  }
  assert.equal(HM.adapter.mapState(state({ kind: 'cancelled' })).blocker, null, 'a kind without a sentence is no fault');
});

test('the question a running job waits on comes back with every state, before any fault', async () => {
  const { HM } = await adapterWith();
  const skse = { page: 'https://skse.test/', archiveName: 'skse.7z', downloadsDir: '/d' };
  const cases = [
    ['launcher:needs-game-folder', { candidates: null, searched: ['C:/a'] }, { kind: 'game-not-found', question: true }],
    ['launcher:unsupported-version', { have: '1.6.1171.0', supported: ['1.6.1170.0'], helpUrl: '' },
      { kind: 'unsupported-version', have: '1.6.1171.0', supported: ['1.6.1170.0'], helpUrl: '', question: true }],
    ['launcher:needs-skse', skse, { kind: 'skse', version: '', ...skse, stage: 'watching', found: null, question: true }],
  ];
  for (const [event, payload, want] of cases) {
    const asking = { busy: true, phase: { phase: 'game' }, question: { event, payload } };
    assert.deepEqual(plain(HM.adapter.mapState(state(asking)).blocker), want, event);
    // Over a fault the job left from before, and never once no job runs.
    assert.deepEqual(plain(HM.adapter.mapState(state({ ...asking, error: 'Old.', kind: 'no-space' })).blocker), want, event);
    assert.equal(HM.adapter.mapState(state({ ...asking, busy: false })).blocker, null, event);
  }
  const unknown = state({ busy: true, question: { event: 'launcher:something-new', payload: {} } });
  assert.equal(HM.adapter.mapState(unknown).blocker, null);
});

test('notices, in order', async () => {
  const { HM } = await adapterWith();
  const ids = (s) => plain(HM.adapter.mapState(s).notices.map((n) => n.id));
  assert.deepEqual(ids(state()), []);
  assert.deepEqual(ids(state({ client: { offline: true }, error: 'x', kind: 'busy', game: { supported: false }, configReset: true, settings: { ignoreVersion: false } })),
    ['offline', 'fault', 'badversion', 'configreset']);
  assert.deepEqual(ids(state({ game: { supported: false }, settings: { ignoreVersion: true } })), ['force']);
  const [offline] = HM.adapter.mapState(state({ client: { offline: true } })).notices;
  assert.equal(offline.text, "Can't reach hollowmarch.net — using the client you already have (2.0).");
  assert.equal(offline.action, 'Retry');
  const [unknown] = HM.adapter.mapState(state({ client: { offline: true, installedVersion: '' } })).notices;
  assert.match(unknown.text, /you already have\.$/);
  const [bad] = HM.adapter.mapState(state({ game: { supported: false, version: '', supportedVersions: ['1.6.640', '1.6.1170'] } })).notices;
  assert.equal(bad.text, "The launcher can't read your Skyrim's version. Hollowmarch needs 1.6.640 or 1.6.1170, so it can't start yet.");
  assert.equal(bad.action, 'ShowUnsupported');
});

test('the repair report: the counts, the names, what stayed, and gone once dismissed', async () => {
  const { HM } = await adapterWith();
  const report = (over) => state({ repair: { checked: 12, replaced: [], movedAside: [], removed: 0, stayed: [], asideDir: 'G:/Skyrim/Hollowmarch moved aside', at: 5, ...over } });
  const cases = [
    [{}, 'success', 'checked 12, replaced 0, moved aside 0', [], ''],
    [{ replaced: ['Data/a.js', 'Data/b.js'], removed: 1 }, 'success', 'checked 12, replaced 2, moved aside 0',
      ['Replaced: Data/a.js, Data/b.js', 'Removed 1 old file of an earlier release'], ''],
    [{ movedAside: [{ from: 'Data/Platform/Plugins/Mine.dll', to: 'Hollowmarch moved aside/Data/Platform/Plugins/Mine.dll' }] },
      'success', 'checked 12, replaced 0, moved aside 1',
      ['Moved aside to G:/Skyrim/Hollowmarch moved aside: Data/Platform/Plugins/Mine.dll'], 'OpenAsideFolder'],
    [{ stayed: [{ path: 'Data/Platform/Plugins/Held.dll', why: 'it is in use' }] }, 'warning', 'checked 12, replaced 0, moved aside 0',
      ['Left in place: Data/Platform/Plugins/Held.dll (it is in use)'], ''],
  ];
  for (const [over, tone, text, lines, action] of cases) {
    const n = HM.adapter.mapState(report(over)).notices.find((x) => x.id === 'repair');
    assert.deepEqual([n.title, n.tone, n.text, plain(n.lines), n.action], ['Repair finished', tone, text, lines, action], JSON.stringify(over));
  }
  await HM.adapter.call('DismissNotice', 'repair');
  assert.equal(HM.adapter.mapState(report({})).notices.some((n) => n.id === 'repair'), false);
  assert.equal(HM.adapter.mapState(report({ at: 6 })).notices.some((n) => n.id === 'repair'), true, 'a new report shows');
});

// A fault or a settings-file notice the player dismissed stays away through
// the state pushes that still carry it, and shows again once its condition
// ended and came back, or when it says something else.
test('a dismissed notice of the state stays dismissed while the state says the same', async () => {
  const { HM } = await adapterWith();
  const shown = (s) => plain(HM.adapter.mapState(state(s)).notices.map((n) => n.id + ': ' + n.text));
  const fault = { error: 'Log in to play.', kind: 'login-required' };
  const reset = "configreset: The launcher's settings file couldn't be read, so it started fresh. If you had a player id, it has changed — the old file is kept next to it as config.json.corrupt.";
  assert.deepEqual(shown({ ...fault, configReset: true }), ['fault: Log in to play.', reset]);
  await HM.adapter.call('DismissNotice', 'fault');
  await HM.adapter.call('DismissNotice', 'configreset');
  const steps = [
    [{ ...fault, configReset: true }, [], 'the same state twice'],
    [{ ...fault, configReset: true }, [], 'and again'],
    [{ error: 'Not enough disk space.', kind: 'internal', configReset: true }, ['fault: Not enough disk space.'], 'another fault shows'],
    [{ configReset: false }, [], 'both conditions end'],
    [{ ...fault, configReset: true }, ['fault: Log in to play.', reset], 'and come back'],
  ];
  for (const [s, want, why] of steps) assert.deepEqual(shown(s), want, why);
});

test('the store shape of a state', async () => {
  const { HM } = await adapterWith();
  assert.equal(HM.adapter.mapState(null), null);
  assert.equal(HM.adapter.mapState('x'), null);
  const m = plain(HM.adapter.mapState(state({ launcher: { updateAvailable: '1.6.0' }, account: { email: 'e@x', accountId: 5 } })));
  assert.deepEqual(m.status, { state: 'online', name: 'HM', ping: 20, players: 3, maxPlayers: 50, realm: '', at: 0 });
  assert.deepEqual(m.launcherUpdate, { version: '1.6.0' });
  assert.deepEqual(m.account, { loggedIn: false, email: 'e@x', displayName: '', accountId: 5, sessionExpired: false });
  assert.equal(HM.adapter.mapState(state({ account: { sessionExpired: true } })).account.sessionExpired, true);
  assert.deepEqual(m.accounts, { enabled: false, registerOpen: true, host: '' });
  assert.equal(m.profileId, 123456);
  assert.deepEqual(m.client, { version: '2.0', installedVersion: '2.0', files: 3, bytes: 900, upToDate: true, bytesToDownload: 0, filesToDownload: 0, filesToRemove: 0, foreign: [], channel: 'stable' });
  assert.deepEqual(m.news, { state: 'ok', items: [] });
  // The override field holds only an override; the address in use without
  // one is its placeholder.
  assert.deepEqual([m.manifestUrl, m.manifestDefault], ['', 'https://hollowmarch.net/client/manifest.json']);
  const own = plain(HM.adapter.mapState(state({ settings: { manifestUrl: 'https://x.test/m.json' }, launcher: { manifestUrl: 'https://x.test/m.json' } })));
  assert.deepEqual([own.manifestUrl, own.manifestDefault], ['https://x.test/m.json', '']);
  const empty = plain(HM.adapter.mapState({}));
  assert.equal(empty.version, '0.0.0');
  assert.equal(empty.channel, 'stable');
  assert.deepEqual(empty.status, { state: 'checking', name: '', ping: 0, players: -1, maxPlayers: 0, realm: '', at: 0 });
  assert.deepEqual(empty.accounts, { enabled: false, registerOpen: true, host: '' });
  assert.equal(HM.adapter.mapState({ account: { registerOpen: false } }).accounts.registerOpen, false);
  // The saved setting wins over the channel of the last check (an empty one
  // is the default channel, as after a switch back or a reset).
  const channels = [
    [{ client: { channel: 'dev' } }, 'dev'],
    [{ client: { channel: 'dev' }, settings: { channel: '' } }, 'stable'],
    [{ client: { channel: '' }, settings: { channel: 'dev' } }, 'dev'],
  ];
  for (const [state, want] of channels) assert.equal(HM.adapter.mapState(state).channel, want, JSON.stringify(state));
});

test('progress and first-run flags', async () => {
  const { HM } = await adapterWith();
  const progress = [
    [{ phase: { phase: 'done' }, busy: false }, null],
    [{ phase: { phase: 'done' }, busy: true }, 'done'],
    [{ phase: { phase: 'idle' }, busy: true }, null],
    [{ phase: { phase: 'error' }, busy: true }, null],
    [{ phase: { phase: 'download' }, busy: true }, 'download'],
    [{ phase: {} }, null],
  ];
  for (const [over, want] of progress) {
    const p = HM.adapter.mapState(state(over)).progress;
    assert.equal(p && p.phase, want, JSON.stringify(over));
  }
  const owed = { firstRun: true, settings: { seenPlayerIdIntro: false, seenFirstRunNote: false }, client: { upToDate: false, updateBytes: 1048576 } };
  const flags = [
    [owed, { playerId: true, install: true }],
    [{ ...owed, account: { enabled: true } }, { playerId: false, install: true }],
    [{ ...owed, client: { upToDate: false, updateBytes: 1048575 } }, { playerId: true, install: false }],
    [{ ...owed, error: 'x', kind: 'no-space' }, { playerId: true, install: false }],
    [{ ...owed, firstRun: false }, { playerId: false, install: false }],
  ];
  for (const [over, want] of flags) assert.deepEqual(plain(HM.adapter.mapState(state(over)).firstRun), want, JSON.stringify(over));
});

test('each backend event becomes the whole slices it changes', async () => {
  const { HM } = await adapterWith();
  const st = { game: { dir: '/g', version: '1.6', searched: ['C:/old'] } };
  const cases = [
    ['launcher:progress', { phase: 'download', bytesDone: 1 }, { progress: { phase: 'download', bytesDone: 1 } }],
    ['launcher:progress', null, null],
    ['launcher:needs-game-folder', { candidates: [], searched: ['C:/a', 'D:/b'] },
      { blocker: { kind: 'game-not-found', question: true }, game: { dir: '/g', version: '1.6', searched: ['C:/a', 'D:/b'] } }],
    ['launcher:needs-game-folder', {}, { blocker: { kind: 'game-not-found', question: true }, game: { dir: '/g', version: '1.6', searched: ['C:/old'] } }],
    ['launcher:unsupported-version', { have: '1.5.97.0', supported: ['1.6.1170.0'], helpUrl: 'https://h.test/v' },
      { blocker: { kind: 'unsupported-version', have: '1.5.97.0', supported: ['1.6.1170.0'], helpUrl: 'https://h.test/v', question: true } }],
    ['launcher:unsupported-version', null, { blocker: { kind: 'unsupported-version', have: '', supported: [], helpUrl: '', question: true } }],
    ['launcher:needs-skse', { page: 'https://skse.test/', archiveName: 'skse.7z', downloadsDir: '/d' },
      { blocker: { kind: 'skse', version: '', archiveName: 'skse.7z', downloadsDir: '/d', page: 'https://skse.test/', stage: 'watching', found: null, question: true } }],
    ['launcher:needs-skse', { page: 'https://skse.test/', archiveName: 'skse.7z', downloadsDir: '/d', found: { name: 'skse.7z', size: 1234, at: 5, extra: 1 } },
      { blocker: { kind: 'skse', version: '', archiveName: 'skse.7z', downloadsDir: '/d', page: 'https://skse.test/', stage: 'confirm', found: { name: 'skse.7z', size: 1234, at: 5 }, question: true } }],
    ['launcher:needs-skse', { found: 'not a record' },
      { blocker: { kind: 'skse', version: '', archiveName: '', downloadsDir: '', page: '', stage: 'confirm', found: null, question: true } }],
    ['launcher:server-status', { state: 'online', name: 'HM', pingMs: 38, players: 12, maxPlayers: 64, realm: 'eu', at: 1700000000000 },
      { status: { state: 'online', name: 'HM', ping: 38, players: 12, maxPlayers: 64, realm: 'eu', at: 1700000000000 } }],
    ['launcher:server-status', {}, { status: { state: 'unknown', name: '', ping: 0, players: -1, maxPlayers: 0, realm: '', at: 0 } }],
    ['launcher:error', { error: 'x', kind: 'internal' }, null],
    ['launcher:launched', { at: 1 }, null],
    ['launcher:close-requested', { busy: true }, null],
    ['launcher:something-new', {}, null],
  ];
  for (const [name, payload, want] of cases) {
    assert.deepEqual(plain(HM.adapter.mapEvent(name, payload, st)), want, name + ' ' + JSON.stringify(payload));
  }
  assert.deepEqual(st.game.searched, ['C:/old'], 'the store given is not changed');
});
