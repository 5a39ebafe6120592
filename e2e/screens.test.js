// The screens in Chromium against the scripted bridge: each screen's texts,
// actions and states, its keyboard reach, axe-core, and its screenshots.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startServe, launchBrowser, openPage, shot, seriousAxeViolations } = require('./support/launcher');
const { state, answers } = require('./support/states');

const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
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

async function open(over = {}, opts = {}) {
  const o = await openPage(browser, serve.url, { script: { answers: answers(over.answers), hang: over.hang || [] }, ...opts });
  await o.page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'News'));
  return o;
}

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.HMRuntime.__emit(n, p), [name, payload]);
const calls = (page) => page.evaluate(() => window.__hmCalls);
const clearCalls = (page) => page.evaluate(() => { window.__hmCalls.length = 0; });
// The calls a control made, without the status checks that window focus starts.
const names = async (page) => (await calls(page)).map((c) => c[0]).filter((n) => n !== 'ServerStatus');
const screen = (page) => page.getAttribute('#main > section', 'data-screen');
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const raise = (page, blocker) => page.evaluate((b) => { window.HM.store.patch({ blocker: null }); window.HM.store.patch({ blocker: b }); }, blocker);

// Labels of every control Tab reaches, in order, starting from the top.
async function tabStops(page, max = 40) {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const seen = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const label = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      return (e.getAttribute('aria-label') || e.textContent || e.name || e.value || '').trim();
    });
    if (label === null || seen.includes(label)) break;
    seen.push(label);
  }
  return seen;
}

const LONG_DIR = 'D:\\Games\\SteamLibrary\\steamapps\\common\\Skyrim Special Edition — Anniversary Edition (modded, do not update)\\';

