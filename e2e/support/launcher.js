// Starts `hollowmarch --serve` (HM_LAUNCHER names the executable) and opens
// its page in Debian's Chromium, collecting every console error and failed
// request. With a script, the launcher's runtime script is replaced by the
// scripted fake of support/fake-runtime.js; the page itself, its CSP and its
// files still come from the launcher.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { before, after } = require('node:test');
const { chromium } = require('playwright-core');
const shiftedClock = require('./clock');
const { answers } = require('./states');

const root = path.join(__dirname, '..', '..');
const launcherPath = process.env.HM_LAUNCHER || path.join(root, 'build', 'linux', 'src', 'cmd', 'gui', 'hollowmarch');
// A run on a moved clock keeps its pictures apart from the ordinary run's.
const shotsDir = path.join(root, 'build', shiftedClock.shifted ? 'screenshots-shifted' : 'screenshots');
const fakeRuntime = fs.readFileSync(path.join(__dirname, 'fake-runtime.js'), 'utf8');

const buildDir = path.join(root, 'build', 'linux');
const noManifest = 'http://127.0.0.1:1/client/manifest.json';

// The demo server on loopback (manifest, client files, status responder; with
// `args` such as --accounts and --skse ARCHIVE, more): its manifest URL, and stop.
async function startDemo(args = []) {
  const proc = spawn(path.join(buildDir, 'tools', 'hm-demo-server'), ['--print-url', '--status-port', '0', ...args],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  const url = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', (code) => reject(new Error('demo server exited with ' + code)));
  });
  // The account service down (every call answered 503) or back, once it is.
  const origin = new URL(url).origin;
  async function accountsDown(down) {
    proc.kill(down ? 'SIGUSR1' : 'SIGUSR2');
    for (;;) {
      const r = await fetch(origin + '/api/v1/realms');
      if ((r.status === 503) === down) return;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  return { url, stop: () => proc.kill(), accountsDown };
}

// A stand-in game folder (SkyrimSE.exe of the supported version) in dir.
function standInGame(dir) {
  const game = path.join(dir, 'game');
  fs.mkdirSync(game);
  fs.copyFileSync(path.join(buildDir, 'tests', 'game', 'fixtures', 'versioned', 'SkyrimSE.exe'),
    path.join(game, 'SkyrimSE.exe'));
  return game;
}

// `manifestUrl` is what the start-up refresh reads (by default a loopback port
// where nothing is served); `game` makes a stand-in game folder the chosen one
// (true, or the path of one already made). The launcher's home, downloads and
// temporary folders are its own; `prepare(data)` may add to its data folder
// before it starts, `env` adds to its environment, and `wrap(gamePath)` gives
// a command line the launcher runs under.
// `again` (the `data` of a launcher stopped with `keep`) starts on that
// launcher's folders and files, with only its manifest URL set anew.
async function startServe({ manifestUrl = noManifest, game = false, prepare, env: extraEnv = {}, wrap, again, keep = false } = {}) {
  const data = again || fs.mkdtempSync(path.join(os.tmpdir(), 'hm-e2e-'));
  const configFile = path.join(data, 'Hollowmarch', 'config.json');
  let gamePath;
  if (again) {
    const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
    config.settings = { ...config.settings, manifestUrl };
    fs.writeFileSync(configFile, JSON.stringify(config));
    gamePath = config.gamePath || '';
  } else {
    fs.mkdirSync(path.join(data, 'Hollowmarch'));
    fs.mkdirSync(path.join(data, 'Downloads'));
    fs.mkdirSync(path.join(data, 'tmp'));
    gamePath = game === true ? standInGame(data) : game || '';
    fs.writeFileSync(configFile, JSON.stringify({ gamePath, settings: { manifestUrl } }));
  }
  if (prepare) prepare(data);
  const env = {
    ...process.env, LOCALAPPDATA: data, XDG_CONFIG_HOME: data, HOME: data,
    XDG_DOWNLOAD_DIR: path.join(data, 'Downloads'), TMPDIR: path.join(data, 'tmp'),
  };
  for (const name of ['HOLLOWMARCH_GAME_DIR', 'HOLLOWMARCH_GAME_VERSION', 'WINEPREFIX']) delete env[name];
  Object.assign(env, extraEnv);
  const argv = [...(wrap ? wrap(gamePath) : []), launcherPath, '--serve'];
  const proc = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', (code) => reject(new Error('launcher exited with ' + code)));
  });
  const m = /^HOLLOWMARCH_SERVE_URL=(http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32})$/.exec(line);
  assert.ok(m, 'URL line: ' + line);
  // The launcher saves its files while it shuts down: remove them after.
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      const gone = new Promise((resolve) => proc.once('exit', resolve));
      proc.kill();
      await gone;
    }
    if (!keep) fs.rmSync(data, { recursive: true, force: true });
  };
  return { proc, url: m[1], stop, data, game: gamePath };
}

function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/lib/chromium/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--font-render-hinting=none'],
  });
}

