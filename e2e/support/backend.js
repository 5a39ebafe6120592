// The page against the real backend: one demo server and one browser per test
// file, a launcher in serve mode per test, and the steps a player takes.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { before, after } = require('node:test');
const { startDemo, startServe, launchBrowser, openPage, buildDir } = require('./launcher');

const EMAIL = 'demo@hollowmarch.test';
const PASSWORD = 'demo-password';
const skseArchive = path.join(buildDir, 'tests', 'launch', 'skse64_2_02_06.7z');

// Starts the demo server with `args` and a browser for the test file; returns
// `launcher(t, over)`: a launcher of its own on that demo (a stand-in game
// unless `over` says otherwise, see startServe) with its page open. Both end
// with the test.
function useDemo(args) {
  const shared = {};
  before(async () => {
    shared.demo = await startDemo(args);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser.close();
    shared.demo.stop();
  });
  async function launcher(t, over = {}, pageOptions = {}) {
    const serve = await startServe({ manifestUrl: shared.demo.url, game: true, ...over });
    t.after(() => serve.stop());
    const o = await openPage(shared.browser, serve.url, pageOptions);
    t.after(() => o.context.close());
    await o.page.waitForFunction(() => window.HM.store.get().version !== '0.0.0');
    // Every text the progress line and the proof-of-work strip showed, in
    // order, kept for the test: both may come and go within a frame.
    await o.page.evaluate(() => {
      window.__phases = [];
      new MutationObserver(() => {
        for (const line of document.querySelectorAll('.progress-phase, .pow-text')) {
          const text = line.textContent;
          if (text && window.__phases[window.__phases.length - 1] !== text) window.__phases.push(text);
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    return { ...serve, ...o };
  }
  return { launcher, shared };
}

const screenOf = (page) => page.getAttribute('#main > section', 'data-screen');
const storeOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.HM.store.get())));
const configOf = (serve) => JSON.parse(fs.readFileSync(path.join(serve.data, 'Hollowmarch', 'config.json'), 'utf8'));
const errorSlot = '#main .slot-error';

async function signIn(page, password = PASSWORD) {
  await page.waitForSelector('input[name="email"]');
  // The form takes nothing in its first moment on screen.
  await page.waitForTimeout(1600);
  await page.fill('input[name="email"]', EMAIL);
  await page.fill('input[name="password"]', password);
  await page.click('#main button[type="submit"]');
}

// The label a player hears for the focused control: its aria-label, its
// label element's text, or its own text.
function focusedLabel(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    const label = e.labels && e.labels.length ? e.labels[0].textContent : '';
    return (e.getAttribute('aria-label') || label || e.textContent || '').trim();
  });
}

// Presses `key` (Tab, or Shift+Tab to go back) until the focused control's
// label starts with `label` (a string) or matches it (a RegExp).
async function tabTo(page, label, key = 'Tab') {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press(key);
    const here = await focusedLabel(page);
    if (typeof label === 'string' ? here.startsWith(label) : label.test(here)) return;
  }
  assert.fail(key + ' never reached ' + label);
}

// Signs in from the sign-in screen as it opens, typing only: Enter without a
// password asks for it and goes there.
async function signInByKeyboard(page) {
  await page.waitForSelector('input[name="email"]:focus');
  // The form takes nothing in its first moment on screen.
  await page.waitForTimeout(1600);
  await page.keyboard.type(EMAIL);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.name), 'password');
  await page.keyboard.type(PASSWORD);
  await page.keyboard.press('Enter');
  await page.waitForSelector('section[data-screen="home"]');
}

// From now on, every screen the page shows, in order, each with the number
// of checks (the bound Preflight behind "Check again" and "Try again") that
// had answered when it came up. Returns a reader of that list.
async function watchScreens(page) {
  await page.evaluate(() => {
    // The bound object is frozen; its calls go through fetch.
    const fetch = window.fetch;
    window.__checked = 0;
    window.fetch = (url, ...rest) => {
      const answer = fetch(url, ...rest);
      if (url === '/bridge/Preflight') answer.finally(() => { window.__checked++; }).catch(() => {});
      return answer;
    };
    window.__screens = [];
    const note = () => {
      const s = document.querySelector('#main > section');
      const name = s ? s.dataset.screen : '';
      const last = window.__screens[window.__screens.length - 1];
      if (!last || last[0] !== name) window.__screens.push([name, window.__checked]);
    };
    note();
    window.HM.store.subscribe(note);
  });
  return () => page.evaluate(() => window.__screens);
}

// Waits until no blocker action is at work any more (its answer and the state
// read after it are in).
const actionsSettled = (page) => page.waitForFunction(() => !document.querySelector('#main .blocker-actions .is-busy'));

async function waitForFile(file, ms = 10000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
    if (fs.existsSync(file)) return;
  }
  assert.fail('no ' + file);
}

// Waits for the run to start the game: the progress line said so and the
// stand-in loader ran in the game folder.
async function reachTheGame(page, game) {
  await page.waitForFunction(() => window.__phases.includes('Skyrim is starting'), null, { timeout: 30000 });
  await waitForFile(path.join(game, 'loader-ran.txt'));
}

async function playToTheGame(page, game) {
  await page.click('.play-side .btn');
  await reachTheGame(page, game);
}

async function newCharacter(page, name) {
  await page.click('#main .char-new, #main .char-empty .btn');
  await page.fill('.modal input', name);
  await page.click('.modal .btn--primary');
}

module.exports = {
  EMAIL, PASSWORD, skseArchive, useDemo, signIn, signInByKeyboard, tabTo, focusedLabel, reachTheGame, playToTheGame,
  newCharacter, screenOf, storeOf, configOf, errorSlot, watchScreens, actionsSettled,
};
