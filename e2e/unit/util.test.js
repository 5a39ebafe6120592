'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./load');

const { fmt, updateLabel } = load(['00-util.js']).HM;

test('bytes', () => {
  const cases = [[1023, '1023 B'], [1024, '1 KB'], [1048575, '1024 KB'], [1048576, '1.0 MB'],
    [1073741824, '1.0 GB'], [0, '0 B'], [undefined, ''], [null, '']];
  for (const [n, want] of cases) assert.equal(fmt.bytes(n), want, String(n));
});

test('pair shares the unit chosen from the total', () => {
  assert.equal(fmt.pair(536870912, 2147483648), '0.5 / 2.0 GB');
  assert.equal(fmt.pair(524288, 1072693248), '0.5 / 1023.0 MB');
  assert.equal(fmt.pair(12582912, 404334182), '12.0 / 385.6 MB');
});

test('rate, clock, digits, plural', () => {
  assert.equal(fmt.rate(3145728), '3.0 MB/s');
  assert.equal(fmt.clock(65), '1:05');
  assert.equal(fmt.clock(-3), '0:00');
  assert.equal(fmt.digits(1234567), '1\u2009234\u2009567');
  assert.equal(fmt.digits(999), '999');
  assert.equal(fmt.plural(1, 'file', 'files'), '1 file');
  assert.equal(fmt.plural(0, 'file', 'files'), '0 files');
});

test('eta', () => {
  const cases = [[0.2, '~1s left'], [59.4, '~59s left'], [61, '~1m 01s left'], [125, '~2m 05s left'],
    [3600, '~1h 0m left'], [8100, '~2h 15m left'], [-1, ''], [null, ''], [undefined, '']];
  for (const [s, want] of cases) assert.equal(fmt.eta(s), want, String(s));
});

test('relTime and shortDate', () => {
  const ago = (sec) => Date.now() - sec * 1000;
  assert.equal(fmt.relTime(ago(89)), 'just now');
  assert.equal(fmt.relTime(ago(-600)), 'just now');
  assert.equal(fmt.relTime(ago(90)), '2 min ago');
  assert.equal(fmt.relTime(ago(3600)), '1 hour ago');
  assert.equal(fmt.relTime(ago(7200)), '2 hours ago');
  assert.equal(fmt.relTime(ago(36 * 3600)), '2 days ago');
  assert.equal(fmt.relTime(ago(24 * 3600 + 60)), 'yesterday');
  assert.equal(fmt.relTime(ago(6.5 * 86400)), '1 week ago');
  assert.equal(fmt.relTime(ago(20 * 86400)), '3 weeks ago');
  const old = new Date(ago(40 * 86400));
  assert.equal(fmt.relTime(old.getTime()), fmt.shortDate(old.toISOString()));
  const lastYear = new Date(new Date().getFullYear() - 1, 2, 14);
  assert.match(fmt.shortDate(lastYear.getTime()), new RegExp(String(lastYear.getFullYear())));
  const thisYear = new Date(new Date().getFullYear(), 0, 2);
  assert.doesNotMatch(fmt.shortDate(thisYear.getTime()), new RegExp(String(thisYear.getFullYear())));
  assert.equal(fmt.relTime('not a date'), '');
  assert.equal(fmt.relTime(null), '');
  assert.equal(fmt.shortDate(''), '');
});

test('updateLabel', () => {
  const store = (launcherUpdate) => ({ state: { version: '1.5.0', launcherUpdate } });
  assert.equal(updateLabel(store(null)), '');
  assert.equal(updateLabel(store({ version: '1.6.0' })), 'Launcher 1.6.0 available');
  assert.equal(updateLabel(store({ version: '1.5.0' })), 'A launcher update is ready');
});