// Opens the page; `script` (see fake-runtime.js) swaps in the scripted bridge.
async function openPage(browser, url, { script, width = 1000, height = 640, media, clock } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: 1 });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push('console: ' + m.text() + ' ' + (m.location().url || '')); });
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  page.on('response', (r) => {
    const u = new URL(r.url());
    if (r.status() >= 400 && u.pathname !== '/favicon.ico') problems.push(r.status() + ' ' + u.pathname);
  });
  if (media) await page.emulateMedia(media);
  if (clock === 'paused') {
    // Moves only when the test moves it, however slow the machine.
    const now = Date.now();
    await page.clock.install({ time: now });
    await page.clock.pauseAt(now + 1000);
  } else if (clock || shiftedClock.shifted) {
    // From this process's now, which a moved clock (support/clock.js) moved too.
    await page.clock.install({ time: Date.now() });
  }
  if (script) {
    await page.addInitScript((s) => { window.__hmScript = s; }, script);
    await page.route('**/hm-runtime.js', (route) => route.fulfill({ contentType: 'text/javascript', body: fakeRuntime }));
  }
  await page.goto(url);
  return { page, context, problems };
}

async function shot(target, name) {
  fs.mkdirSync(shotsDir, { recursive: true });
  const file = path.join(shotsDir, name + '.png');
  await target.screenshot({ path: file });
  return file;
}

// The screen as it stands, at both window sizes, normal and in higher
// contrast; the page is left at 1000 × 640, normal.
async function shotsEveryWay(page, name) {
  for (const [w, hgt] of [[1000, 640], [900, 580]]) {
    for (const [contrast, tag] of [['no-preference', 'normal'], ['more', 'contrast']]) {
      await page.setViewportSize({ width: w, height: hgt });
      await page.emulateMedia({ contrast });
      await shot(page, `${name}-${w}x${hgt}-${tag}`);
    }
  }
  await page.setViewportSize({ width: 1000, height: 640 });
  await page.emulateMedia({ contrast: 'no-preference' });
}

async function seriousAxeViolations(page, axe) {
  // Through the debugging protocol, so the page's own CSP stays in force.
  await page.evaluate(axe);
  return page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] })
    .then((r) => r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))));
}

// Starts one launcher and one browser for the whole test file and returns
// `open`: the page with the scripted bridge answering `over.answers` on top of
// the usual records (see states.js), never answering the operations in
// `over.hang`, and answering those in `over.delay` after so many ms. Unless a
// call hangs, it waits for the start-up reads to be made.
function useLauncher() {
  let serve;
  let browser;
  before(async () => {
    serve = await startServe();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser.close();
    await serve.stop();
  });
  return async function open(over = {}, opts = {}) {
    const script = { answers: answers(over.answers), hang: over.hang || [], delay: over.delay || {} };
    const o = await openPage(browser, serve.url, { script, ...opts });
    if (!over.hang) await o.page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'News'));
    return o;
  };
}

// Raises a backend event through the scripted runtime.
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.HMRuntime.__emit(n, p), [name, payload]);
// Every call the page made, as [operation, ...arguments].
const calls = (page) => page.evaluate(() => window.__hmCalls);
const clearCalls = (page) => page.evaluate(() => { window.__hmCalls.length = 0; });
const storeOf = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.HM.store.get())));

// Under forced colours, the system colours the page may use and the colours
// of the marks drawn as backgrounds (the chosen realm's bar, the online and
// offline dots, the checked channel's dot; "missing" where not on screen).
function markColours(page) {
  return page.evaluate(() => {
    const probe = (value) => {
      const el = document.createElement('div');
      el.style.cssText = 'forced-color-adjust:none;background:' + value;
      document.body.appendChild(el);
      const c = getComputedStyle(el).backgroundColor;
      el.remove();
      return c;
    };
    const bg = (sel, pseudo) => {
      const el = document.querySelector(sel);
      return el ? getComputedStyle(el, pseudo || null).backgroundColor : 'missing ' + sel;
    };
    return {
      highlight: probe('Highlight'), text: probe('CanvasText'), canvas: probe('Canvas'),
      bar: bg('.realm.is-selected', '::before'),
      online: bg('.realm.is-online .realm-dot'),
      offline: bg('.realm.is-offline .realm-dot'),
      radio: bg('.radio input:checked + .radio-dot', '::after'),
    };
  });
}

// Labels of every control Tab reaches, in order, from the top of the window
// until the focus comes round again.
async function tabStops(page, max = 60) {
  await page.evaluate(() => {
    const top = document.querySelector('.titlebar');
    top.setAttribute('tabindex', '-1');
    top.focus();
    top.removeAttribute('tabindex');
    window.__seen = new Set();
  });
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const label = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body || window.__seen.has(e)) return null;
      window.__seen.add(e);
      const label = e.labels && e.labels.length ? e.labels[0].textContent : '';
      return (e.getAttribute('aria-label') || label || e.textContent || e.name || e.value || '').trim();
    });
    if (label === null) break;
    seen.push(label);
  }
  return seen;
}

module.exports = {
  buildDir, noManifest, startDemo, startServe, launchBrowser, openPage, useLauncher, emit, calls, clearCalls, storeOf, tabStops, shot, shotsEveryWay, seriousAxeViolations, shotsDir, root,
  markColours,
};
