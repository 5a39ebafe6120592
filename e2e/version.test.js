// A game whose version cannot be read, against the real launcher: the Play
// screen, its explainer and Settings say the same thing, in words of their
// own (no "Steam updated your game"), also when the file changed under a
// launcher that had found a supported one.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { buildDir, shotsEveryWay } = require('./support/launcher');
const { skseArchive, useDemo, tabTo } = require('./support/backend');

const { launcher } = useDemo(['--skse', skseArchive]);
const plainExe = path.join(buildDir, 'tests', 'game', 'fixtures', 'plain', 'SkyrimSE.exe');

test('the game file changes under the launcher: Play, its explainer and Settings agree it is unreadable', async (t) => {
  const l = await launcher(t);
  const { page } = l;
  await page.waitForSelector('.play-side .btn--play:not([disabled])');
  // Steam, a mod tool or a damaged copy replaces the executable; the player
  // presses Play without a new check.
  fs.copyFileSync(plainExe, path.join(l.game, 'SkyrimSE.exe'));
  await tabTo(page, /PLAY$/);
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="blocker:unsupported-version"]');
  const main = await page.textContent('#main');
  assert.match(main, /The launcher can't tell which Skyrim this is/);
  assert.match(main, /version unreadable/);
  assert.doesNotMatch(main, /Steam updated your game/);
  await shotsEveryWay(page, 'version-unknown-explainer');
  // Settings, while the question waits, describes the same file.
  await page.click('.tab[data-id="settings"]');
  await page.waitForSelector('section[data-screen="settings"]');
  assert.match(await page.textContent('#main'), /SkyrimSE\.exe — its version can't be read/);
  assert.doesNotMatch(await page.textContent('#main'), /— supported/);
  await shotsEveryWay(page, 'version-unknown-settings');
});
