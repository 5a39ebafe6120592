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
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startDemo, buildDir, noManifest, root, shot, shotsEveryWay, seriousAxeViolations } = require('./support/launcher');
const {
  skseArchive, useDemo, tabTo, focusedLabel, reachTheGame, playToTheGame, storeOf, watchScreens, actionsSettled,
} = require('./support/backend');

const { launcher, shared } = useDemo(['--skse', skseArchive]);

const play = (page) => page.click('.play-side .btn');
const blockerTitle = (page) => page.textContent('#main .col-blocker h1');

const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

async function blockerShown(page, kind, title) {
  await page.waitForSelector(`section[data-screen="blocker:${kind}"]`, { timeout: 30000 });
  assert.equal(await blockerTitle(page), title);
  await shot(page, 'real-blocker-' + kind);
  assert.deepEqual(await seriousAxeViolations(page, axe), [], kind);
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
  return (game) => ['unshare', '-m', '--propagation', 'private', 'sh', '-c', mount + ' && shift && exec "$@"', 'sh', game];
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
  // A long path where no game is: refused under the field, which stays in
  // the window.
  const wrong = path.join(l.data, 'Program Files (x86)', 'Steam', 'steamapps', 'common', 'Skyrim Special Edition (the one from the old drive)');
  await page.fill('#main input[name="gameDir"]', wrong);
  await page.click('#main .typed-folder button:has-text("Use this folder")');
  await page.waitForSelector('#main .typed-folder .field-err:has-text("SkyrimSE.exe isn\'t in that folder.")');
  await shot(page, 'real-blocker-game-not-found-typed');
  assert.ok(await page.$eval('#main .typed-folder', (e) => e.getBoundingClientRect().right <= window.innerWidth));
  await page.fill('#main input[name="gameDir"]', moved);
  await page.keyboard.press('Enter');
  await reachTheGame(page, moved);
  assert.equal((await storeOf(page)).game.dir, moved);
});

test('Settings in the browser: the game folder field takes a typed folder, as its hint says', async (t) => {
  const l = await launcher(t, { game: false });
  const { page } = l;
  await blockerShown(page, 'game-not-found', 'Skyrim not found');
  const game = path.join(l.data, 'Games', 'Skyrim Special Edition');
  fs.mkdirSync(game, { recursive: true });
  fs.copyFileSync(path.join(buildDir, 'tests', 'game', 'fixtures', 'versioned', 'SkyrimSE.exe'), path.join(game, 'SkyrimSE.exe'));
  await page.click('.tab[data-id="settings"]');
  const field = '#main input[name="gameDir"]';
  assert.equal(await page.getAttribute(field, 'readonly'), '');
  // The browser opens no folder picker: the field opens for typing instead.
  await page.click('#main .settings-group button:has-text("Browse…")');
  await page.waitForSelector(field + ':focus:not([readonly])');
  assert.equal(await page.textContent('#main .settings-group .field-hint'),
    'Type or paste the path of the folder that holds SkyrimSE.exe, then press Enter.');
  await page.keyboard.type(path.join(l.data, 'Games'));
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main .settings-group .field-err:has-text("SkyrimSE.exe isn\'t in that folder.")');
  await shotsEveryWay(page, 'real-settings-typed-folder');
  await page.fill(field, game);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main .game-status:has-text("SkyrimSE.exe 1.6.1170.0 — supported")', { timeout: 30000 });
  assert.equal(await page.inputValue(field), game);
  assert.equal((await storeOf(page)).blocker, null);
  assert.deepEqual(l.problems, []);
});

// Presses Play (with `press`) unless the state already shows the blocker, and
// waits for it.
async function reachBlocker(page, kind, title, press = play) {
  const sel = `section[data-screen="blocker:${kind}"]`;
  await page.waitForSelector(sel + ', .play-side .btn:not([disabled])', { timeout: 30000 });
  if (!(await page.$(sel))) await press(page);
  await blockerShown(page, kind, title);
}

