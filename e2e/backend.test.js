// The page against the real backend: `hollowmarch --serve` talks to the demo
// server (manifest, client files, the stand-in SKSE64 archive, the fake
// account service with demo@hollowmarch.test) and the page runs in Chromium
// with the launcher's own runtime script. Every flow a player goes through,
// from a wrong password to Skyrim starting.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { startDemo, startServe, openPage, shot, seriousAxeViolations, shotsEveryWay, markColours } = require('./support/launcher');

const {
  EMAIL, PASSWORD, skseArchive, useDemo, signIn, signInByKeyboard, tabTo, focusedLabel, reachTheGame, playToTheGame, newCharacter,
  screenOf, storeOf, configOf, errorSlot,
} = require('./support/backend');

const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// Every sign-in passes the proof-of-work captcha, as the real service asks.
const { launcher, shared } = useDemo(['--accounts', '--captcha', '--skse', skseArchive]);

test('an account from a wrong password to Skyrim starting: realm, characters, slot limit, Play', async (t) => {
  const l = await launcher(t);
  const { page } = l;
  assert.equal(await screenOf(page), 'login');

  await signIn(page, 'not-the-password');
  await page.waitForSelector(errorSlot + ' .strip');
  assert.equal(await page.textContent(errorSlot + ' .strip-text'), "That email and password don't match.");
  assert.equal(await page.inputValue('input[name="password"]'), '');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'password');

  // The right password: the proof-of-work strip shows while the backend
  // solves the service's captcha, then the Play screen.
  await page.fill('input[name="password"]', PASSWORD);
  await page.click('#main button[type="submit"]');
  await page.waitForSelector('section[data-screen="home"]');
  assert.ok((await page.evaluate(() => window.__phases)).includes("Verifying you're a person…"));
  assert.equal(await page.textContent('.account-name'), 'Demo Player');
  assert.equal(configOf(l).account.email, EMAIL);

  // Two realms in the rail; the second is picked and keeps its own characters.
  await page.waitForSelector('.realm:has-text("Hollowmarch Frontier")');
  assert.deepEqual(await page.$$eval('.realm .realm-name', (r) => r.map((e) => e.textContent)), ['Hollowmarch Demo', 'Hollowmarch Frontier']);
  await page.click('.realm:has-text("Hollowmarch Frontier")');
  await page.waitForSelector('.realm.is-selected:has-text("Hollowmarch Frontier")');
  await page.waitForSelector('#main .char-empty');
  assert.equal(await page.textContent('#main .char-empty h3'), 'No characters');
  assert.equal(await page.textContent('.play-footer .status-text'), 'Create a character on this realm first');

  // Create two; a third made elsewhere (straight through the bridge, as
  // another PC would) fills the last slot, so the page's next try is refused
  // by the service with its sentence.
  await newCharacter(page, 'Lydia');
  await page.waitForSelector('#main .char-row:has-text("Lydia")');
  await newCharacter(page, 'Serana');
  await page.waitForSelector('#main .char-row:has-text("Serana")');
  assert.equal(await page.textContent('#main .char-count'), '2 of 3 used');
  const made = await page.evaluate(() => window.HMBackend.CreateCharacter('Aela'));
  assert.ok(!made.error, JSON.stringify(made));
  await newCharacter(page, 'Inigo');
  await page.waitForSelector('.modal .field-err:not(:empty)');
  assert.equal(await page.textContent('.modal .field-err'),
    'You already have the most characters an account can hold. Delete one to make room.');
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.HM.app.refreshCharacters());
  await page.waitForSelector('#main .char-new.is-disabled');
  assert.equal(await page.textContent('#main .char-new'), 'All 3 slots usedDelete a character to free a slot.');
  assert.equal(await page.$$eval('#main .char-row', (r) => r.length), 3);
  await shot(page, 'real-characters-full');

  // Select one by its row, delete another with the word.
  await page.click('#main .char-row:has-text("Serana") .char-title');
  await page.waitForSelector('#main .char-row.is-selected:has-text("Serana")');
  await page.click('#main .char-row:has-text("Aela") button[aria-label="Delete Aela"]');
  await page.fill('.modal input', 'delete');
  await page.click('.modal .btn--danger');
  await page.waitForFunction(() => !document.querySelector('.modal') && document.querySelectorAll('#main .char-row').length === 2);
  assert.equal(await page.textContent('#main .char-count'), '2 of 3 used');
  assert.equal(configOf(l).realm, 'frontier');

  // Play: the client is installed, SKSE64 comes from the server, and the
  // stand-in loader starts in the game folder.
  await playToTheGame(page, l.game);
  assert.ok(fs.existsSync(path.join(l.game, 'skse64_loader.exe')));
  assert.ok(fs.existsSync(path.join(l.game, 'Data', 'Platform', 'Plugins', 'hollowmarch-client.js')));
  assert.equal(await screenOf(page), 'home');
  assert.deepEqual(l.problems, []);
});