const BLOCKERS = [
  {
    name: 'game-not-found', record: { kind: 'game-not-found' },
    title: 'Skyrim not found', body: /every Steam library on this PC and didn’t find SkyrimSE\.exe\./,
    actions: ['Choose the folder…', 'Where is it usually?'], primary: ['BrowseForGame', 'Preflight', 'Status'],
    detail: 'searched:\n(nothing recorded)',
  },
  {
    name: 'unsupported-version', record: { kind: 'unsupported-version', have: '1.6.1179.0', supported: ['1.6.1170.0', '1.6.640.0'], helpUrl: '' },
    title: "This Skyrim version isn't supported yet",
    body: /^Your Skyrim:1\.6\.1179\.0Hollowmarch needs:1\.6\.1170\.0, 1\.6\.640\.0Steam updated your game\..*You don’t have to downgrade — support moves forward, usually within days\.$/,
    actions: ['What to do', 'Check again', 'Back'], primary: ['runtime:openURL'], url: 'https://hollowmarch.net/#versions',
  },
  {
    name: 'no-network', record: { kind: 'no-network', detail: 'dial tcp: lookup hollowmarch.net: no such host' },
    title: "Can't reach Hollowmarch", body: /This PC can't reach hollowmarch\.net, and Hollowmarch isn't installed yet — so there's nothing to play offline\.Check that you’re online, then choose Try again\./,
    actions: ['Try again', 'Open hollowmarch.net'], primary: ['Preflight', 'Status'], detail: 'dial tcp: lookup hollowmarch.net: no such host',
  },
  {
    name: 'disk-space', record: { kind: 'disk-space', message: 'The update needs 3.2 GB on D:\\ but only 1.1 GB is free.', detail: 'statvfs D:\\: 1181116006 bytes free' },
    title: 'Not enough space on the game drive', body: /^The update needs 3\.2 GB on D:\\ but only 1\.1 GB is free\.Free some space/,
    actions: ['Check again', 'Open the game folder'], primary: ['Preflight', 'Status'], detail: 'statvfs D:\\: 1181116006 bytes free',
  },
  {
    name: 'blocked-mods',
    record: {
      kind: 'blocked-mods', detail: 'matched 2 rules',
      mods: [
        { file: 'Data\\SKSE\\Plugins\\SpeedHackUltimateEditionWithAVeryLongNameThatKeepsGoing_v12.dll', reason: 'Changes movement speed for everyone.', blocks: true, matchedBy: 'name' },
        { file: 'Data\\SKSE\\Plugins\\renamed.dll', blocks: true, matchedBy: 'content' },
      ],
    },
    title: 'These mods are not allowed here', body: /renamed\.dll {2}\(renamed copy\)Disabling renames the file to \.disabled-by-hollowmarch/,
    actions: ['Disable them and play', 'Open the folder', 'Check again'], primary: ['DisableBlockedMods'], detail: 'matched 2 rules',
  },
  {
    name: 'blocked-mod', screen: 'blocked-mods',
    record: { kind: 'blocked-mods', mods: [{ file: 'Data\\SKSE\\Plugins\\copy.dll', blocks: true, matchedBy: 'content' }] },
    title: 'That mod is not allowed here', body: /copy\.dll {2}\(renamed copy\)/,
    actions: ['Disable it and play', 'Open the folder', 'Check again'], primary: ['DisableBlockedMods'],
  },
  {
    name: 'permission', record: { kind: 'permission', dir: LONG_DIR, detail: 'open ' + LONG_DIR + 'Data\\x.esp: Access is denied.' },
    title: "Can't write to the Skyrim folder", body: /Windows is blocking the launcher from changing files there\.Restarting as administrator is a one-off/,
    actions: ['Restart as administrator', 'Choose a different folder…', 'Why does this happen?'], primary: ['RestartElevated'],
    detail: 'open ' + LONG_DIR + 'Data\\x.esp: Access is denied.',
  },
  {
    name: 'file-locked', record: { kind: 'file-locked', detail: 'rename: sharing violation' },
    title: 'A file is in use', body: /^A file the update needs is open in another program, so it could not be replaced\.Close Skyrim if it is running/,
    actions: ['Try again', 'Open logs folder'], primary: ['Preflight', 'Status'], detail: 'rename: sharing violation',
  },
  {
    name: 'launcher-outdated', record: { kind: 'launcher-outdated', version: '1.5.0', detail: 'manifest format 3, this launcher reads 2' },
    title: 'This launcher is out of date', body: /^A newer launcher is required \(you have 1\.5\.0\)\. This one can no longer read what the server publishes\.Updating takes a few seconds\. If the update will not install, download the launcher again from hollowmarch\.net\.$/,
    actions: ['Update & restart', 'Open hollowmarch.net'], primary: ['ApplyLauncherUpdate'], detail: 'manifest format 3, this launcher reads 2',
  },
  {
    name: 'skse', record: { kind: 'skse', archiveName: 'skse64_2_02_06.7z', downloadsDir: 'C:\\Users\\Dovahkiin\\Downloads', page: 'https://skse.test/', stage: 'watching' },
    title: 'One-time setup: SKSE', body: /^Hollowmarch can't redistribute SKSE, so you download it once\.Open the SKSE download pageDownload skse64_2_02_06\.7zLeave it in your Downloads folder$/,
    actions: ['Open the SKSE download page', 'Choose file…'], primary: ['OpenExternal'], detail: 'Downloads folder: C:\\Users\\Dovahkiin\\Downloads',
  },
  {
    name: 'error', record: { kind: 'error', message: 'The launcher hit a snag.' },
    title: 'Something went wrong', body: /^The launcher hit a snag\.$/,
    actions: ['Try again', 'Open logs folder'], primary: ['Preflight', 'Status'], detail: 'The launcher hit a snag.',
  },
  {
    name: 'unknown-kind', screen: 'some-new-kind', record: { kind: 'some-new-kind' },
    title: 'Something went wrong', body: /^The launcher hit an error it could not recover from\.$/,
    actions: ['Try again', 'Open logs folder'], primary: ['Preflight', 'Status'],
  },
  {
    name: 'unsupported-without-list', screen: 'no-network', record: { kind: 'unsupported-version', have: '1.6.1179.0', supported: [] },
    state: { game: { supportedVersions: [] } },
    title: "Can't reach Hollowmarch", body: /nothing to play offline/,
    actions: ['Try again', 'Open hollowmarch.net'], primary: ['Preflight', 'Status'], detail: 'the supported version list was never received',
  },
];