async function playByKeyboard(page) {
  await tabTo(page, /PLAY$/);
  await page.keyboard.press('Enter');
}

test('another game version: "Check again" keeps the answer no; ignoring the check in Settings plays', async (t) => {
  // A SkyrimSE.exe without version details, whose version the environment
  // names.
  const plain = path.join(buildDir, 'tests', 'game', 'fixtures', 'plain', 'SkyrimSE.exe');
  const l = await launcher(t, {
    env: { HOLLOWMARCH_GAME_VERSION: '1.6.640.0' },
    prepare: (data) => fs.copyFileSync(plain, path.join(data, 'game', 'SkyrimSE.exe')),
  });
  const { page } = l;
  await page.waitForSelector('.play-side .btn:has-text("WHAT DO I DO?")');
  await play(page);
  await blockerShown(page, 'unsupported-version', "This Skyrim version isn't supported yet");
  assert.equal(await page.textContent('#main .compare-have'), '1.6.640.0');
  assert.equal(await page.textContent('#main .compare-need'), '1.6.1170.0');
  // "Check again" answers no and checks again. The explainer stays while
  // the check runs, and after it: the version is the same. "Back" leads to
  // the Play screen, which explains again.
  const screens = await watchScreens(page);
  await page.click('#main .blocker-actions button:has-text("Check again")');
  await page.waitForFunction(() => window.__checked === 1);
  await actionsSettled(page);
  assert.deepEqual(await screens(), [['blocker:unsupported-version', 0]]);
  await page.click('#main .blocker-actions button:has-text("Back")');
  await page.waitForSelector('.play-side .btn:has-text("WHAT DO I DO?")');
  assert.equal(fs.existsSync(path.join(l.game, 'loader-ran.txt')), false);

  await page.click('.tab[data-id="settings"]');
  await page.click('#main .details-sum:has-text("Advanced")');
  await page.click('#main label:has-text("Ignore the game version check")');
  await page.click('.modal .btn--danger:has-text("Ignore the check")');
  await page.click('.tab[data-id="home"]');
  await page.waitForSelector('.play-side .btn--play:not([disabled])');
  await playToTheGame(page, l.game);
});

test('SKSE64 fetched by hand: the pinned screen waits, the archive dropped into Downloads finishes the run', async (t) => {
  const own = await startDemo([]);
  t.after(() => own.stop());
  const l = await launcher(t, { manifestUrl: own.url });
  const { page } = l;
  await reachBlocker(page, 'skse', 'One-time setup: SKSE');
  assert.match(await page.textContent('#main'), /Download skse64_2_02_06\.7z/);
  fs.copyFileSync(skseArchive, path.join(l.data, 'Downloads', 'skse64_2_02_06.7z'));
  await reachTheGame(page, l.game);
  await page.waitForSelector('section[data-screen="blocker:skse"]', { state: 'detached' });
});

test('SKSE64 the server names no digest for: the player sees the file found and vouches for it', async (t) => {
  const own = await startDemo(['--skse-unvouched']);
  t.after(() => own.stop());
  const l = await launcher(t, { manifestUrl: own.url });
  const { page } = l;
  // A copy saved an hour ago, and a drive-by one of the same name just now:
  // the screen offers the one under the archive's own name.
  // Times from the file system's clock: this process's may run ahead.
  const downloads = path.join(l.data, 'Downloads');
  const exact = path.join(downloads, 'skse64_2_02_06.7z');
  const copy = path.join(downloads, 'skse64_2_02_06 (1).7z');
  fs.copyFileSync(skseArchive, exact);
  fs.writeFileSync(copy, 'not SKSE');
  const now = fs.statSync(copy).mtimeMs;
  fs.utimesSync(exact, (now - 3600 * 1000) / 1000, (now - 3600 * 1000) / 1000);
  fs.utimesSync(copy, (now - 10 * 1000) / 1000, (now - 10 * 1000) / 1000);
  await reachBlocker(page, 'skse', 'One-time setup: SKSE');
  await page.waitForSelector('#main .found-file');
  assert.equal(await page.textContent('#main .found-file .mod-file'), 'skse64_2_02_06.7z');
  // "1 hour ago", or a date where the page's clock runs years ahead.
  assert.match(await page.textContent('#main .found-file .muted'), /^\d+ KB · saved \S/);
  assert.equal(fs.existsSync(path.join(l.game, 'skse64_loader.exe')), false, 'nothing unpacked before the player says so');
  await shot(page, 'real-blocker-skse-found');
  await page.click('#main .blocker-actions button:has-text("Install this file")');
  await reachTheGame(page, l.game);
});