test('a new account by keyboard alone: registration signs in and welcomes the player', async (t) => {
  const { page } = await launcher(t);
  await page.waitForSelector('input[name="email"]:focus');
  await tabTo(page, 'Create account');
  await page.keyboard.press('Space');
  await page.waitForSelector('section[data-screen="register"] input[name="email"]:focus');
  await page.waitForTimeout(1600);
  await page.keyboard.type('aela@jorrvaskr.test');
  for (const [label, text] of [['Password', 'huntress-of-the-companions'], ['Confirm password', 'huntress-of-the-companions'], ['Display name', 'Aela']]) {
    await tabTo(page, label);
    await page.keyboard.type(text);
  }
  // Enter in a field sends the form; the unticked age box refuses it and
  // keeps what was typed.
  await page.keyboard.press('Enter');
  await page.waitForSelector(errorSlot + ':has-text("You have to confirm you are 13 or older.")');
  await tabTo(page, "I'm 13 or older");
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('label.check input'), true);
  await page.waitForTimeout(200);
  await shot(page, 'real-register-keyboard');
  await tabTo(page, 'CREATE ACCOUNT');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="home"]');
  assert.equal(await page.textContent('.account-name'), 'Aela');
  assert.match(await page.textContent('#main .notices'), /You're in\. There's no confirmation email/);
  assert.equal((await storeOf(page)).account.email, 'aela@jorrvaskr.test');
});

// The form's rules and the service's, by keyboard, against the real
// launcher: Tab goes from field to field past the clear and reveal buttons;
// a display name is asked for before anything is sent; the service's
// refusal stands under its own field; after the sign-in the focus is on the
// next step (New character, then Play); a 25th letter is refused, not cut.
test('by keyboard: the form field to field, each refusal on its field, the focus after sign-in, the name rule', async (t) => {
  const { page } = await launcher(t);
  await page.waitForSelector('input[name="email"]:focus');
  await page.waitForTimeout(1600);
  await page.keyboard.type(EMAIL);
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'password', 'Email, then Password');
  await tabTo(page, 'Create account');
  await page.keyboard.press('Space');
  await page.waitForSelector('section[data-screen="register"] input[name="email"]:focus');
  await page.waitForTimeout(1600);
  // The address of an account that exists, and no display name yet.
  await page.keyboard.type(EMAIL);
  for (const label of ['Password', 'Confirm password']) {
    await tabTo(page, label);
    await page.keyboard.type('a-password-long-enough');
  }
  await tabTo(page, "I'm 13 or older");
  await page.keyboard.press('Space');
  await page.keyboard.press('Enter');
  const errorOf = (name) => page.textContent(`#main .field:has(input[name="${name}"]) .field-err`);
  await page.waitForSelector('#main .field.is-invalid input[name="displayName"]');
  assert.equal(await errorOf('displayName'), 'Choose a display name');
  assert.equal(await errorOf('email'), '', 'nothing was sent: the address is not refused yet');
  await tabTo(page, 'Display name');
  await page.keyboard.type('Inigo');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main .field.is-invalid input[name="email"]');
  assert.match(await errorOf('email'), /already/);
  assert.equal(await errorOf('displayName'), '');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'email');
  await page.fill('input[name="email"]', 'inigo@riften.test');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="home"]');
  // A new account has no character: the focus is on making one.
  await page.waitForFunction(() => document.activeElement.textContent.trim() === 'New character');
  await shotsEveryWay(page, 'real-play-focus-new-character');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal input:focus');
  await page.keyboard.type('Inigoofriftenthewanderer');
  await page.keyboard.type('s');
  assert.equal(await page.inputValue('.modal input'), 'Inigoofriftenthewanderers', 'a 25th letter is kept');
  await page.keyboard.press('Enter');
  assert.equal(await page.textContent('.modal .field-err'), '3 to 24 letters or numbers. No spaces, punctuation or symbols.');
  await page.fill('.modal input', 'Inigo');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main .char-row:has-text("Inigo")');
  assert.deepEqual(await page.$$eval('#main .char-row .char-title', (r) => r.map((e) => e.textContent)), ['Inigo']);

  // Signed in again, with a character: the focus is on Play.
  await page.click('.account .link-btn:has-text("Log out")');
  await page.click('.modal .btn--primary:has-text("Log out")');
  await page.waitForSelector('section[data-screen="login"] input[name="email"]:focus');
  await page.waitForTimeout(1600);
  await page.fill('input[name="email"]', 'inigo@riften.test');
  await page.keyboard.press('Tab');
  await page.keyboard.type('a-password-long-enough');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="home"]');
  await page.waitForFunction(() => document.activeElement.classList.contains('btn--play'));
});

