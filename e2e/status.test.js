// The server status against the real launcher and the demo server: the rail
// and the chip give one figure for a realm, the chip follows the chosen
// realm, a dead game server reads offline at the next ask, and with the
// service down the Play screen says so once, naming the host it tried.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { shotsEveryWay } = require('./support/launcher');
const { skseArchive, useDemo, signInByKeyboard, tabTo } = require('./support/backend');

const { launcher } = useDemo(['--accounts', '--skse', skseArchive]);


const chip = (page) => page.evaluate(() => ({
  word: document.querySelector('.chip-word').textContent,
  count: document.querySelector('.chip-count').textContent,
  sub: document.querySelector('.chip-sub').textContent,
}));
const selectedRow = (page) => page.evaluate(() => {
  const r = document.querySelector('.realm.is-selected');
  return { name: r.querySelector('.realm-name').textContent, sub: r.querySelector('.realm-sub').textContent };
});
// Every sentence on the Play screen that says something is out of reach.
const outOfReach = (page) => page.$$eval('#main .strip-text, .play-footer .status-line',
  (els) => els.map((e) => e.textContent).filter((t) => /can't|isn't answering|up to date/i.test(t)));

test('one figure per realm, the chip follows the choice, and a dead server reads offline', async (t) => {
  // A demo of its own: it is stopped part-way.
  const own = await require('./support/launcher').startDemo(['--accounts', '--skse', skseArchive]);
  t.after(() => own.stop());
  const l = await launcher(t, { manifestUrl: own.url }, { clock: true });
  const { page } = l;
  await signInByKeyboard(page);
  await page.waitForSelector('.realm:has-text("Hollowmarch Frontier")');
  await page.waitForFunction(() => window.HM.store.get().status.realm === 'demo' &&
    document.querySelector('.chip-word').textContent === 'ONLINE');
  // The service lists its own (made-up) count; the chip's ping says 3 / 64,
  // and the chosen realm's row shows the same.
  assert.deepEqual(await selectedRow(page), { name: 'Hollowmarch Demo', sub: '3 / 64' });
  assert.deepEqual(await chip(page), { word: 'ONLINE', count: '3 / 64', sub: (await chip(page)).sub });
  assert.match((await chip(page)).sub, /^Hollowmarch Demo/);
  await shotsEveryWay(page, 'status-online');

  // By keyboard: the other realm; the chip names it and its row agrees.
  await tabTo(page, /^Hollowmarch Frontier/, 'Shift+Tab');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.realm.is-selected:has-text("Hollowmarch Frontier")');
  await page.waitForFunction(() => /^Hollowmarch Frontier/.test(document.querySelector('.chip-sub').textContent) &&
    document.querySelector('.chip-word').textContent === 'ONLINE');
  const frontier = await chip(page);
  assert.deepEqual(await selectedRow(page), { name: 'Hollowmarch Frontier', sub: frontier.count });

  // The game server (with the whole demo) dies: the next ask, one period
  // on, finds it offline.
  // (The kill lands in its own time: an ask made just before it still
  // finds the server up, and the one a period later does not.)
  own.stop();
  const offline = () => page.evaluate(() => document.querySelector('.chip-word').textContent === 'OFFLINE');
  for (let asks = 0; asks < 5 && !(await offline()); asks++) {
    await page.clock.fastForward(16000);
    await page.waitForFunction(() => document.querySelector('.chip-word').textContent === 'OFFLINE', null, { timeout: 6000 }).catch(() => {});
  }
  assert.equal(await offline(), true);
  assert.equal((await selectedRow(page)).sub, 'offline');

  // With the service down as well, the Play screen says it once, naming
  // the host it tried, and claims no "up to date".
  await page.evaluate(() => window.HM.app.refreshCharacters());
  await page.waitForFunction(() => window.HM.store.get().characters.state === 'error');
  await page.evaluate(() => window.HM.app.refreshRealms().catch(() => {}));
  await page.waitForTimeout(300);
  assert.deepEqual(await outOfReach(page), [
    "Can't load your characters — 127.0.0.1 isn't answering. You can still play; the launcher remembers your character.",
  ]);
  await shotsEveryWay(page, 'status-service-down');
  // Checking for updates finds the manifest host out of reach too: one
  // notice, the character panel quiet, the footer naming the client only.
  await page.evaluate(() => window.HM.bridge.call('Retry').catch(() => {}));
  await page.waitForFunction(() => window.HM.store.get().play.state === 'offline', null, { timeout: 30000 });
  await page.waitForTimeout(300);
  const said = await outOfReach(page);
  assert.deepEqual(said, ["Can't reach 127.0.0.1 — using the client you already have."]);
  assert.equal(await page.textContent('.play-footer .status-line'), '');
  await shotsEveryWay(page, 'status-offline');
  // The launcher stops answering the page's asks: the status it showed
  // grows older than its refresh period, and the chip says so instead of
  // going on with what it last heard.
  await page.route('**/bridge/ServerStatus', () => {});
  await page.clock.fastForward(25000);
  await page.waitForFunction(() => document.querySelector('.chip-word').textContent === 'NOT CHECKED');
  assert.match((await chip(page)).sub, /last answer \d+ s ago$/);
  assert.equal((await selectedRow(page)).sub, 'not checked');
  await shotsEveryWay(page, 'status-stale');
  assert.deepEqual(l.problems.filter((p) => !/ERR_CONNECTION_REFUSED|502|503/.test(p)), []);
});
