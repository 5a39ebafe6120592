// The server status as the rail and the chip show it: one figure per realm,
// a status that has grown old says so, and the host named is the one tried.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

const page = () => load(['00-util.js', '10-bridge.js', '15-adapter.js', '20-store.js', '30-components.js'], { URL }).HM;

test('the chip for each status, fresh and old', () => {
  const HM = page();
  const online = { state: 'online', name: 'Frontier', ping: 12, players: 7, maxPlayers: 32, realm: 'frontier', at: 5 };
  // [case, status, how long ago its answer came (ms), what the chip shows]
  const cases = [
    ['fresh online', online, 2000, ['online', 'ONLINE', '7 / 32', 'Frontier · 12\u00a0ms', false]],
    ['online, one refresh period old', online, HM.ui.STATUS_MS, ['online', 'ONLINE', '7 / 32', 'Frontier · 12\u00a0ms', false]],
    ['online, older than its refresh period', online, 60000, ['unknown', 'NOT CHECKED', '', 'Frontier · last answer 60 s ago', true]],
    ['offline, old', { state: 'offline', at: 5 }, 300000, ['unknown', 'NOT CHECKED', '', 'last answer 5 min ago', true]],
    ['offline', { state: 'offline', at: 5 }, 1000, ['offline', 'OFFLINE', '', "can't reach the server", true]],
    ['unknown names the host tried', { state: 'unknown' }, 0, ['unknown', 'STATUS UNKNOWN', '', 'no connection to 127.0.0.1', false]],
    ['checking', { state: 'checking' }, 0, ['checking', 'CHECKING…', '', '', false]],
  ];
  for (const [name, s, age, want] of cases) {
    const v = HM.ui.chipView(s, '127.0.0.1', age);
    assert.deepEqual([v.cls, v.word, v.count, v.sub, v.retry], want, name);
  }
});

test('the hosts a message names are the ones tried', () => {
  const HM = page();
  const cases = [
    [{ manifestUrl: 'http://127.0.0.1:41234/client/manifest.json', accounts: { host: '' } }, '127.0.0.1', '127.0.0.1'],
    [{ manifestUrl: 'https://cdn.example.org/m.json', accounts: { host: 'accounts.example.org' } }, 'cdn.example.org', 'accounts.example.org'],
    [{ manifestUrl: 'http://[::1]:8080/m.json', accounts: {} }, '::1', '::1'],
    [{ manifestUrl: '', manifestDefault: 'http://127.0.0.1:9/client/manifest.json', accounts: {} }, '127.0.0.1', '127.0.0.1'],
    [{ manifestUrl: '', accounts: {} }, 'hollowmarch.net', 'hollowmarch.net'],
  ];
  for (const [st, manifest, service] of cases) {
    assert.equal(HM.derive.manifestHost(st), manifest, JSON.stringify(st));
    assert.equal(HM.derive.serviceHost(st), service, JSON.stringify(st));
  }
  const offline = HM.adapter.mapState({
    client: { offline: true, installedVersion: '0.1.0' }, launcher: { manifestUrl: 'http://127.0.0.1:5/client/manifest.json' },
  }).notices.find((n) => n.id === 'offline');
  assert.equal(offline.text, "Can't reach 127.0.0.1 — using the client you already have (0.1.0).");
});

test('with the account service down the Play control claims nothing it cannot know', () => {
  const HM = page();
  const base = {
    play: { state: 'ready' }, client: { version: '0.1.0' }, accounts: { enabled: true }, account: { loggedIn: true },
    characters: { state: 'ok', items: [{ profileId: 1 }] }, notices: [],
  };
  const cases = [
    ['service answering', base, 'ok', 'Up to date · client 0.1.0'],
    ['service down', { ...base, characters: { state: 'error', items: [] } }, '', 'Client 0.1.0'],
    ['offline: the notice says why', { ...base, play: { state: 'offline' }, client: { installedVersion: '0.1.0' } }, 'warning', 'Client 0.1.0'],
  ];
  for (const [name, st, tone, sub] of cases) {
    const v = HM.derive.playButton(st);
    assert.deepEqual([v.tone, v.sub], [tone, sub], name);
  }
});
