// Signing in and registering against the real launcher, with a demo whose
// account service shows a picture captcha on every attempt (the digits are
// read off the picture, as a player reads them): the answer field is locked
// with the others while an attempt runs and comes back after a refusal; the
// welcome of a new account replaces the notices older than it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { shot, shotsEveryWay } = require('./support/launcher');
const { digitsOf } = require('./support/captcha');
const { PASSWORD, skseArchive, useDemo, signIn, tabTo, newCharacter, playToTheGame, errorSlot } = require('./support/backend');

const { launcher, shared } = useDemo(['--accounts', '--picture-captcha', '--skse', skseArchive]);

const picture = '#main .captcha-frame img';
const answerField = 'input[name="captcha"]';
const WELCOME = "You're in. There's no confirmation email — we don't send mail yet. If you forget your password, an admin resets it.";
const REFUSED = "That code didn't match — here's a new one.";

// Holds the page's next call of the bridge operation `op` on its way to the
// launcher: `came` resolves once it is held, `release` lets it go on.
async function holdCall(page, op) {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let came;
  const arrived = new Promise((resolve) => { came = resolve; });
  await page.route('**/bridge/' + op, async (route) => {
    came();
    await released;
    await route.continue();
  }, { times: 1 });
  return { came: arrived, release };
}

// The screen in Windows high contrast too, at both window sizes.
async function shotsAllWays(page, name) {
  await shotsEveryWay(page, name);
  for (const [w, hgt] of [[1000, 640], [900, 580]]) {
    await page.setViewportSize({ width: w, height: hgt });
    await page.emulateMedia({ forcedColors: 'active' });
    await shot(page, `${name}-${w}x${hgt}-forced`);
  }
  await page.setViewportSize({ width: 1000, height: 640 });
  await page.emulateMedia({ forcedColors: 'none' });
}

const animationsDone = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)));

// The shown picture, once it is another than `before`, and its digits.
async function nextPicture(page, before = '') {
  await page.waitForFunction(([sel, old]) => {
    const img = document.querySelector(sel);
    return img && img.src.startsWith('data:image/png;base64,') && img.src !== old;
  }, [picture, before]);
  const src = await page.getAttribute(picture, 'src');
  return { src, digits: digitsOf(src) };
}

// The answer field and the form's other text fields: name, read-only,
// disabled, drawn as locked.
const fieldLocks = (page) => page.$$eval('#main .auth-form input.input',
  (inputs) => inputs.map((i) => [i.name, i.readOnly, i.disabled, i.closest('.field').classList.contains('is-locked')]));
const lockedAll = (names, locked) => names.map((n) => [n, locked, false, locked]);
const focusedName = (page) => page.evaluate(() => document.activeElement.name);
const answerError = (page) => page.textContent(`#main .field:has(${answerField}) .field-err`);
const wrongOf = (digits) => digits.slice(0, -1) + String((Number(digits.slice(-1)) + 1) % 10);

// An attempt held at the bridge: every text field, the answer included, is
// locked; typing into the answer changes nothing. Lets the attempt go on.
async function expectLockedWhileHeld(page, held, names, shotName) {
  await held.came;
  if (shotName) await shotsAllWays(page, shotName);
  assert.deepEqual(await fieldLocks(page), lockedAll(names, true), 'locked during the attempt');
  assert.equal(await page.isDisabled('#main button[type="submit"]'), true);
  assert.equal(await page.isDisabled('#main button:has-text("New challenge")'), true);
  const before = await page.inputValue(answerField);
  await page.focus(answerField);
  await page.keyboard.type('1');
  assert.equal(await page.inputValue(answerField), before, 'a locked answer takes no typing');
  const clear = await page.$('#main button[aria-label="Clear Email"]');
  if (clear) {
    const email = await page.inputValue('input[name="email"]');
    await clear.click();
    assert.equal(await page.inputValue('input[name="email"]'), email, 'nor does its clear button empty a locked field');
  }
  held.release();
}

test('a picture captcha by mouse: locked during each attempt, a new picture after a wrong answer, the answer kept through a wrong password', async (t) => {
  const { page, problems } = await launcher(t);
  const names = ['email', 'password', 'captcha'];
  await signIn(page);
  let shown = await nextPicture(page);
  assert.equal(await focusedName(page), 'captcha');
  assert.equal(await answerError(page), '', 'the first picture is no refusal');
  assert.equal(shown.digits.length, 6);

  // A wrong answer: locked while it is checked, then a new picture with an
  // empty field that takes input and says why.
  await page.click(answerField);
  await page.fill(answerField, wrongOf(shown.digits));
  let held = await holdCall(page, 'LoginWithCaptcha');
  await page.click('#main button[type="submit"]');
  await expectLockedWhileHeld(page, held, names, 'real-login-picture-locked');
  shown = await nextPicture(page, shown.src);
  assert.deepEqual(await fieldLocks(page), lockedAll(names, false), 'usable after the refusal');
  assert.equal(await page.isDisabled('#main button:has-text("New challenge")'), false);
  assert.equal(await page.inputValue(answerField), '');
  assert.equal(await answerError(page), REFUSED);
  assert.equal(await focusedName(page), 'captcha');
  assert.equal(await page.inputValue('input[name="password"]'), PASSWORD, 'the password stays');
  // In Windows high contrast the focused field still shows it has the focus.
  await page.emulateMedia({ forcedColors: 'active' });
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
  await page.emulateMedia({ forcedColors: 'none' });
  await animationsDone(page);
  await shotsAllWays(page, 'real-login-picture-refused');

  // The right digits with a wrong password: the password is emptied, the
  // picture's box put away with its answer, which the next attempt shows
  // again, locked; the service has spent that picture and shows a new one.
  await page.fill('input[name="password"]', 'not-the-password');
  await page.fill(answerField, shown.digits);
  await page.click('#main button[type="submit"]');
  await page.waitForSelector(errorSlot + ' .strip');
  assert.equal(await page.textContent(errorSlot + ' .strip-text'), "That email and password don't match.");
  assert.equal(await page.isHidden('#main .slot-captcha'), true);
  assert.equal(await focusedName(page), 'password');
  assert.deepEqual(await fieldLocks(page), lockedAll(['email', 'password'], false));
  await page.fill('input[name="password"]', PASSWORD);
  held = await holdCall(page, 'LoginWithCaptcha');
  await page.click('#main button[type="submit"]');
  await held.came;
  assert.equal(await page.inputValue(answerField), shown.digits, 'the typed answer stays');
  await expectLockedWhileHeld(page, held, names);
  shown = await nextPicture(page, shown.src);
  assert.deepEqual(await fieldLocks(page), lockedAll(names, false));
  assert.equal(await answerError(page), '', 'the right digits were not wrong');

  await page.fill(answerField, shown.digits);
  await page.click('#main button[type="submit"]');
  await page.waitForSelector('section[data-screen="home"]');
  assert.equal(await page.textContent('.account-name'), 'Demo Player');
  assert.deepEqual(problems, []);
});