// Windows high contrast on the real launcher's rail and Settings: the marks
// drawn as backgrounds keep system colours, at both window sizes.
test('forced colours: the chosen realm, the online dots and the checked channel in system colours', async (t) => {
  for (const [w, hgt] of [[1000, 640], [900, 580]]) {
    const { page } = await launcher(t, {}, { width: w, height: hgt, media: { forcedColors: 'active' } });
    await signInByKeyboard(page);
    await page.waitForSelector('.realm.is-selected.is-online');
    let c = await markColours(page);
    assert.notEqual(c.highlight, c.canvas);
    assert.equal(c.bar, c.highlight, 'the chosen realm keeps its bar');
    assert.equal(c.online, c.text, 'an online realm keeps its dot');
    await shot(page, `real-play-${w}x${hgt}-forced`);
    await page.click('.tab[data-id="settings"]');
    await page.waitForSelector('.radio input:checked');
    c = await markColours(page);
    assert.equal(c.radio, c.highlight, 'the checked channel keeps its dot');
    await shot(page, `real-settings-${w}x${hgt}-forced`);
  }
});

test('a banned account: the strip says so, and the reason in its own sentence', async (t) => {
  const { page } = await launcher(t);
  await page.waitForSelector('input[name="email"]');
  await page.waitForTimeout(1600);
  await page.fill('input[name="email"]', 'banned@hollowmarch.test');
  await page.fill('input[name="password"]', PASSWORD);
  await page.click('#main button[type="submit"]');
  await page.waitForSelector(errorSlot + ' .strip--warning');
  assert.equal(await page.textContent(errorSlot + ' .strip-title'), 'This account is banned');
  assert.equal(await page.textContent(errorSlot + ' .strip-text'), 'Reason: duping gold');
  // The strip fades in; the picture is of it once it is there.
  await page.waitForFunction((sel) => document.querySelector(sel).getAnimations({ subtree: true })
    .every((a) => a.playState !== 'running'), errorSlot);
  await shot(page, 'real-login-banned');
});

// Goes back to the titlebar from where the focus is and opens Settings.
async function openSettingsByKeyboard(page) {
  await tabTo(page, 'Settings', 'Shift+Tab');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="settings"]');
}

