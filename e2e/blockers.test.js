// Every blocker screen reached by its real condition, with the real launcher
// in serve mode on the demo server (no accounts): a game folder that is not
// there, another game version, SKSE64 to be fetched by hand, a forbidden mod,
// a read-only or full game folder, no network, a manifest too new, a file that
// cannot be replaced. Each fix is then taken the way a player takes it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startDemo, standInGame, noManifest, shot } = require('./support/launcher');
const { skseArchive, useDemo, reachTheGame, playToTheGame, storeOf, waitForFile } = require('./support/backend');

const { launcher, shared } = useDemo(['--skse', skseArchive]);

const play = (page) => page.click('.play-side .btn');
const blockerTitle = (page) => page.textContent('#main .col-blocker h1');

async function blockerShown(page, kind, title) {
  await page.waitForSelector(`section[data-screen="blocker:${kind}"]`, { timeout: 30000 });
  assert.equal(await blockerTitle(page), title);
  await shot(page, 'real-blocker-' + kind);
}

// Runs the launcher in a mount namespace of its own, where `mount` (a shell
// line, given the game folder as $1) has changed the game folder; the change
// ends with the launcher. Null where this machine allows no such namespace.
function inNamespace(mount) {
  try {
    execFileSync('unshare', ['-m', 'true'], { stdio: 'ignore' });
  } catch (_) {
    return null;
  }
  return (game) => ['unshare', '-m', '--propagation', 'private', 'sh', '-c', mount + ' && exec "$@"', 'sh', game];
}

test('no game folder: the blocker takes a typed folder and the same Play goes on to the game', async (t) => {
  const l = await launcher(t);
  const { page } = l;
  // Skyrim moved after the launcher found it: Play cannot find it and asks.
  await page.waitForSelector('.play-side .btn:not([disabled])');
  const moved = path.join(l.data, 'Skyrim Special Edition');
  fs.renameSync(l.game, moved);
  await play(page);
  await blockerShown(page, 'game-not-found', 'Skyrim not found');
  // The browser has no folder picker: the field to type it in appears.
  await page.click('#main .blocker-actions .btn--primary:has-text("Choose the folder…")');
  await page.waitForSelector('#main .typed-folder:not([hidden]) input:focus');
  await page.fill('#main input[name="gameDir"]', l.game);
  await page.click('#main .typed-folder button:has-text("Use this folder")');
  await page.waitForSelector('#main .typed-folder .field-err:has-text("SkyrimSE.exe isn\'t in that folder.")');
  await page.fill('#main input[name="gameDir"]', moved);
  await page.keyboard.press('Enter');
  await reachTheGame(page, moved);
  assert.equal((await storeOf(page)).game.dir, moved);
});
