'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

const plain = (v) => JSON.parse(JSON.stringify(v));
const fresh = () => load(['00-util.js', '10-bridge.js', '20-store.js']).HM;

test('a wholesale set keeps the page-owned keys and resets the rest', () => {
  const { store } = fresh();
  store.patch({
    screen: 'settings', characters: { state: 'ok', items: [{ profileId: 1 }] }, realms: { items: [{ key: 'eu' }], selected: 'eu' },
    game: { dir: '/g', version: '1.6' }, notices: [{ id: 'x' }], progress: { phase: 'download' },
  });
  store.set({ version: '1.5.0', game: { found: true } });
  const st = plain(store.get());
  assert.equal(st.screen, 'settings');
  assert.deepEqual(st.characters.items, [{ profileId: 1 }]);
  assert.equal(st.realms.selected, 'eu');
  assert.equal(st.version, '1.5.0');
  assert.deepEqual(st.game, { ...plain(store.DEFAULTS.game), found: true });
  assert.deepEqual(st.notices, []);
  assert.equal(st.progress, null);
  // The defaults themselves are never shared or changed.
  store.get().game.searched.push('C:/x');
  store.set();
  assert.deepEqual(plain(store.get().game.searched), []);
});

test('patches merge deeply; lists, scalars and null replace', () => {
  const { store } = fresh();
  store.patch({ game: { dir: '/a', version: '1.6' }, client: { foreign: ['a.dll', 'b.dll'] }, blocker: { kind: 'skse' } });
  const game = store.get().game;
  const cases = [
    [{ game: { dir: '/b' } }, (st) => st.game.version === '1.6' && st.game.dir === '/b' && st.game === game],
    [{ client: { foreign: ['c.dll'] } }, (st) => st.client.foreign.length === 1 && st.client.foreign[0] === 'c.dll'],
    [{ blocker: null }, (st) => st.blocker === null],
    [{ blocker: { kind: 'error', title: 't' } }, (st) => st.blocker.title === 't'],
  ];
  for (const [p, ok] of cases) {
    store.patch(p);
    assert.ok(ok(store.get()), JSON.stringify(p));
  }
});

test('a replacing change takes each slice as given, merging nothing', () => {
  const { store } = fresh();
  const seen = [];
  store.subscribe((st) => seen.push(st.blocker && st.blocker.kind));
  store.patch({ blocker: { kind: 'unsupported-version', have: '1.5', opened: true }, game: { dir: '/a', version: '1.6' } });
  store.replace({ blocker: { kind: 'skse', page: 'p' } });
  assert.deepEqual(plain(store.get().blocker), { kind: 'skse', page: 'p' });
  assert.equal(store.get().game.version, '1.6', 'slices it does not name stay');
  store.replace({ progress: null });
  store.replace(null);
  assert.equal(store.get().progress, null);
  assert.deepEqual(seen, ['unsupported-version', 'skse', 'skse']);
});

test('subscribers: order, removal, a throwing one does not stop the rest, no notice for an empty patch', () => {
  const { store } = fresh();
  const seen = [];
  const errors = [];
  const realError = console.error;
  console.error = (e) => errors.push(e);
  try {
    store.subscribe(() => seen.push('a'));
    store.subscribe(() => { throw new Error('boom'); });
    const off = store.subscribe(() => seen.push('c'));
    store.patch({ force: true });
    off();
    store.patch({ force: false });
    store.patch();
    store.patch(null);
    assert.deepEqual(seen, ['a', 'c', 'a']);
    assert.equal(errors.length, 2);
  } finally {
    console.error = realError;
  }
});

test('a patch made while notifying notifies everyone again before going on', () => {
  const { store } = fresh();
  const order = [];
  store.subscribe((st) => {
    order.push('first:' + st.channel);
    if (st.channel === 'dev') store.patch({ channel: 'stable' });
  });
  store.subscribe((st) => order.push('second:' + st.channel));
  store.patch({ channel: 'dev' });
  assert.deepEqual(order, ['first:dev', 'first:stable', 'second:stable', 'second:stable']);
});