// A forbidden mod found by the start-up check, and one put in after it, which
// only the Play run finds.
const FORBIDDEN = [
  { name: 'found at start-up', before: true },
  { name: 'found by Play', before: false },
];

test('a forbidden mod, by keyboard alone: the screen names it and why; "Disable it and play" renames it and plays', async (t) => {
  const mod = path.join('Data', 'SKSE', 'Plugins', 'HollowmarchSpeedhack.dll');
  const put = (game) => {
    fs.mkdirSync(path.join(game, path.dirname(mod)), { recursive: true });
    fs.writeFileSync(path.join(game, mod), 'not allowed');
  };
  for (const c of FORBIDDEN) {
    await t.test(c.name, async (t) => {
      const l = await launcher(t, { prepare: c.before ? (data) => put(path.join(data, 'game')) : undefined });
      const { page } = l;
      if (!c.before) {
        await page.waitForSelector('.play-side .btn--play:not([disabled])', { timeout: 30000 });
        put(l.game);
      }
      await reachBlocker(page, 'blocked-mods', 'That mod is not allowed here', playByKeyboard);
      assert.equal(await page.textContent('#main .mod-file'), 'Data/SKSE/Plugins/HollowmarchSpeedhack.dll');
      assert.equal(await page.textContent('#main .mod-reason'), 'changes movement speed');
      // The screen that took Play's place has the focus: its fix is the next stop.
      await page.keyboard.press('Tab');
      assert.equal(await focusedLabel(page), 'Disable it and play');
      if (!c.before) await shotsEveryWay(page, 'real-blocker-blocked-mods-by-play');
      else await shot(page, 'real-blocker-blocked-mods-focus');
      await page.keyboard.press('Enter');
      // The same press goes on to the game, with no red strip left behind.
      await reachTheGame(page, l.game);
      assert.equal(fs.existsSync(path.join(l.game, mod)), false);
      assert.equal(fs.readFileSync(path.join(l.game, mod + '.disabled-by-hollowmarch'), 'utf8'), 'not allowed');
      await page.waitForSelector('section[data-screen="home"]');
      assert.equal(await page.isVisible('.notices .strip--error'), false);
      if (!c.before) await shotsEveryWay(page, 'real-blocked-mods-disabled-play');
      assert.deepEqual(l.problems, []);
    });
  }
});

// Steam updated the game while the launcher was open: the stand-in
// SkyrimSE.exe now says build 1.6.`build`.0 in its version resource.
function steamUpdated(exe, build) {
  const bytes = fs.readFileSync(exe);
  const at = bytes.indexOf(Buffer.from([0xbd, 0x04, 0xef, 0xfe]));
  assert.ok(at > 0, 'a version resource in ' + exe);
  // Signature, structure version, then the file version's two halves.
  bytes.writeUInt32LE(build << 16, at + 12);
  fs.writeFileSync(exe, bytes);
}

// Each question a Play run can put, reached by its real condition.
const QUESTIONS = [
  {
    name: 'the game folder moved', kind: 'game-not-found', title: 'Skyrim not found',
    meanwhile: (l) => fs.renameSync(l.game, path.join(l.data, 'Skyrim Special Edition')),
  },
  {
    name: 'Steam updated the game', kind: 'unsupported-version', title: "This Skyrim version isn't supported yet",
    meanwhile: (l) => steamUpdated(path.join(l.game, 'SkyrimSE.exe'), 1171),
  },
  { name: 'SKSE64 to fetch by hand', kind: 'skse', title: 'One-time setup: SKSE', demo: [] },
];