test('Settings by keyboard alone: the channel switch is saved and the state follows; reset empties the configuration', async (t) => {
  const l = await launcher(t);
  const { page } = l;
  await signInByKeyboard(page);
  await openSettingsByKeyboard(page);
  // Tab stops at the chosen channel; an arrow chooses the other one.
  await tabTo(page, 'Stable');
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('section[data-screen="home"]');
  await page.waitForFunction(() => window.HM.store.get().channel === 'dev');
  assert.equal(configOf(l).channel, 'dev');
  // The Play screen says what happened, then what the check of Dev found.
  await page.waitForFunction(() => window.HM.store.get().notices.some((n) => n.id === 'channel' && !n.checking), null, { timeout: 30000 });
  assert.match(await page.textContent('.notices .strip--success .strip-text'), /^Now on the Dev channel\. \d[\d.]* [KM]?B to download\.$/);
  await shotsEveryWay(page, 'real-channel-dev-checked');
  await openSettingsByKeyboard(page);
  assert.equal(await page.isChecked('input[name="channel"][value="dev"]'), true);
  assert.match(await page.textContent('#main'), /Dev builds can break\. You can switch back any time\./);
  await shot(page, 'real-settings-dev');

  await tabTo(page, 'Advanced');
  await page.keyboard.press('Space');
  await tabTo(page, 'Reset launcher');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal');
  assert.equal(await focusedLabel(page), 'Cancel');
  // The dialog fades in; the picture is of the dialog once it is there.
  await page.waitForFunction(() => document.querySelector('.modal').parentElement
    .getAnimations({ subtree: true }).every((a) => a.playState !== 'running'));
  await shot(page, 'real-settings-reset');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.modal .btn--danger') !== null), true);
  await page.keyboard.press('Enter');
  // The configuration is gone and the page follows: the default channel, no
  // override left (the field is empty, the default address its placeholder),
  // the game folder the configuration named no longer shown as found. The
  // choice to have the e-mail remembered stays, as the saved sign-in does.
  await page.waitForFunction(() => window.HM.store.get().channel === 'stable');
  assert.equal(fs.existsSync(path.join(l.data, 'Hollowmarch', 'config.json')), false);
  assert.equal(await page.inputValue('#main input[name="manifestUrl"]'), '');
  assert.equal(await page.getAttribute('#main input[name="manifestUrl"]', 'placeholder'), 'https://hollowmarch.net/client/manifest.json');
  await page.waitForFunction(() => !window.HM.store.get().game.found);
  assert.equal(await page.inputValue('#main input[name="gameDir"]'), 'Not found');
  assert.equal((await storeOf(page)).client.installedVersion, '');
  assert.equal((await page.evaluate(() => window.HMBackend.GetSettings())).settings.rememberEmail, true);
  assert.equal(await page.isChecked('input[name="channel"][value="stable"]'), true);
  // The column drawn anew keeps the focus where it was, Advanced still open.
  assert.equal(await page.evaluate(() => document.activeElement.closest('#main .advanced[open] .btn--danger') !== null), true);
  await shotsEveryWay(page, 'real-settings-after-reset');
  assert.deepEqual(l.problems, []);
});

// A stand-in desktop opener first on the launcher's PATH: it notes every
// folder or link it is asked to open in the file `opened` beside it.
function standInOpener(t) {
  const bin = fs.mkdtempSync(path.join(os.tmpdir(), 'hm-opener-'));
  t.after(() => fs.rmSync(bin, { recursive: true, force: true }));
  const opened = path.join(bin, 'opened');
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\necho "$@" >> "$(dirname "$0")/opened"\n', { mode: 0o755 });
  return { env: { PATH: bin + path.delimiter + process.env.PATH }, opened };
}

