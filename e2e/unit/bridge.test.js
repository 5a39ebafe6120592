'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

const bridgeOf = (extra) => load(['00-util.js', '10-bridge.js'], extra).HM.bridge;
const plain = (e) => JSON.parse(JSON.stringify(e));
const base = { kind: 'unknown', message: '', detail: '', hint: '', retryAfter: 0, captcha: null, ban: null };

test('error normaliser', () => {
  const { error } = bridgeOf();
  const cases = [
    [null, { message: 'Something went wrong.' }],
    [undefined, { message: 'Something went wrong.' }],
    ['  plain words ', { message: 'plain words' }],
    ['{"kind":"busy","message":"x"}', { kind: 'busy', message: 'x' }],
    ['{not json', { message: '{not json' }],
    [{ kind: 'rate_limited' }, { kind: 'rate_limited', message: 'rate limited' }],
    [{ error: 'The launcher is already working on that.', kind: 'busy' },
      { kind: 'busy', message: 'The launcher is already working on that.' }],
    [{ error: 'Broke.', detail: 'inner', kind: 'internal' }, { kind: 'internal', message: 'Broke.', detail: 'inner' }],
    [{ error: 'Too slow.', kind: 'offline', hint: 'h.invalid did not answer.' }, { kind: 'offline', message: 'Too slow.', hint: 'h.invalid did not answer.' }],
    [{ Kind: 'banned', Message: 'No.', Detail: 'd', RetryAfter: 30, Ban: { reason: 'r' } },
      { kind: 'banned', message: 'No.', detail: 'd', retryAfter: 30, ban: { reason: 'r' } }],
    [{ kind: 'captcha', message: 'm', captcha: { id: 'c1' } }, { kind: 'captcha', message: 'm', captcha: { id: 'c1' } }],
    [42, { message: '42' }],
  ];
  for (const [input, want] of cases) assert.deepEqual(plain(error(input)), { ...base, ...want }, JSON.stringify(input));
  const fromException = error(new Error('boom'));
  assert.equal(fromException.message, 'boom');
  assert.match(fromException.detail, /boom/);
});

test('call without a bound object rejects as unbound', async () => {
  const bridge = bridgeOf();
  await assert.rejects(bridge.call('Status'), (e) => {
    assert.equal(e.kind, 'unbound');
    assert.equal(e.message, 'Launcher method Status is not available.');
    return true;
  });
});

test('call reaches the bound object and normalises its failures', async () => {
  const HMBackend = {
    Status: (...args) => Promise.resolve({ args }),
    Fails: () => Promise.reject('{"kind":"busy","message":"x"}'),
    Throws: () => { throw new Error('sync'); },
  };
  const bridge = bridgeOf({ HMBackend });
  assert.deepEqual(plain(await bridge.call('Status', 1, 'a')), { args: [1, 'a'] });
  await assert.rejects(bridge.call('Fails'), (e) => e.kind === 'busy' && e.message === 'x');
  await assert.rejects(bridge.call('Throws'), (e) => e.kind === 'unknown' && e.message === 'sync');
  await assert.rejects(bridge.call('Missing'), (e) => e.kind === 'unbound');
});

test('an installed adapter takes every call', async () => {
  const bridge = bridgeOf({ HMBackend: { Status: () => 'backend' } });
  bridge.adapter = { call: (name) => (name === 'Bad' ? Promise.reject({ kind: 'no_network' }) : 'adapter') };
  assert.equal(await bridge.call('Status'), 'adapter');
  await assert.rejects(bridge.call('Bad'), (e) => e.kind === 'no_network' && e.message === 'no network');
});

test('runtime object: events, window, links and clipboard', async () => {
  const calls = [];
  const HMRuntime = {
    on: (name, cb) => { calls.push(['on', name]); cb('payload'); return () => calls.push(['off', name]); },
    minimise: () => calls.push(['minimise']),
    quit: () => calls.push(['quit']),
    openURL: (u) => calls.push(['open', u]),
    clipboard: (t) => Promise.resolve(t === 'x'),
  };
  const bridge = bridgeOf({ HMRuntime });
  let got;
  bridge.on('launcher:state', (p) => { got = p; })();
  bridge.minimise();
  bridge.quit();
  bridge.openURL('https://example.org/');
  assert.equal(got, 'payload');
  assert.equal(await bridge.clipboard('x'), true);
  assert.deepEqual(calls, [['on', 'launcher:state'], ['off', 'launcher:state'], ['minimise'], ['quit'], ['open', 'https://example.org/']]);
});

test('without a runtime object: no events, links go to the backend, no clipboard', async () => {
  const opened = [];
  const bridge = bridgeOf({ HMBackend: { OpenExternal: (u) => { opened.push(u); return Promise.reject('nope'); } } });
  const off = bridge.on('launcher:state', () => {});
  assert.equal(typeof off, 'function');
  off();
  bridge.minimise();
  bridge.quit();
  bridge.openURL('https://example.org/');
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(opened, ['https://example.org/']);
  assert.equal(await bridge.clipboard('x'), false);
});
