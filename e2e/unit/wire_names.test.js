// The backend's vocabularies against the page: wire-names.json is what the
// backend's contract test writes out, and every fault kind in it must be known
// to the adapter (KIND, the play state, the blocker) and to the store (the
// Play control's line). A kind added to the backend and forgotten here, or a
// row dropped from the adapter, fails one of these.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { load } = require('./load');

const wire = JSON.parse(fs.readFileSync(path.join(__dirname, 'wire-names.json'), 'utf8'));

// How the page treats each fault kind: the page kind its rejections carry,
// the play state a faulted State shows when it is not the usual one, the
// blocker screen, and (for a blocked Play) whether the Play control has a line
// of its own for that blocker (blocked mods show the generic one).
const TREATMENT = {
  busy: { page: 'busy' },
  cancelled: { page: 'cancelled' },
  offline: { page: 'transport' },
  'unsupported-version': { page: 'unsupported-version', play: 'unsupported', blocker: 'unsupported-version' },
  'no-space': { page: 'disk-space', play: 'blocked', blocker: 'disk-space', line: true },
  'file-locked': { page: 'file-locked', blocker: 'file-locked' },
  'launcher-outdated': { page: 'launcher-outdated', blocker: 'launcher-outdated' },
  'release-refused': { page: 'release-refused', blocker: 'release-refused' },
  'no-network': { page: 'no-network', play: 'blocked', blocker: 'no-network', line: true },
  'not-writable': { page: 'permission', play: 'blocked', blocker: 'permission', line: true },
  'game-not-found': { page: 'game-not-found', play: 'blocked', blocker: 'game-not-found', line: true },
  'no-proton-prefix': { page: 'no-proton-prefix', play: 'blocked', blocker: 'no-proton-prefix', line: true },
  'skse-wrong-build': { page: 'skse-wrong-build' },
  'login-required': { page: 'unauthorized' },
  'bad-credentials': { page: 'invalid_credentials' },
  captcha: { page: 'captcha_required' },
  'rate-limited': { page: 'rate_limited' },
  'accounts-disabled': { page: 'unsupported' },
  banned: { page: 'account_banned' },
  unavailable: { page: 'service_unavailable' },
  'email-taken': { page: 'email_taken' },
  'name-taken': { page: 'display_name_taken' },
  'weak-password': { page: 'weak_password' },
  'blocked-mods': { page: 'blocked-mods', play: 'blocked', blocker: 'blocked-mods', line: false },
  'character-limit': { page: 'character-limit' },
  'no-picker': { page: 'no-picker' },
  internal: { page: 'internal' },
};

const own = (o, k) => Object.prototype.hasOwnProperty.call(o, k);

function page() {
  const ctx = load(['00-util.js', '10-bridge.js', '15-adapter.js', '20-store.js']);
  return ctx.HM;
}

// A ready State with nothing to do, faulted with kind.
function faulted(kind) {
  return {
    error: 'Sentence.', detail: 'd', kind, ready: true, busy: false, running: false,
    phase: { phase: 'error', etaSeconds: -1 },
    game: { found: true, dir: '/g', version: '1.6.1170.0', supported: true, supportedVersions: ['1.6.1170.0'], writable: true },
    client: { version: '2.0', installedVersion: '2.0', upToDate: true, checked: true, offline: false },
    account: { enabled: false, mode: 'none', loggedIn: false, registerOpen: true },
    server: { state: 'online' },
    launcher: { version: '1.5.0' },
    settings: { channel: 'stable', ignoreVersion: false, seenPlayerIdIntro: true, seenFirstRunNote: true },
    news: [], firstRun: false, configReset: false,
    blocked: [{ file: 'Data/a.esp', blocks: true, matchedBy: 'content' }],
  };
}

test('the wire names file lists each vocabulary', () => {
  for (const key of ['faultKinds', 'phases', 'serverStates', 'accountModes', 'matchedBy']) {
    assert.ok(Array.isArray(wire[key]) && wire[key].length > 0, key);
  }
});

test('every fault kind has its treatment here, and nothing else does', () => {
  const kinds = new Set(wire.faultKinds);
  for (const kind of kinds) assert.ok(own(TREATMENT, kind), 'the backend has a new fault kind: ' + kind);
  for (const kind of Object.keys(TREATMENT)) assert.ok(kinds.has(kind), 'no longer a fault kind: ' + kind);
});

test('the adapter names every fault kind in the page\'s words', () => {
  const { KIND } = page().adapter;
  for (const kind of wire.faultKinds) {
    assert.ok(own(KIND, kind), 'KIND has no row for ' + kind);
    assert.equal(KIND[kind], TREATMENT[kind].page, kind);
  }
  for (const kind of Object.keys(KIND)) assert.ok(wire.faultKinds.includes(kind), 'KIND names no fault kind: ' + kind);
});

test('a faulted state shows each kind\'s play state and blocker', () => {
  const HM = page();
  const usual = HM.adapter.mapState(faulted('')).play.state;
  for (const kind of wire.faultKinds) {
    const m = HM.adapter.mapState(faulted(kind));
    const t = TREATMENT[kind];
    assert.equal(m.play.state, t.play || usual, kind + ': play state');
    assert.equal(m.blocker ? m.blocker.kind : null, t.blocker || null, kind + ': blocker');
  }
});

test('a blocked Play control has the line of its blocker', () => {
  const HM = page();
  const { BLOCKED_SUB, playButton } = HM.derive;
  const blockers = new Set();
  for (const kind of wire.faultKinds) {
    const t = TREATMENT[kind];
    if (t.blocker) blockers.add(t.blocker);
    if (t.play !== 'blocked') continue;
    assert.equal(own(BLOCKED_SUB, t.blocker), t.line, kind + ': BLOCKED_SUB row');
    const button = playButton(HM.adapter.mapState(faulted(kind)));
    assert.equal(button.enabled, false, kind);
    if (t.line) assert.equal(button.sub, BLOCKED_SUB[t.blocker], kind);
  }
  for (const b of Object.keys(BLOCKED_SUB)) assert.ok(blockers.has(b), 'BLOCKED_SUB names no blocker: ' + b);
});
