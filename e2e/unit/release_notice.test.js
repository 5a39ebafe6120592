// A release refused while a verified one is installed: the run plays the
// installed one, and the page says why instead of "Can't reach".
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

function state(client) {
  return {
    ready: true, busy: false, running: false, phase: { phase: 'idle', etaSeconds: -1 },
    game: { found: true, dir: '/g', version: '1.6.1170.0', supported: true, supportedVersions: ['1.6.1170.0'], writable: true },
    client: { version: '0.1.0', installedVersion: '0.1.0', upToDate: true, checked: true, ...client },
    account: { enabled: false, mode: 'none' }, launcher: { version: '1.5.0' }, settings: { channel: 'stable' },
  };
}

test('the offline notice names a refused release, else the lost connection', () => {
  const HM = load(['00-util.js', '10-bridge.js', '15-adapter.js', '20-store.js']).HM;
  const notice = (client) => HM.adapter.mapState(state(client)).notices.find((n) => n.id === 'offline');
  const refused = notice({ offline: true, refused: 'This release is older than one you already have.' });
  assert.equal(refused.text, 'This release is older than one you already have. You can still play the release you already have (0.1.0).');
  assert.equal(refused.action, 'Retry');
  assert.match(notice({ offline: true }).text, /^Can't reach .* — using the client you already have \(0\.1\.0\)\.$/);
  assert.equal(notice({ offline: false, refused: 'x' }), undefined);
});