// Signs in through the picture, typing its digits.
async function signInWithPicture(page) {
  await signIn(page);
  const { digits } = await nextPicture(page);
  await page.fill(answerField, digits);
  await page.click('#main button[type="submit"]');
  await page.waitForSelector('section[data-screen="home"]');
}

// The real road to notices on the Play screen before a registration: the
// account service goes down, "Play offline" runs without a sign-in and stops
// with "Log in to play."; the service comes back and the player makes an
// account, by keyboard alone, through a wrong answer to the picture. The
// welcome stands alone, also after the state reads that follow.
test('by keyboard: a registration after an offline run; the picture locked and refused, then the welcome alone', async (t) => {
  const l = await launcher(t);
  const { page, problems } = l;
  // The first run installs the client, so that "Play offline" is offered;
  // its game ends soon, so the offline run starts from no game running.
  await signInWithPicture(page);
  await newCharacter(page, 'Lydia');
  await page.waitForSelector('#main .char-row:has-text("Lydia")');
  fs.writeFileSync(path.join(l.game, 'stand-in-game.txt'), '5\n');
  await playToTheGame(page, l.game);
  await page.waitForSelector('.play-side .btn:has-text("GAME RUNNING")', { state: 'detached', timeout: 30000 });
  await page.click('.account .link-btn:has-text("Log out")');
  await page.click('.modal .btn--primary:has-text("Log out")');
  await page.waitForSelector('section[data-screen="login"]');

  await shared.demo.accountsDown(true);
  t.after(() => shared.demo.accountsDown(false));
  await signIn(page);
  await page.click(errorSlot + ' button:has-text("Play offline")');
  await page.waitForSelector('#main .notices .strip:has-text("Log in to play.")', { timeout: 30000 });
  await shot(page, 'real-offline-run-notices');
  await shared.demo.accountsDown(false);

  await page.click('#main .notices .strip:has-text("You\'re not signed in") button:has-text("Log in")');
  await page.waitForSelector('section[data-screen="login"] input[name="password"]:focus');
  await tabTo(page, 'Create account');
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="register"] input[name="email"]:focus');
  await page.waitForTimeout(1600);
  await page.keyboard.type('serana@volkihar.test');
  for (const [label, text] of [['Password', 'daughter-of-coldharbour'], ['Confirm password', 'daughter-of-coldharbour'], ['Display name', 'Serana']]) {
    await tabTo(page, label);
    await page.keyboard.type(text);
  }
  await tabTo(page, "I'm 13 or older");
  await page.keyboard.press('Space');
  await page.keyboard.press('Enter');
  let shown = await nextPicture(page);
  assert.equal(await focusedName(page), 'captcha');

  const names = ['email', 'password', 'password2', 'displayName', 'captcha'];
  await page.keyboard.type(wrongOf(shown.digits));
  const held = await holdCall(page, 'Register');
  await page.keyboard.press('Enter');
  await expectLockedWhileHeld(page, held, names);
  shown = await nextPicture(page, shown.src);
  assert.deepEqual(await fieldLocks(page), lockedAll(names, false), 'usable after the refusal');
  assert.equal(await focusedName(page), 'captcha');
  assert.equal(await page.inputValue(answerField), '');
  assert.equal(await answerError(page), REFUSED);
  await page.keyboard.type(shown.digits);
  await page.keyboard.press('Enter');

  await page.waitForSelector('section[data-screen="home"]');
  assert.equal(await page.textContent('.account-name'), 'Serana');
  await page.waitForSelector('.notices .strip--success');
  // The state read after the sign-in, and one more, bring nothing older back.
  for (let i = 0; i < 2; i++) {
    await page.evaluate(() => window.HM.app.refresh());
    assert.deepEqual(await page.$$eval('#main .notices .strip-text', (s) => s.map((e) => e.textContent)), [WELCOME]);
  }
  await animationsDone(page);
  await shotsAllWays(page, 'real-register-welcome-alone');

  // Each realm's figures are its own and hold from one list to the next;
  // the chosen one's chip says the same as the list.
  const frontier = '.realm:has-text("Hollowmarch Frontier")';
  assert.match(await page.textContent(frontier), /11 \/ 32/);
  await page.evaluate(() => window.HM.app.refreshRealms());
  assert.match(await page.textContent(frontier), /11 \/ 32/);
  await page.click(frontier);
  await page.waitForFunction(() => /11\s*\/\s*32/.test(document.querySelector('.chip .chip-count').textContent));
  assert.deepEqual(problems, []);
});