test('a reload during each question asks it again, and Esc cancels the waiting Play', async (t) => {
  for (const q of QUESTIONS) {
    await t.test(q.name, async (t) => {
      let over = {};
      if (q.demo) {
        const own = await startDemo(q.demo);
        t.after(() => own.stop());
        over = { manifestUrl: own.url };
      }
      const l = await launcher(t, over);
      const { page } = l;
      await page.waitForSelector('.play-side .btn--play:not([disabled])', { timeout: 30000 });
      if (q.meanwhile) q.meanwhile(l);
      await playByKeyboard(page);
      const sel = `section[data-screen="blocker:${q.kind}"]`;
      await page.waitForSelector(sel, { timeout: 30000 });
      // The page loads again while the run waits: the state still asks.
      await page.reload();
      await page.waitForSelector(sel, { timeout: 30000 });
      assert.equal(await blockerTitle(page), q.title);
      assert.equal((await storeOf(page)).blocker.question, true);
      assert.ok(await page.isVisible('#main .blocker-actions button:has-text("Cancel")'));
      assert.deepEqual(await seriousAxeViolations(page, axe), [], q.kind);
      await shotsEveryWay(page, 'real-question-' + q.kind);
      // Esc ends the run; the Play screen is back and Play can be pressed.
      await page.keyboard.press('Escape');
      await page.waitForSelector('section[data-screen="home"]', { timeout: 30000 });
      await page.waitForFunction(() => !window.HM.store.get().blocker && !['launching', 'updating'].includes(window.HM.store.get().play.state));
      assert.equal(fs.existsSync(path.join(l.game, 'loader-ran.txt')), false);
      assert.deepEqual(l.problems, []);
    });
  }
});

test('no network and nothing installed; a manifest too new for this launcher', async (t) => {
  const offline = await launcher(t, { manifestUrl: noManifest });
  await reachBlocker(offline.page, 'no-network', "Can't reach Hollowmarch");
  // The launcher's own probes name the cause: nothing listens there.
  assert.equal(await offline.page.textContent('#main .blocker-hint'),
    '127.0.0.1 refused the connection: the server may be down; try again later.');
  // Trying again checks again. The screen stays through the check, and
  // after it: the server is still out of reach.
  const screens = await watchScreens(offline.page);
  await offline.page.click('#main .blocker-actions .btn--primary:has-text("Try again")');
  await offline.page.waitForFunction(() => window.__checked === 1);
  await actionsSettled(offline.page);
  assert.deepEqual(await screens(), [['blocker:no-network', 0]]);

  // The demo's manifest under a schema this launcher does not know.
  const doc = JSON.parse(await (await fetch(shared.demo.url)).text());
  doc.schema = 99;
  const host = http.createServer((req, res) => res.end(JSON.stringify(doc)));
  await new Promise((resolve) => host.listen(0, '127.0.0.1', resolve));
  t.after(() => host.close());
  const newer = await launcher(t, { manifestUrl: `http://127.0.0.1:${host.address().port}/client/manifest.json` });
  await reachBlocker(newer.page, 'launcher-outdated', 'This launcher is out of date');
});

test('a read-only game folder, and one with no room left', async (t) => {
  const readOnly = inNamespace('mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1"');
  if (!readOnly) {
    t.skip('no mount namespace on this machine');
    return;
  }
  const ro = await launcher(t, { wrap: readOnly });
  await reachBlocker(ro.page, 'permission', "Can't write to the Skyrim folder");

  // A client of a megabyte from a demo of its own, and a small filesystem of
  // its own over the game folder, with less room than that.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'hm-big-client-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  fs.cpSync(path.join(root, 'tools', 'demo', 'client'), work, { recursive: true });
  fs.writeFileSync(path.join(work, 'Data', 'Platform', 'Plugins', 'textures.bsa'), Buffer.alloc(1 << 20, 7));
  const big = await startDemo(['--client', work, '--skse', skseArchive]);
  t.after(() => big.stop());
  const exe = path.join(buildDir, 'tests', 'game', 'fixtures', 'versioned', 'SkyrimSE.exe');
  const small = await launcher(t, {
    manifestUrl: big.url,
    wrap: inNamespace(`mount -t tmpfs -o size=256k tmpfs "$1" && cp '${exe}' "$1"/`),
  });
  await reachBlocker(small.page, 'disk-space', 'Not enough space on the game drive');
  // Less than a megabyte free is said in kilobytes, never as "0 MB".
  assert.match(await small.page.textContent('#main .blocker-body'), /about 1 MB is needed and \d+ KB is free\./);
});