test('Settings: "Save a support bundle" by keyboard writes the zip into the data folder, without the e-mail, and says where', async (t) => {
  // The page is in a browser: the launcher opens no folder on its desktop.
  const opener = standInOpener(t);
  const l = await launcher(t, { env: opener.env });
  const { page } = l;
  await signInByKeyboard(page);
  await openSettingsByKeyboard(page);
  await tabTo(page, 'Save a support bundle');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main .bundle-line .is-ok');
  const saved = (await page.textContent('#main .bundle-path')).replace(/^Saved /, '');
  assert.equal(path.dirname(saved), path.join(l.data, 'Hollowmarch'));
  assert.match(path.basename(saved), /^hollowmarch-support-\d{8}T\d{6}Z\.zip$/);
  assert.equal(await page.textContent('#main .bundle-line p'),
    "Send this file to the server's support people. It holds no e-mail address, password or sign-in.");
  // Read as the support people would: the listing by bsdtar, every file by
  // Python's zipfile. The signed-in account's address is in none of them.
  const listing = execFileSync('bsdtar', ['-tf', saved], { encoding: 'utf8' });
  assert.deepEqual(listing.trim().split('\n'), ['launcher.log', 'config.json', 'game.json', 'system.json', 'preflight.json', 'client-check.json', 'network.json']);
  const files = JSON.parse(execFileSync('python3', ['-c',
    'import json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(json.dumps({n: z.read(n).decode() for n in z.namelist()}))', saved],
  { encoding: 'utf8' }));
  for (const [name, text] of Object.entries(files)) assert.ok(!text.includes(EMAIL), name + ' holds the e-mail');
  assert.equal(JSON.parse(files['preflight.json']).state.account.loggedIn, true);
  // The demo's manifest host and account service both answer.
  const checks = JSON.parse(files['network.json']).checks;
  assert.deepEqual(checks.map((c) => [c.service, c.status > 0, c.cause]), [['manifest', true, undefined], ['accounts', true, undefined]]);

  await page.$eval('#main .bundle-line', (e) => e.scrollIntoView({ block: 'center' }));
  await shotsEveryWay(page, 'real-settings-bundle');
  // Nor do the other folder operations, asked straight through the bridge.
  for (const op of ['OpenLogs', 'OpenGameFolder', 'OpenAsideFolder']) {
    const r = await page.evaluate((name) => window.HMBackend[name](), op);
    assert.ok(!r.error, op + ': ' + JSON.stringify(r));
  }
  assert.deepEqual(l.problems, []);
  // A stand-in started for the bundle, seconds ago, has written its line.
  await l.stop();
  assert.equal(fs.existsSync(opener.opened), false, fs.existsSync(opener.opened) ? fs.readFileSync(opener.opened, 'utf8') : '');
});

test('"Play offline" from the sign-in screen shows the Play screen with the run, and leads back to the sign-in', async (t) => {
  // A demo of its own, stopped once the client is installed: the account
  // service is then out of reach.
  const own = await startDemo(['--accounts', '--skse', skseArchive]);
  t.after(() => own.stop());
  const l = await launcher(t, { manifestUrl: own.url });
  const { page } = l;
  await signIn(page);
  await page.waitForSelector('section[data-screen="home"]');
  await newCharacter(page, 'Lydia');
  await page.waitForSelector('#main .char-row:has-text("Lydia")');
  // The game of this first run ends after a few seconds, so that the offline
  // run below starts from a launcher with no game running.
  fs.writeFileSync(path.join(l.game, 'stand-in-game.txt'), '5\n');
  await playToTheGame(page, l.game);
  const running = '.play-side .btn:has-text("GAME RUNNING")';
  await page.waitForSelector(running);
  await page.waitForSelector(running, { state: 'detached', timeout: 30000 });
  await page.click('.account .link-btn:has-text("Log out")');
  await page.click('.modal .btn--primary:has-text("Log out")');
  await page.waitForSelector('section[data-screen="login"]');
  own.stop();

  await signIn(page);
  await page.waitForSelector(errorSlot + ' button:has-text("Play offline")');
  assert.equal(await page.textContent(errorSlot + ' .strip-text'), "Can't reach 127.0.0.1.");
  await page.click(errorSlot + ' button:has-text("Play offline")');
  await page.waitForSelector('section[data-screen="home"]');
  // The run goes as far as it can without a sign-in, in sight: the account
  // service it needs for the character is out of reach.
  await page.waitForSelector('#main .notices .strip:has-text("Log in to play.")');
  assert.equal(await page.isVisible('#main .char-row'), false, 'no characters of the signed-out account');
  assert.notEqual(await page.textContent('.play-side > button:first-child'), 'GAME RUNNING');
  await shot(page, 'play-offline-signed-out');
  await page.click('#main .notices .strip:has-text("You\'re not signed in") button:has-text("Log in")');
  await page.waitForSelector('section[data-screen="login"]');
  assert.equal(await page.inputValue('input[name="email"]'), EMAIL);
});