test('every blocker: title, body, actions in order, Details, its fix, keyboard reach, axe and a screenshot', async () => {
  const { page, context, problems } = await open();
  for (const c of BLOCKERS) {
    if (c.state) await emit(page, 'launcher:state', state(c.state));
    await raise(page, c.record);
    assert.equal(await screen(page), 'blocker:' + (c.screen || c.name), c.name);
    assert.equal(await page.textContent('#main h1'), c.title, c.name);
    assert.match((await page.textContent('#main .blocker-body')).replace(/\s*\n\s*/g, ''), c.body, c.name);
    const shown = (await texts(page, '#main .blocker-actions button')).map((t) => t.replace(/\s+/g, ' '));
    assert.deepEqual(shown, c.actions, c.name);
    assert.equal(await page.$$eval('#main .blocker-actions .btn--primary', (b) => b.length), 1, c.name + ': one primary action');
    const detail = await page.$('#main .details-body');
    assert.equal(detail ? await detail.textContent() : undefined, c.detail, c.name);

    const stops = await tabStops(page);
    for (const label of c.actions) assert.ok(stops.includes(label), c.name + ': Tab reaches ' + label + ' in ' + stops.join(' | '));
    assert.deepEqual(await seriousAxeViolations(page, axe), [], c.name);
    assert.equal(await page.evaluate(() => document.getElementById('main').scrollWidth <= document.getElementById('main').clientWidth), true, c.name + ' overflows sideways');
    await shot(page, 'blocker-' + c.name + '-1000x640');

    await clearCalls(page);
    await page.click('#main .blocker-actions .btn--primary');
    await page.waitForFunction((n) => window.__hmCalls.length >= n, c.primary.length);
    assert.deepEqual(await names(page), c.primary, c.name);
    if (c.url) assert.deepEqual((await calls(page)).find((x) => x[0] === 'runtime:openURL'), ['runtime:openURL', c.url]);
    if (c.state) await emit(page, 'launcher:state', state());
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('blocker links, the Back of an explainer, and a failed fix as an error notice', async () => {
  const { page, context } = await open({ answers: { RestartElevated: { error: 'Windows refused to restart the launcher.', kind: 'internal', detail: 'ShellExecute: 1223' } } });
  await emit(page, 'launcher:state', state({ game: { found: true, version: '1.6.1179.0', supported: false, supportedVersions: ['1.6.1170.0'] } }));
  await page.click('.strip--warning button:has-text("What do I do?")');
  assert.equal(await screen(page), 'blocker:unsupported-version');
  assert.match(await page.textContent('.compare'), /Your Skyrim:1\.6\.1179\.0Hollowmarch needs:1\.6\.1170\.0/);
  await page.click('#main button:has-text("Back")');
  assert.equal(await screen(page), 'home');
  await page.click('.strip--warning button:has-text("What do I do?")');
  await clearCalls(page);
  await page.click('#main button:has-text("Check again")');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Status'));
  assert.deepEqual((await calls(page)).filter((c) => c[0] !== 'ServerStatus'), [['ResolveUnsupportedVersion', false], ['Preflight'], ['Status']]);
  await page.waitForFunction(() => document.querySelector('#main > section').dataset.screen === 'home');

  const links = [
    [{ kind: 'game-not-found' }, 'Where is it usually?', 'https://hollowmarch.net/#how'],
    [{ kind: 'no-network' }, 'Open hollowmarch.net', 'https://hollowmarch.net/'],
    [{ kind: 'permission' }, 'Why does this happen?', 'https://hollowmarch.net/#trouble'],
    [{ kind: 'launcher-outdated' }, 'Open hollowmarch.net', 'https://hollowmarch.net/'],
  ];
  for (const [record, label, url] of links) {
    await raise(page, record);
    await clearCalls(page);
    await page.click(`#main button:has-text("${label}")`);
    assert.deepEqual(await calls(page), [['runtime:openURL', url]], label);
  }
  await raise(page, { kind: 'permission', dir: 'C:\\Skyrim' });
  assert.equal(await page.textContent('.blocker-path'), 'C:\\Skyrim');
  await page.click('#main .btn--primary');
  await page.waitForSelector('#live:has-text("Windows refused")');
  await page.evaluate(() => window.HM.store.patch({ blocker: null }));
  assert.match(await page.textContent('.strip--error'), /Windows refused to restart the launcher\./);
  await context.close();
});

test('Try again on the no-network screen rests for three seconds', async () => {
  const offline = state({ error: "Can't reach hollowmarch.net.", kind: 'no-network', client: { installedVersion: '' } });
  const { page, context } = await open({ answers: { Status: offline, Preflight: { state: offline } } }, { clock: true });
  assert.equal(await screen(page), 'blocker:no-network');
  const again = '#main .btn--primary';
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click(again);
  assert.equal(await page.isDisabled(again), true);
  await page.clock.runFor(2900);
  assert.equal(await page.isDisabled(again), true);
  await page.clock.runFor(200);
  assert.equal(await page.isDisabled(again), false);
  await context.close();
});

test('the SKSE screen redraws from each new record and leaves with the next state', async () => {
  const { page, context } = await open();
  await emit(page, 'launcher:needs-skse', { page: 'https://skse.test/', archiveName: '', downloadsDir: '' });
  assert.deepEqual(await texts(page, '.steps li'), ['Open the SKSE download page', 'Download the SKSE archive', 'Leave it in your Downloads folder']);
  assert.equal(await page.$('#main .details'), null);
  await page.evaluate(() => document.querySelector('#main .btn--secondary').focus());
  await emit(page, 'launcher:needs-skse', { page: 'https://skse.test/', archiveName: 'skse64_2_02_06.7z', downloadsDir: '/home/p/Downloads' });
  assert.equal((await texts(page, '.steps li'))[1], 'Download skse64_2_02_06.7z');
  assert.equal(await page.textContent('#main .details-body'), 'Downloads folder: /home/p/Downloads');
  await clearCalls(page);
  await page.click('#main button:has-text("Choose file…")');
  assert.deepEqual(await names(page), ['ChooseSKSEArchive']);
  await emit(page, 'launcher:state', state());
  assert.equal(await screen(page), 'home');
  await context.close();
});
