// Verify & repair against the real launcher and the demo server, by keyboard
// alone: a file the player put among the client's plugins is moved aside,
// never deleted, and the Play screen reports what the repair did.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { shotsEveryWay } = require('./support/launcher');
const { skseArchive, useDemo, tabTo, focusedLabel, reachTheGame, screenOf } = require('./support/backend');

const { launcher } = useDemo(['--skse', skseArchive]);

const REPORT = '#main .notices .strip:has-text("Repair finished")';

test('by keyboard alone: repair moves the player\'s own file aside and reports what it did', async (t) => {
  const l = await launcher(t, {
    prepare: (data) => {
      const plugins = path.join(data, 'game', 'Data', 'Platform', 'Plugins');
      fs.mkdirSync(plugins, { recursive: true });
      fs.writeFileSync(path.join(plugins, 'MyMod.js'), "the player's own");
      fs.writeFileSync(path.join(plugins, 'hollowmarch-client.js'), 'damaged');
    },
  });
  const { page } = l;
  await page.waitForSelector('section[data-screen="home"]');
  await page.waitForFunction(() => window.HM.store.get().play.state !== 'checking');

  await tabTo(page, 'Settings');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="settings"]');
  assert.match(await page.textContent('#main'), /moved to the “Hollowmarch moved aside” folder in your Skyrim folder, never deleted/);
  await tabTo(page, 'Verify & repair files');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="home"]');
  await reachTheGame(page, l.game);
  await page.waitForSelector(REPORT);

  const aside = path.join(l.game, 'Hollowmarch moved aside');
  assert.equal(fs.readFileSync(path.join(aside, 'Data', 'Platform', 'Plugins', 'MyMod.js'), 'utf8'), "the player's own");
  assert.equal(fs.existsSync(path.join(l.game, 'Data', 'Platform', 'Plugins', 'MyMod.js')), false);
  assert.equal(await page.textContent(REPORT + ' .strip-title'), 'Repair finished');
  assert.equal(await page.textContent(REPORT + ' .strip-text p'), 'checked 3, replaced 3, moved aside 1');
  assert.deepEqual(await page.$$eval(REPORT + ' .strip-lines li', (li) => li.map((e) => e.textContent)), [
    'Replaced: Data/Platform/Distribution/version.txt, Data/Platform/Plugins/hollowmarch-client.js, Data/SKSE/Plugins/hollowmarch.ini',
    'Moved aside to ' + aside + ': Data/Platform/Plugins/MyMod.js',
  ]);
  const log = fs.readFileSync(path.join(l.data, 'Hollowmarch', 'launcher.log'), 'utf8');
  assert.match(log, /repair: checked 3, replaced 3, moved aside 1, removed 0/);
  assert.ok(log.includes("repair: files Hollowmarch didn't install were moved to " + aside), log);

  await page.$eval(REPORT, (e) => e.scrollIntoView({ block: 'nearest' }));
  await shotsEveryWay(page, 'repair-report');

  // The report's folder opens from the keyboard; dismissed, it stays away
  // through the state pushes that follow.
  await page.evaluate(() => {
    const top = document.querySelector('.titlebar');
    top.setAttribute('tabindex', '-1');
    top.focus();
    top.removeAttribute('tabindex');
  });
  await tabTo(page, 'Open the folder');
  const opened = page.waitForResponse((r) => r.url().endsWith('/bridge/OpenAsideFolder'));
  await page.keyboard.press('Enter');
  assert.equal((await opened).status(), 200);
  await tabTo(page, 'Dismiss');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.strip').textContent.includes('Repair finished')), true);
  await page.keyboard.press('Enter');
  await page.waitForSelector(REPORT, { state: 'detached' });
  await page.evaluate(() => window.HM.app.refresh());
  await page.waitForTimeout(300);
  assert.equal(await page.isVisible(REPORT), false);
  assert.equal(await screenOf(page), 'home');
  assert.notEqual(await focusedLabel(page), '');
  assert.deepEqual(l.problems, []);
});