test('the Play control for every play state', () => {
  const { store, derive } = fresh();
  const game = { version: '1.5.97.0', supportedVersions: ['1.6.1170.0', '1.6.640.0'] };
  const rows = [
    ['checking', {}, ['PLAY', true, false, false, 'Play', '', 'Checking for updates…']],
    ['install', { client: { bytesToDownload: 3145728 } }, ['INSTALL & PLAY', true, false, false, 'Play', '', '3.0 MB to download']],
    ['update', { client: { filesToDownload: 1 } }, ['UPDATE & PLAY', true, false, false, 'Play', '', '1 file to update']],
    ['update', { client: { filesToRemove: 3 } }, ['UPDATE & PLAY', true, false, false, 'Play', '', '3 files to tidy up']],
    ['update', {}, ['UPDATE & PLAY', true, false, false, 'Play', '', 'Finishing an unfinished update']],
    ['updating', {}, ['UPDATING…', false, true, false, 'Play', '', '']],
    ['repairing', {}, ['REPAIRING…', false, true, false, 'Play', '', '']],
    ['launching', {}, ['STARTING…', false, true, false, 'Play', '', '']],
    ['running', {}, ['GAME RUNNING', false, false, false, 'Play', '', 'Skyrim is running']],
    ['unsupported', { game }, ['WHAT DO I DO?', true, false, true, 'ShowUnsupported', 'warning',
      'Your Skyrim is 1.5.97.0 — Hollowmarch needs 1.6.1170.0 or 1.6.640.0']],
    ['unsupported', { game: { version: '1.5.97.0', supportedVersions: [] } }, ['WHAT DO I DO?', true, false, true, 'ShowUnsupported', 'warning',
      'Your Skyrim is 1.5.97.0 — Hollowmarch needs a different version']],
    ['unsupported', { game: { version: '' } }, ['WHAT DO I DO?', true, false, true, 'ShowUnsupported', 'warning', "The launcher can't read your Skyrim's version"]],
    ['offline', { client: { installedVersion: '2.0' } }, ['PLAY OFFLINE', true, false, true, 'PlayOffline', 'warning', 'Client 2.0']],
    ['offline', {}, ['PLAY OFFLINE', true, false, true, 'PlayOffline', 'warning', '']],
    ['blocked', { blocker: { kind: 'game-not-found' } }, ['PLAY', false, false, false, 'Play', 'warning', 'Skyrim Special Edition has not been found on this PC']],
    ['blocked', { blocker: { kind: 'permission' } }, ['PLAY', false, false, false, 'Play', 'warning', "Windows won't let the launcher write to your Skyrim folder"]],
    ['blocked', { blocker: { kind: 'disk-space' } }, ['PLAY', false, false, false, 'Play', 'warning', 'Not enough free space to install']],
    ['blocked', { blocker: { kind: 'no-network' } }, ['PLAY', false, false, false, 'Play', 'warning', "Can't reach the server"]],
    ['blocked', { blocker: { kind: 'file-locked' } }, ['PLAY', false, false, false, 'Play', 'warning', 'A file the update needs is open in another program']],
    ['blocked', { blocker: { kind: 'launcher-outdated' } }, ['PLAY', false, false, false, 'Play', 'warning', 'This launcher is out of date']],
    ['blocked', { blocker: { kind: 'blocked-mods' } }, ['PLAY', false, false, false, 'Play', 'warning', "Hollowmarch can't start yet — see above"]],
    ['blocked', { blocker: null }, ['PLAY', false, false, false, 'Play', 'warning', "Hollowmarch can't start yet — see above"]],
    ['ready', { client: { version: '2.1' } }, ['PLAY', true, false, false, 'Play', 'ok', 'Up to date · client 2.1']],
    ['ready', {}, ['PLAY', true, false, false, 'Play', 'ok', 'Up to date']],
    ['something-new', {}, ['PLAY', true, false, false, 'Play', 'ok', 'Up to date']],
  ];
  for (const [play, over, [label, enabled, busy, demoted, action, tone, sub]] of rows) {
    store.set({ play: { state: play }, ...over });
    assert.deepEqual(plain(derive.playButton(store.get())), { label, enabled, busy, demoted, action, sub, tone }, play + ' ' + JSON.stringify(over));
  }
});

test('an empty character list on a signed-in realm holds the Play control', () => {
  const { store, derive } = fresh();
  const signedIn = { accounts: { enabled: true }, account: { loggedIn: true } };
  const loaded = (items) => ({ state: 'ok', items });
  const rows = [
    [{ play: { state: 'ready' }, ...signedIn, characters: loaded([]) }, false, 'Create a character on this realm first'],
    [{ play: { state: 'ready' }, ...signedIn, characters: { state: 'loading', items: [] } }, true, 'Up to date'],
    [{ play: { state: 'ready' }, ...signedIn, characters: loaded([{ profileId: 1 }]) }, true, 'Up to date'],
    [{ play: { state: 'ready' }, account: { loggedIn: true }, characters: loaded([]) }, true, 'Up to date'],
    [{ play: { state: 'update' }, ...signedIn, characters: loaded([]), client: { filesToDownload: 2 } }, true, '2 files to update'],
    [{ play: { state: 'install' }, ...signedIn, characters: loaded([]) }, false, 'Create a character on this realm first'],
    [{ play: { state: 'offline' }, ...signedIn, characters: loaded([]) }, false, 'Create a character on this realm first'],
    [{ play: { state: 'running' }, ...signedIn, characters: loaded([]) }, false, 'Skyrim is running'],
  ];
  for (const [st, enabled, sub] of rows) {
    store.set(st);
    const v = derive.playButton(store.get());
    assert.equal(v.enabled, enabled, JSON.stringify(st));
    assert.equal(v.sub, sub, JSON.stringify(st));
    if (sub.startsWith('Create')) assert.equal(v.tone, 'warning');
  }
});