// Makes a character from the Play screen, typing only; it is then the selected one.
async function newCharacterByKeyboard(page, name) {
  await tabTo(page, 'New character');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal input:focus');
  await page.keyboard.type(name);
  await page.keyboard.press('Enter');
  await page.waitForSelector(`#main .char-row.is-selected:has-text("${name}")`);
}

test('by keyboard alone: sign in, make a character, press Play; every screen axe-clean', async (t) => {
  const l = await launcher(t);
  const { page } = l;
  await signInByKeyboard(page);
  await page.waitForSelector('#main .char-empty');
  assert.deepEqual(await seriousAxeViolations(page, axe), [], 'Play screen');

  await newCharacterByKeyboard(page, 'Ysolda');
  await page.waitForSelector('.play-side .btn--play:not([disabled])');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Enter');
  await reachTheGame(page, l.game);

  await page.click('.tab[data-id="settings"]');
  await page.click('#main .details-sum:has-text("Advanced")');
  assert.deepEqual(await seriousAxeViolations(page, axe), [], 'Settings');
  assert.deepEqual(l.problems, []);
});

test('by keyboard alone: sign in, choose a realm and a character, press Play, then Cancel the download', async (t) => {
  // A demo of its own whose client files trickle in, so the download lasts.
  const slow = await startDemo(['--accounts', '--slow', '20']);
  t.after(() => slow.stop());
  const l = await launcher(t, { manifestUrl: slow.url });
  const { page } = l;
  await signInByKeyboard(page);
  await tabTo(page, /^Hollowmarch Frontier/);
  await page.keyboard.press('Enter');
  await page.waitForSelector('.realm.is-selected:has-text("Hollowmarch Frontier")');
  await page.waitForSelector('#main .char-empty');
  await newCharacterByKeyboard(page, 'Lydia');
  await tabTo(page, /PLAY$/);
  await page.keyboard.press('Enter');
  // The download runs; the focus waits on its Cancel.
  await page.waitForFunction(() => window.HM.store.get().play.state === 'updating', null, { timeout: 30000 });
  await page.waitForSelector('.play-side .play-cancel:focus');
  assert.deepEqual(await seriousAxeViolations(page, axe), [], 'Play screen while updating');
  await shotsEveryWay(page, 'real-play-cancel');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.play-side .btn--play:not([disabled])', { timeout: 30000 });
  assert.equal(await page.isVisible('.play-side .play-cancel'), false);
  assert.equal(await page.isVisible('.notices .strip--error'), false, 'a cancelled run is no error');
  const st = await storeOf(page);
  assert.equal(st.progress, null);
  assert.equal(fs.existsSync(path.join(l.game, 'loader-ran.txt')), false);
  assert.deepEqual(l.problems, []);
});

test('a saved sign-in the service refuses: the sign-in screen says the session expired', async (t) => {
  // Signed in on one account service, the next start meets another that
  // knows nothing of that sign-in.
  const first = await startDemo(['--accounts']);
  t.after(() => first.stop());
  const before = await startServe({ manifestUrl: first.url, game: true, keep: true });
  t.after(() => fs.rmSync(before.data, { recursive: true, force: true }));
  const one = await openPage(shared.browser, before.url);
  await signInByKeyboard(one.page);
  await one.context.close();
  await before.stop();
  const second = await startDemo(['--accounts']);
  t.after(() => second.stop());
  const l = await startServe({ manifestUrl: second.url, again: before.data, keep: true });
  t.after(() => l.stop());
  const { page, context } = await openPage(shared.browser, l.url);
  t.after(() => context.close());
  await page.waitForSelector('#main .slot-error .strip');
  assert.equal(await page.textContent('#main .slot-error .strip-text'), 'Your session expired. Log in again to play.');
  assert.equal(await page.inputValue('input[name="email"]'), EMAIL);
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  await shotsEveryWay(page, 'real-login-session-expired');
  await signIn(page);
  await page.waitForSelector('section[data-screen="home"]');
});
