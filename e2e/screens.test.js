// The screens in Chromium against the scripted bridge: each screen's texts,
// actions and states, its keyboard reach, axe-core, and its screenshots.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { useLauncher, emit, calls, clearCalls, tabStops, shot, shotsEveryWay, seriousAxeViolations, markColours } = require('./support/launcher');
const { state } = require('./support/states');

const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const open = useLauncher();
// The calls a control made, without the status checks that window focus starts.
const names = async (page) => (await calls(page)).map((c) => c[0]).filter((n) => n !== 'ServerStatus');
const screen = (page) => page.getAttribute('#main > section', 'data-screen');
const texts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent.trim()));
const raise = (page, blocker) => page.evaluate((b) => { window.HM.store.patch({ blocker: null }); window.HM.store.patch({ blocker: b }); }, blocker);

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
    actions: ['Disable them and play', 'Open the folder', 'Check again'], primary: ['DisableBlockedMods', 'Play'], detail: 'matched 2 rules',
  },
  {
    name: 'blocked-mod', screen: 'blocked-mods',
    record: { kind: 'blocked-mods', mods: [{ file: 'Data\\SKSE\\Plugins\\copy.dll', blocks: true, matchedBy: 'content' }] },
    title: 'That mod is not allowed here', body: /copy\.dll {2}\(renamed copy\)/,
    actions: ['Disable it and play', 'Open the folder', 'Check again'], primary: ['DisableBlockedMods', 'Play'],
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
    name: 'no-proton-prefix', record: { kind: 'no-proton-prefix', detail: 'no Proton prefix in /home/deck/.local/share/Steam/steamapps/compatdata/489830: Skyrim Special Edition has no Proton prefix yet' },
    title: 'Start Skyrim Special Edition once from Steam, then come back',
    body: /^Steam sets up Proton for Skyrim the first time you play it from Steam, and the launcher starts Skyrim in that same setup\.In Steam, press Play on Skyrim Special Edition, wait for the main menu and quit\. Then choose Check again\.$/,
    actions: ['Check again', 'Open logs folder'], primary: ['Preflight', 'Status'],
    detail: 'no Proton prefix in /home/deck/.local/share/Steam/steamapps/compatdata/489830: Skyrim Special Edition has no Proton prefix yet',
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
    // An archive the server names no digest for: the player vouches for it first.
    name: 'skse-found', screen: 'skse',
    record: {
      kind: 'skse', archiveName: 'skse64_2_02_06.7z', downloadsDir: 'C:\\Users\\Dovahkiin\\Downloads', page: 'https://skse.test/', stage: 'confirm',
      found: { name: 'skse64_2_02_06 (1).7z', size: 1887436, at: Date.now() - 2 * 3600 * 1000 },
    },
    title: 'One-time setup: SKSE',
    body: /^Found in your Downloads folder:skse64_2_02_06 \(1\)\.7z1\.8 MB · saved 2 hours agoThe server can't vouch for this file\. Install it only if you downloaded it yourself from the SKSE page\.$/,
    actions: ['Install this file', 'Choose another file…', 'Open the SKSE download page'], primary: ['InstallFoundSKSE'],
    detail: 'Downloads folder: C:\\Users\\Dovahkiin\\Downloads',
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
  // On a clock the test can move: each case starts past the rest that an
  // earlier case's "Try again" began, however fast the machine runs them.
  const { page, context, problems } = await open({}, { clock: true });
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
    await page.clock.fastForward(3000);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('blocker links, the Back of an explainer, and a failed fix as an error notice', async () => {
  const { page, context } = await open({ answers: { RestartElevated: { error: 'Windows refused to restart the launcher.', kind: 'internal', detail: 'ShellExecute: 1223' } } });
  const unsupported = state({ game: { found: true, version: '1.6.1179.0', supported: false, supportedVersions: ['1.6.1170.0'] } });
  await emit(page, 'launcher:state', unsupported);
  await page.click('.strip--warning button:has-text("What do I do?")');
  assert.equal(await screen(page), 'blocker:unsupported-version');
  // A state read already on its way when the player opened the explainer
  // leaves it open while the game is still unsupported, and so does a push
  // from the Play job still winding down.
  await emit(page, 'launcher:state', unsupported);
  assert.equal(await screen(page), 'blocker:unsupported-version');
  const windingDown = state({ busy: true, phase: { phase: 'game' }, game: { found: true, version: '1.6.1179.0', supported: false, supportedVersions: ['1.6.1170.0'] } });
  await emit(page, 'launcher:state', windingDown);
  assert.equal(await screen(page), 'blocker:unsupported-version');
  await emit(page, 'launcher:state', unsupported);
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

// The check behind "Check again" takes its time: the screen stays, and its
// button shows that it is at work, keeping the focus, taking no second press.
test('a blocker while its check runs, at every size and mode: the button at work, screenshots', async () => {
  const noPrefix = state({ error: 'Start Skyrim Special Edition once from Steam, then come back.', kind: 'no-proton-prefix' });
  const views = [[1000, 640, null, 'normal'], [900, 580, null, 'normal'], [1000, 640, { contrast: 'more' }, 'contrast'],
    [900, 580, { contrast: 'more' }, 'contrast'], [1000, 640, { forcedColors: 'active' }, 'forced'], [900, 580, { forcedColors: 'active' }, 'forced']];
  for (const [w, hgt, media, tag] of views) {
    const { page, context } = await open({ answers: { Status: noPrefix }, hang: ['Preflight'] }, { width: w, height: hgt, media });
    await page.waitForSelector('section[data-screen="blocker:no-proton-prefix"]');
    await page.focus('#main .blocker-actions .btn--primary');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#main .blocker-actions .btn--primary.is-busy[aria-busy="true"] .spinner');
    await page.keyboard.press('Enter');
    assert.equal((await calls(page)).filter((c) => c[0] === 'Preflight').length, 1, 'a second press sends nothing');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Check again');
    await emit(page, 'launcher:state', state());
    assert.equal(await screen(page), 'blocker:no-proton-prefix', 'a state on the way does not end the wait');
    if (tag !== 'forced') assert.deepEqual(await seriousAxeViolations(page, axe), [], `${w}x${hgt} ${tag}`);
    await shot(page, `blocker-checking-${w}x${hgt}-${tag}`);
    await context.close();
  }
});

// A network failure's diagnosis is one more sentence: under the no-network
// screen's first line, and in the error strip after the fault's own.
test('the hint of a network failure: on the no-network screen and in the error strip, every size and contrast', async () => {
  const hint = 'Your PC\'s clock is 3 days behind: set the date and time automatically in Windows settings, then try again.';
  const offline = state({ error: "Can't reach hollowmarch.net.", kind: 'no-network', hint, detail: 'network: hollowmarch.net:443: tls: certificate not yet valid', client: { installedVersion: '' } });
  const silent = 'hollowmarch.net did not answer: a firewall may be blocking Hollowmarch; allow it there, or try again later.';
  const slow = state({ error: 'That took too long. Check your connection and try again.', kind: 'offline', hint: silent });
  const { page, context } = await open({ answers: { Status: offline } });
  assert.equal(await screen(page), 'blocker:no-network');
  const body = await texts(page, '#main .blocker-body p');
  assert.equal(body[1], hint, 'the hint follows the first sentence');
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  await shotsEveryWay(page, 'blocker-no-network-hint');

  await emit(page, 'launcher:state', slow);
  await page.waitForSelector('.notices .strip--error');
  assert.deepEqual(await texts(page, '.notices .strip--error .strip-text'), ['That took too long. Check your connection and try again.']);
  assert.deepEqual(await texts(page, '.notices .strip--error .strip-hint'), [silent]);
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  await shotsEveryWay(page, 'play-error-hint');

  // Without a hint nothing more is said.
  await emit(page, 'launcher:state', state({ error: 'That took too long. Check your connection and try again.', kind: 'offline' }));
  await page.waitForFunction(() => !document.querySelector('.notices .strip-hint'));
  await context.close();
});

test('Try again on the no-network screen rests for three seconds, also across a redraw', async () => {
  const offline = state({ error: "Can't reach hollowmarch.net.", kind: 'no-network', client: { installedVersion: '' } });
  const { page, context } = await open({ answers: { Status: offline, Preflight: { state: offline } } }, { clock: true });
  assert.equal(await screen(page), 'blocker:no-network');
  const again = '#main .btn--primary';
  await page.clock.pauseAt(Date.now() + 60000);
  await page.click(again);
  assert.equal(await page.isDisabled(again), true);
  await page.clock.runFor(1000);
  // The screen is drawn anew on the way back from Settings.
  await page.click('.tab[data-id="settings"]');
  await page.click('.tab[data-id="home"]');
  assert.equal(await screen(page), 'blocker:no-network');
  assert.equal(await page.isDisabled(again), true, 'a redraw keeps the rest');
  await shot(page, 'blocker-no-network-resting-1000x640');
  await page.clock.runFor(1900);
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

const PLAY_STATES = [
  ['ready', state({ client: { upToDate: true, updateBytes: 0, updateFiles: 0 } }), 'btn--play', 'PLAY', true, 'Up to date · client 2.4.1', 'is-ok'],
  ['update', state(), 'btn--play', 'UPDATE & PLAY', true, '84.0 MB to download', null],
  ['offline', state({ client: { offline: true, upToDate: false } }), 'btn--playalt', 'PLAY OFFLINE', true, 'Client 2.4.0', 'is-warning'],
  ['unsupported', state({ game: { version: '1.6.1179.0', supported: false, supportedVersions: ['1.6.1170.0'] } }), 'btn--playalt', 'WHAT DO I DO?', true,
    'Your Skyrim is 1.6.1179.0 — Hollowmarch needs 1.6.1170.0', 'is-warning'],
  ['running', state({ running: true, client: { upToDate: true, updateBytes: 0, updateFiles: 0 } }), 'btn--play', 'GAME RUNNING', false, 'Skyrim is running', null],
];

test('Play: the control and status line follow the play state; the outlined control replaces the gold one in place, keeping the focus', async () => {
  const { page, context, problems } = await open();
  for (const [name, st, cls, label, enabled, line, tone] of PLAY_STATES) {
    await emit(page, 'launcher:state', st);
    assert.equal(await page.$eval('.play-side > button:first-child', (b) => b.className.split(' ')[1]), cls, name);
    assert.equal(await page.textContent('.play-side > button:first-child'), label, name);
    assert.equal(await page.isEnabled('.play-side > button:first-child'), enabled, name);
    assert.equal(await page.textContent('.status-text'), line, name);
    assert.equal(await page.$eval('.status-line', (l) => { const i = l.querySelector('.status-icon'); return i ? i.classList[1] : null; }), tone, name);
    assert.equal(await page.isVisible('.play-side button:has-text("Close launcher")'), name === 'running', name);
  }
  await emit(page, 'launcher:state', PLAY_STATES[0][1]);
  await page.focus('.btn--play');
  await emit(page, 'launcher:state', PLAY_STATES[2][1]);
  assert.equal(await page.evaluate(() => document.activeElement.className), 'btn btn--playalt');
  assert.equal(await page.$$eval('.btn--play', (b) => b.length), 0, 'the two controls never share a class');

  await emit(page, 'launcher:state', PLAY_STATES[4][1]);
  await page.click('.play-side button:has-text("Close launcher")');
  assert.ok((await calls(page)).some((c) => c[0] === 'runtime:quit'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('Play: pressing starts the run or explains; a refusal becomes an error notice; progress hides the status line', async () => {
  const { page, context } = await open({ answers: { Play: { error: 'The launcher is already working on that.', kind: 'busy' } } });
  await clearCalls(page);
  await page.click('.btn--play');
  await page.waitForSelector('.strip--error');
  assert.deepEqual(await names(page), ['Play']);
  assert.match(await page.textContent('.notices'), /The launcher is already working on that\./);

  await emit(page, 'launcher:state', PLAY_STATES[3][1]);
  await page.click('.btn--playalt');
  assert.equal(await screen(page), 'blocker:unsupported-version');
  await page.click('#main button:has-text("Back")');

  await emit(page, 'launcher:progress', { phase: 'download', message: 'Downloading client files', bytesDone: 1048576, bytesTotal: 4194304, etaSeconds: 3 });
  assert.equal(await page.isVisible('.status-line'), false);
  assert.equal(await page.isVisible('.progress'), true);
  assert.equal(await page.getAttribute('.progress-phase', 'aria-live'), 'polite');
  await context.close();
});

test('Play: first-run cards, notices that keep their state, and news', async () => {
  const first = state({ firstRun: true, settings: { seenPlayerIdIntro: false, seenFirstRunNote: false } });
  const { page, context } = await open({ answers: { Status: first } });
  assert.match(await page.textContent('.first-run'), /Your player id.*This number is your character\. Write it down\.4\u2009821\u2009907/);
  assert.match(await page.textContent('.first-run .strip--info'),
    /^First time: this downloads about 84\.0 MB into your Skyrim folder\. Nothing is changed outside it, and Settings → Verify & repair puts it back if anything goes wrong\.$/);
  await page.click('.first-run-pid button:has-text("Copy")');
  assert.equal(await page.textContent('.first-run-pid .btn--secondary'), 'Copied');
  await page.click('.first-run-pid button:has-text("Got it")');
  assert.equal(await page.$('.first-run-pid'), null);
  await page.click('.first-run .strip--info button[aria-label="Dismiss"]');
  assert.equal(await page.isVisible('.first-run'), false);
  const saved = (await calls(page)).filter((c) => c[0] === 'SetSettings').map((c) => c[1]);
  assert.deepEqual([saved.length, saved[0].seenPlayerIdIntro, saved[1].seenFirstRunNote], [2, true, true]);

  const broken = { error: 'Something broke.', detail: 'trace', kind: 'internal' };
  await emit(page, 'launcher:state', state(broken));
  await page.click('.notices .details-sum');
  await emit(page, 'launcher:state', state({ ...broken, server: { players: 120 } }));
  assert.equal(await page.$eval('.notices .details', (d) => d.open), true, 'an unchanged notice list is left alone');

  await emit(page, 'launcher:state', state({ account: { enabled: true, loggedIn: true } }));
  assert.equal(await page.$('.first-run-pid'), null, 'never with accounts');
  await context.close();
});

test('Play: a state push keeps the news the page fetched and its own error notice, until dismissed or said by the backend', async () => {
  const busy = 'The launcher is already working on that.';
  const { page, context } = await open({ answers: { News: require('./support/states').news, Play: { error: busy, kind: 'busy' } } });
  const titles = () => texts(page, '.news-title');
  const notices = () => texts(page, '.notices .strip-text');
  await page.waitForSelector('.news-title');
  await page.click('.btn--play');
  await page.waitForSelector('.notices .strip--error');
  await emit(page, 'launcher:state', state());
  assert.equal((await titles()).length, 2, 'a state without news keeps the fetched news');
  assert.deepEqual(await notices(), [busy], 'and the error notice');
  await page.evaluate(() => window.HM.app.refresh());
  assert.equal((await titles()).length, 2, 'so does a full state read');
  assert.deepEqual(await notices(), [busy]);
  await emit(page, 'launcher:state', state({ news: [{ id: 'n9', title: 'Fresh from the state', at: Date.now() }] }));
  assert.deepEqual(await titles(), ['Fresh from the state'], 'news that the state carries replaces it');

  await page.click('.btn--play');
  await page.waitForFunction(() => window.__hmCalls.filter((c) => c[0] === 'Play').length === 2);
  assert.deepEqual(await notices(), [busy], 'the same error again replaces the first');
  await emit(page, 'launcher:state', state({ error: busy, kind: 'busy' }));
  assert.deepEqual(await notices(), [busy], "the backend's notice of the same sentence supersedes the page's");
  await emit(page, 'launcher:state', state());
  assert.equal(await page.isVisible('.notices'), false);

  await page.click('.btn--play');
  await page.waitForSelector('.notices .strip--error');
  await page.click('.notices button[aria-label="Dismiss"]');
  await emit(page, 'launcher:state', state());
  assert.equal(await page.isVisible('.notices'), false, 'dismissed, it stays away');
  await context.close();
});

test('Play at every size and mode: nothing off the window, axe clean, screenshots', async () => {
  const views = [[1000, 640, null, 'normal'], [900, 580, null, 'normal'], [1000, 640, { contrast: 'more' }, 'contrast'], [900, 580, { contrast: 'more' }, 'contrast'],
    [1000, 640, { forcedColors: 'active' }, 'forced'], [900, 580, { forcedColors: 'active' }, 'forced']];
  for (const [w, hgt, media, tag] of views) {
    const { page, context } = await open({ answers: { News: require('./support/states').news } }, { width: w, height: hgt, media });
    await emit(page, 'launcher:state', state({ client: { offline: true } }));
    await emit(page, 'launcher:error', { error: 'The download stopped halfway.', detail: 'EOF', kind: 'offline' });
    const off = await page.evaluate(() => Array.from(document.querySelectorAll('#main *')).filter((e) => {
      const r = e.getBoundingClientRect();
      const scrolls = e.closest('.home-col') !== null;
      return r.width > 0 && (r.right > window.innerWidth + 0.5 || (!scrolls && r.bottom > window.innerHeight + 0.5));
    }).map((e) => e.className));
    assert.deepEqual(off, [], `${w}x${hgt} ${tag}`);
    // Under forced colours the system picks every colour: axe's contrast
    // figures do not apply there.
    if (tag !== 'forced') assert.deepEqual(await seriousAxeViolations(page, axe), [], `${w}x${hgt} ${tag}`);
    await shot(page, `play-${w}x${hgt}-${tag}`);
    await context.close();
  }
});

// Windows high contrast paints backgrounds over; the marks drawn as
// backgrounds (the chosen realm's bar, the online dots, the checked channel)
// keep a system colour of their own.
test('forced colours: the chosen realm, the online dots and the checked channel in system colours', async () => {
  const { page, context } = await open({}, { media: { forcedColors: 'active' } });
  await page.waitForSelector('.realm.is-selected.is-online');
  const colours = () => markColours(page);
  let c = await colours();
  assert.notEqual(c.highlight, c.canvas);
  assert.equal(c.bar, c.highlight, 'the chosen realm keeps its bar');
  assert.equal(c.online, c.text, 'an online realm keeps its dot');
  assert.equal(c.offline, c.canvas, 'an offline one shows a ring');
  await shot(page, 'play-1000x640-forced-rail');
  await page.click('.tab[data-id="settings"]');
  await page.waitForSelector('.radio input:checked');
  c = await colours();
  assert.equal(c.radio, c.highlight, 'the checked channel keeps its dot');
  await shot(page, 'settings-1000x640-forced');
  await context.close();
});

test('Settings: game line by condition, channel, repair, foreign plugins, account group', async () => {
  const { page, context, problems } = await open({ answers: { SetChannel: { settings: { channel: 'dev' } } } });
  await page.click('.tab[data-id="settings"]');
  assert.equal(await screen(page), 'settings');
  const lines = [
    [{ game: { found: false, dir: '' } }, 'is-danger', 'Not found — choose the folder that holds SkyrimSE.exe.'],
    [{}, 'is-ok', 'SkyrimSE.exe 1.6.1170.0 — supported'],
    [{ game: { version: '1.6.1179.0', supported: false, supportedVersions: [] } }, 'is-warning', "SkyrimSE.exe 1.6.1179.0 — couldn't check (no connection to hollowmarch.net)"],
    [{ game: { version: '1.6.1179.0', supported: false, supportedVersions: ['1.6.1170.0'] } }, 'is-warning', 'SkyrimSE.exe 1.6.1179.0 — not supported yetWhat does this mean?'],
  ];
  for (const [over, tone, text] of lines) {
    await emit(page, 'launcher:state', state(over));
    assert.equal(await page.$eval('.game-status', (e) => e.className), 'game-status ' + tone);
    assert.equal(await page.textContent('.game-status'), text);
  }
  // Steam free to update the game whenever it likes: one more line, and a
  // screenshot of it.
  assert.equal(await page.$$eval('.game-status', (e) => e.length), 1);
  await emit(page, 'launcher:state', state({ game: { steamUpdatesAnyTime: true } }));
  assert.deepEqual(await texts(page, '.game-status'), ['SkyrimSE.exe 1.6.1170.0 — supported',
    'Steam may update Skyrim at any time, which breaks SKSE for everyone until Hollowmarch catches up. In Steam, set its updates to “Only update this game when I launch it”.']);
  await shot(page, 'settings-steam-updates-any-time');
  await emit(page, 'launcher:state', state({ game: { found: false, dir: '' } }));
  assert.equal(await page.inputValue('.input--path >> nth=0'), 'Not found');
  assert.equal(await page.textContent('.field-err'), 'SkyrimSE.exe was not found in that folder.');
  assert.match(await page.textContent('#main .btn--primary'), /Browse…/);

  await emit(page, 'launcher:state', state({ client: { foreign: ['a.dll', 'b.dll', 'c.dll', 'd.dll', 'e.dll', 'f.dll'] } }));
  assert.match(await page.textContent('#main .strip--warning'), /^Other SKSE mods are installed: a\.dll, b\.dll, c\.dll, d\.dll and 2 more\. Hollowmarch does not touch them/);
  assert.equal(await page.textContent('#main .t-num.faint'), 'Client 2.4.1 · 412 files, 385.6 MB');
  for (const [phase, busy, disabled] of [['download', true, true], ['launch', false, false]]) {
    await emit(page, 'launcher:state', state({ busy, running: !busy, phase: { phase, message: '' } }));
    assert.equal(await page.isDisabled('#main button:has-text("Verify & repair files")'), disabled, phase);
  }
  await emit(page, 'launcher:state', state());
  await clearCalls(page);
  await page.click('#main button:has-text("Verify & repair files")');
  assert.equal(await screen(page), 'home');
  assert.deepEqual(await names(page), ['Repair']);

  await page.click('.tab[data-id="settings"]');
  await page.click('label.radio:has-text("Dev")');
  await page.waitForFunction(() => document.querySelector('#main > section').dataset.screen === 'home');
  assert.ok((await calls(page)).some((c) => c[0] === 'SetChannel' && c[1] === 'dev'));
  await emit(page, 'launcher:state', state({ settings: { channel: 'dev' }, client: { channel: 'dev' } }));
  await page.click('.tab[data-id="settings"]');
  assert.equal(await page.textContent('#main .strip--warning'), 'Dev builds can break. You can switch back any time.');

  assert.match(await page.textContent('.settings-group:nth-child(3)'), /^Player id4\u2009821\u2009907CopyUse a different id…This id is your character\./);
  await emit(page, 'launcher:state', state({ account: { enabled: true, loggedIn: true, email: 'lydia@whiterun.example' } }));
  await page.evaluate(() => window.HM.store.patch({ account: { loggedIn: true, email: 'lydia@whiterun.example' } }));
  assert.equal(await page.textContent('.settings-group:nth-child(3)'), 'Accountlydia@whiterun.exampleLog out');
  assert.deepEqual(problems, []);
  await context.close();
});

test('Settings: a support bundle that cannot be written says why, and a rebuilt column keeps the line', async () => {
  const { page, context } = await open({ answers: { SaveSupportBundle: { error: 'support bundle: open C:\\Users\\<user>\\x.zip: access is denied', kind: 'internal' } } });
  await page.click('.tab[data-id="settings"]');
  await page.click('#main button:has-text("Save a support bundle")');
  await page.waitForSelector('#main .bundle-line .is-danger');
  assert.equal(await page.textContent('#main .bundle-line'), 'support bundle: open C:\\Users\\<user>\\x.zip: access is denied');
  assert.equal(await page.isEnabled('#main button:has-text("Save a support bundle")'), true);
  await emit(page, 'launcher:state', state({ settings: { channel: 'dev' }, client: { channel: 'dev' } }));
  await page.waitForSelector('#main input[name="channel"][value="dev"]:checked');
  assert.match(await page.textContent('#main .bundle-line'), /access is denied$/);
  await context.close();
});

test('Settings: the version check box asks first, reset asks first, manifest URL and Check now', async () => {
  const { page, context } = await open({ answers: { SetSettings: { error: 'That is not a web address.', kind: 'internal' } } });
  await page.click('.tab[data-id="settings"]');
  await page.click('#main .advanced > summary');
  await page.click('label.check:has-text("Ignore the game version check")');
  assert.equal(await page.textContent('.modal-title'), 'Ignore the version check?');
  assert.equal(await page.isChecked('label.check input'), false);
  await page.click('.modal button:has-text("Cancel")');
  assert.equal(await page.isChecked('label.check input'), false);
  assert.ok(!(await names(page)).includes('SetSettings'), 'cancelled: nothing saved');

  await page.fill('#main .field:has-text("Manifest URL override") input', '  not a url ');
  await page.click('#main .field:has-text("Manifest URL override") button:has-text("Apply")');
  await page.waitForSelector('#main .field.is-invalid');
  assert.equal(await page.textContent('#main .field.is-invalid .field-err'), 'That is not a web address.');
  assert.equal((await calls(page)).find((c) => c[0] === 'SetSettings')[1].manifestUrl, 'not a url');

  await page.click('#main button:has-text("Reset launcher")');
  assert.equal(await page.textContent('.modal-title'), 'Reset the launcher?');
  await clearCalls(page);
  await page.click('.modal button:has-text("Reset launcher")');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Status'));
  assert.deepEqual(await names(page), ['ResetLauncher', 'Status']);

  await page.click('#main .advanced > summary');
  await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
  await page.waitForTimeout(200);
  await shot(page, 'settings-1000x640');
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  const stops = await tabStops(page, 60);
  for (const label of ['Browse…', 'Verify & repair files', 'Copy', 'Check now', 'Open logs folder']) assert.ok(stops.includes(label), label + ' in ' + stops.join(' | '));
  await context.close();
});

test('Settings: the download speed limit is saved in KiB a second, and nonsense is refused there', async () => {
  const { page, context, problems } = await open();
  await page.click('.tab[data-id="settings"]');
  const field = '#main .field:has-text("Download speed limit")';
  assert.equal(await page.inputValue(field + ' input'), '');
  assert.equal(await page.getAttribute(field + ' input', 'placeholder'), 'No limit');
  await page.fill(field + ' input', 'fast');
  await page.click(field + ' button:has-text("Apply")');
  assert.equal(await page.textContent(field + ' .field-err'), 'Enter a speed in MB/s, like 2 or 0.5 — or leave it blank for no limit.');
  assert.ok(!(await names(page)).includes('SetSettings'), 'refused on the page: nothing saved');

  await page.fill(field + ' input', '2,5');
  await page.press(field + ' input', 'Enter');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'SetSettings'));
  assert.equal((await calls(page)).find((c) => c[0] === 'SetSettings')[1].downloadLimit, 2560);
  // The state that comes back shows the cap in MB/s.
  await emit(page, 'launcher:state', state({ settings: { channel: 'stable', downloadLimit: 2048 } }));
  await page.waitForFunction(() => document.querySelector('.field--limit input').value === '2');
  assert.match(await page.textContent('#main .settings-group:nth-child(2)'), /Caps every download the launcher makes — client files, SKSE64 and its own updates — together, and takes effect at once, also for a download under way\./);
  await page.$eval(field, (el) => el.scrollIntoView({ block: 'center' }));
  await page.waitForTimeout(200);
  await shot(page, 'settings-download-limit-1000x640');

  await clearCalls(page);
  await page.fill(field + ' input', '');
  await page.click(field + ' button:has-text("Apply")');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'SetSettings'));
  assert.equal((await calls(page)).find((c) => c[0] === 'SetSettings')[1].downloadLimit, 0);
  assert.deepEqual(problems, []);
  await context.close();
});

const signedIn = state({ account: { enabled: true, mode: 'accounts', loggedIn: true, email: 'lydia@whiterun.example' } });
const listOf = (characters, over = {}) => ({ characters, manage: true, selectedId: characters.length ? characters[0].profileId : 0, maxSlots: 3, realm: 'eu', ...over });
// Dates relative to the page's clock: a creation date this year shows no year.
const year = new Date().getFullYear();
const march2 = (y) => new Date(Date.UTC(y, 2, 2, 10)).toISOString();
const ysolda = { profileId: 7001, slot: 0, name: 'Ysolda', createdAt: march2(year), lastPlayedAt: new Date(Date.now() - 3 * 86400000).toISOString() };
const unnamed = { profileId: 7002, slot: 0, name: '' };

test('Characters: heading, rows, the new-character row and every list state', async () => {
  const { page, context, problems } = await open({ answers: { Status: signedIn, Characters: listOf([ysolda]) } });
  await page.evaluate(() => window.HM.app.onSignedIn({ email: 'lydia@whiterun.example' }));
  await page.waitForSelector('.char-row');
  const cases = [
    [listOf([ysolda], { maxSlots: 1 }), 'Character', ['Ysoldaselected'], 'All 1 slots usedDelete a character to free a slot.', ['Y']],
    [listOf([ysolda]), 'Characters', ['Ysoldaselected'], 'New character1 of 3 used', ['Y']],
    [listOf([ysolda, unnamed], { maxSlots: 2 }), 'Characters', ['Ysoldaselected', 'Character 1'], 'All 2 slots usedDelete a character to free a slot.', ['Y', 'C']],
    [listOf([ysolda], { maxSlots: 0, manage: false }), 'Character', ['Ysoldaselected'], null, ['Y']],
  ];
  for (const [answer, head, rows, newRow, avatars] of cases) {
    await page.evaluate((a) => { window.__hmScript.answers.Characters = a; }, answer);
    await page.evaluate(() => window.HM.app.refreshCharacters());
    await page.waitForFunction(() => window.HM.store.get().characters.state === 'ok');
    assert.equal(await page.textContent('.char-panel .sub-head h2'), head);
    assert.deepEqual(await texts(page, '.char-row .char-name'), rows);
    const nr = await page.$('.char-new');
    assert.equal(nr ? (await nr.textContent()).trim() : null, newRow);
    assert.deepEqual(await texts(page, '.char-row .avatar'), avatars);
  }
  assert.match(await page.textContent('.char-row .char-meta'), /^id 7001 {2}· {2}Created (2 Mar|Mar 2) · Last played 3 days ago$/);
  await page.evaluate((a) => { window.__hmScript.answers.Characters = a; }, listOf([{ ...ysolda, createdAt: march2(year - 1) }]));
  await page.evaluate(() => window.HM.app.refreshCharacters());
  await page.waitForFunction((y) => document.querySelector('.char-row .char-meta').textContent.includes(String(y)), year - 1);
  const anotherYear = new RegExp('^id 7001 {2}· {2}Created (2 Mar ' + (year - 1) + '|Mar 2, ' + (year - 1) + ') · Last played 3 days ago$');
  assert.match(await page.textContent('.char-row .char-meta'), anotherYear);

  await page.evaluate(() => window.HM.store.patch({ characters: { state: 'loading' } }));
  assert.equal(await page.$$eval('.char-skeleton', (s) => s.length), 3);
  await page.evaluate(() => window.HM.store.patch({ characters: { state: 'error' } }));
  assert.equal(await page.textContent('.char-panel .strip-text'), "Can't load your characters — hollowmarch.net isn't answering. You can still play; the launcher remembers your character.");
  await page.evaluate(() => window.HM.store.patch({ characters: { state: 'ok', items: [], manage: true } }));
  assert.match(await page.textContent('.char-empty'), /No charactersMake one here, then press Play\.New character/);
  await page.evaluate(() => window.HM.store.patch({ accounts: { enabled: false } }));
  assert.match(await page.textContent('.char-local'), /^#Player #4821907local characterNo account\. This id is stored on this PC only\.4\u2009821\u2009907Copy idUse a different id…$/);
  assert.deepEqual(problems, []);
  await context.close();
});

test('Characters: the footer holds the one gold Play; "Play as" only while Play could be pressed', async () => {
  const { page, context } = await open({ answers: { Status: signedIn, Characters: listOf([ysolda, { ...unnamed, slot: 1, name: 'Hadvar' }]) } });
  await page.evaluate(() => window.HM.app.onSignedIn({ email: 'lydia@whiterun.example' }));
  await page.waitForSelector('.char-row');
  assert.deepEqual(await texts(page, '.char-row.is-selected button'), [''], 'the selected row: its delete icon only');
  assert.equal(await page.$$eval('#main .btn--play, #main .btn--primary', (b) => b.length), 1);
  const cases = [
    ['ready', {}, true],
    ['updating', { busy: true, phase: { phase: 'download' } }, false],
    ['starting', { busy: true, phase: { phase: 'launch' } }, false],
    ['running', { running: true }, false],
    ['ready again', {}, true],
  ];
  for (const [name, over, enabled] of cases) {
    await emit(page, 'launcher:state', state({ ...signedIn, ...over, account: signedIn.account }));
    await page.waitForFunction((on) => document.querySelector('.char-row:not(.is-selected) button').disabled === !on, enabled);
    assert.equal(await page.isEnabled('.char-row:not(.is-selected) button:has-text("Play as")'), enabled, name);
  }
  await context.close();
});

test('Characters: select by row, play as, create with the name rule, delete with the word', async () => {
  const { page, context } = await open({ answers: { Status: signedIn, Characters: listOf([ysolda, { ...unnamed, slot: 1, name: 'Hadvar' }]), CreateCharacter: { error: 'That name is taken.', kind: 'internal' } } });
  await page.evaluate(() => window.HM.app.onSignedIn({ email: 'lydia@whiterun.example' }));
  await page.waitForSelector('.char-row');
  await clearCalls(page);
  await page.click('.char-row:not(.is-selected) .char-name');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Characters'));
  assert.deepEqual((await calls(page)).slice(0, 2), [['SelectCharacter', 7002], ['Characters']]);
  await clearCalls(page);
  await page.click('.char-row:not(.is-selected) button:has-text("Play as")');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Play'));
  assert.deepEqual(await names(page), ['SelectCharacter', 'Play']);

  await page.click('.char-new');
  assert.equal(await page.textContent('.modal-title'), 'New character on Frostmere (EU)');
  assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'Letters and numbers, 3–24');
  for (const bad of ['Ys olda', 'Ysolda.', 'ab', 'a'.repeat(25)]) {
    // Typed as a player types it: a 25th letter is kept, and refused.
    await page.fill('.modal input', '');
    await page.keyboard.type(bad);
    assert.equal(await page.inputValue('.modal input'), bad);
    await clearCalls(page);
    await page.click('.modal button:has-text("Create")');
    assert.equal(await page.textContent('.modal .field-err'), '3 to 24 letters or numbers. No spaces, punctuation or symbols.', bad);
    assert.deepEqual(await names(page), [], bad);
  }
  await page.fill('.modal input', '  Ysolda2 ');
  await page.click('.modal button:has-text("Create")');
  await page.waitForSelector('.modal .field-err:has-text("That name is taken.")');
  assert.deepEqual((await calls(page)).find((c) => c[0] === 'CreateCharacter'), ['CreateCharacter', 'Ysolda2']);
  assert.equal(await page.isEnabled('.modal button:has-text("Create")'), true);
  await shot(page, 'character-create-1000x640');
  await page.keyboard.press('Escape');

  await page.click('.char-row.is-selected button[aria-label="Delete Ysolda"]');
  assert.equal(await page.textContent('.modal-title'), 'Delete Ysolda?');
  const confirm = '.modal button:has-text("Delete character")';
  for (const [typed, enabled] of [['', false], ['delete', true], ['DELETE!', false], [' Delete ', true]]) {
    await page.fill('.modal input', typed);
    assert.equal(await page.isEnabled(confirm), enabled, typed);
  }
  await clearCalls(page);
  await page.press('.modal input', 'Enter');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Characters'));
  assert.deepEqual((await calls(page)).slice(0, 2), [['DeleteCharacter', 7001], ['Characters']]);
  assert.equal(await page.$('.modal'), null);
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  await shot(page, 'characters-1000x640');

  // One deleted on another PC meanwhile: said under the field, and the list is asked again.
  const gone = 'no such character';
  await page.evaluate((error) => { window.__hmScript.answers.DeleteCharacter = { error, kind: 'internal', detail: 'account: not found' }; }, gone);
  await page.click('.char-row button[aria-label="Delete Hadvar"]');
  await page.fill('.modal input', 'DELETE');
  await clearCalls(page);
  await page.click(confirm);
  await page.waitForSelector(`.modal .field-err:has-text("${gone}")`);
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Characters'));
  assert.deepEqual(await names(page), ['DeleteCharacter', 'Characters']);
  await shot(page, 'character-delete-gone-1000x640');
  await context.close();
});