test('a file the update must replace cannot be: "A file is in use"', async (t) => {
  const client = path.join('Data', 'Platform', 'Plugins', 'hollowmarch-client.js');
  let held = '';
  const l = await launcher(t, {
    prepare: (data) => {
      held = path.join(data, 'game', client);
      fs.mkdirSync(path.dirname(held), { recursive: true });
      fs.writeFileSync(held, 'an older client, held by another program');
    },
  });
  try {
    execFileSync('chattr', ['+i', held], { stdio: 'ignore' });
  } catch (_) {
    t.skip('this filesystem cannot hold a file unchangeable');
    return;
  }
  try {
    await reachBlocker(l.page, 'file-locked', 'A file is in use');
  } finally {
    execFileSync('chattr', ['-i', held]);
  }
  // The other program lets go. "Try again" keeps the screen until its check
  // has answered; then the Play screen, where nothing says a file is in use
  // any more, and Play replaces the file.
  const { page } = l;
  const screens = await watchScreens(page);
  await page.click('#main .blocker-actions button:has-text("Try again")');
  await page.waitForSelector('section[data-screen="home"]');
  assert.deepEqual(await screens(), [['blocker:file-locked', 0], ['home', 1]]);
  assert.deepEqual(await page.$$eval('#main .notices .strip-text', (t) => t.map((e) => e.textContent)), []);
  await playToTheGame(page, l.game);
  assert.notEqual(fs.readFileSync(held, 'utf8'), 'an older client, held by another program');
});

test('through Proton before Steam ever started the game: the blocker, Check again by keyboard, then Play', async (t) => {
  const fakeSteam = path.join(root, 'tests', 'support', 'fake_steam.py');
  const exe = path.join(buildDir, 'tests', 'game', 'fixtures', 'versioned', 'SkyrimSE.exe');
  let game = '';
  const l = await launcher(t, {
    game: false,
    prepare: (data) => {
      game = execFileSync('python3', [fakeSteam, data, '--game-exe', exe, '--no-prefix'], { encoding: 'utf8' }).trim();
    },
    env: { XDG_DATA_HOME: '', FAKE_PROTON_GAME_SECONDS: '0' },
  });
  const { page } = l;
  await blockerShown(page, 'no-proton-prefix', 'Start Skyrim Special Edition once from Steam, then come back');
  assert.equal((await storeOf(page)).game.dir, game);
  // Checking again before that finds the same: the screen stays through the
  // check and after it, with the focus on the button.
  const screens = await watchScreens(page);
  await tabTo(page, 'Check again');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__checked === 1);
  await actionsSettled(page);
  assert.deepEqual(await screens(), [['blocker:no-proton-prefix', 0]]);
  assert.equal(await focusedLabel(page), 'Check again');
  // The player starts Skyrim from Steam once, then comes back.
  execFileSync('python3', [fakeSteam, l.data, '--prefix']);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.play-side .btn:not([disabled])', { timeout: 30000 });
  await playToTheGame(page, game);
  const record = fs.readFileSync(path.join(path.dirname(game), '..', 'compatdata', '489830', 'fake-proton.txt'), 'utf8');
  assert.match(record, new RegExp('^arg=waitforexitandrun\\narg=' + path.join(game, 'skse64_loader.exe').replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$', 'm'));
});
