// The app shell in Chromium: the page served by `hollowmarch --serve`, with
// the scripted bridge of support/fake-runtime.js standing in for the backend
// operations that a test needs to steer.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { useLauncher, emit, calls, storeOf, shot, seriousAxeViolations, root } = require('./support/launcher');
const { state } = require('./support/states');

const open = useLauncher();

test('boot reads the state and renders the shell', async () => {
  const { page, context, problems } = await open();
  assert.equal(await page.textContent('.tb-version'), 'v1.5.0');
  assert.deepEqual(await page.$$eval('.tab', (t) => t.map((e) => [e.textContent, e.getAttribute('aria-current')])), [['Play', 'page'], ['Settings', null]]);
  assert.equal(await page.title(), 'Hollowmarch — home');
  assert.equal(await page.textContent('.chip-word'), 'ONLINE');
  assert.equal(await page.textContent('.chip-count'), '117 / 300');
  assert.equal(await page.getAttribute('.chip', 'aria-label'), 'Server online, 117 of 300 players, 38 milliseconds');
  assert.deepEqual(await page.$$eval('.realm', (r) => r.map((e) => [e.querySelector('.realm-name').textContent, e.querySelector('.realm-sub').textContent, e.className])),
    [['Frostmere (EU)', '117 / 300', 'realm is-online is-selected'],
      ['Whiterun Reach — North America East Coast', '0', 'realm is-online'],
      ['Proving Grounds', 'offline', 'realm is-offline']]);
  assert.equal(await page.textContent('.btn--play'), 'UPDATE & PLAY');
  assert.equal(await page.textContent('.status-text'), '84.0 MB to download');
  const order = (await calls(page)).map((c) => c[0]);
  assert.deepEqual(order.slice(0, 2), ['GetSettings', 'Status']);
  for (const op of ['Realms', 'ServerStatus', 'News']) assert.ok(order.includes(op), op);
  assert.deepEqual(problems, []);
  await context.close();
});

test('each backend event changes the store and what is shown', async () => {
  const { page, context, problems } = await open();
  const cases = [
    ['launcher:state', state({ launcher: { version: '1.5.0', updateAvailable: '1.6.0' }, client: { upToDate: true, updateBytes: 0, updateFiles: 0 } }),
      async () => {
        assert.equal(await page.getAttribute('.tb-version', 'title'), 'Launcher 1.6.0 available');
        assert.ok(await page.$('.tb-version.has-update'));
        assert.equal(await page.textContent('.status-text'), 'Launcher 1.6.0 available', 'an update ready is all the status line says');
        assert.equal(await page.textContent('.status-line .btn--ghost'), 'Update & restart');
      }],
    ['launcher:progress', { phase: 'download', message: 'Downloading client files', bytesDone: 52428800, bytesTotal: 104857600, filesDone: 2, filesTotal: 6, bytesPerSec: 0, etaSeconds: 12 },
      async () => {
        assert.equal((await storeOf(page)).progress.phase, 'download');
        assert.equal(await page.textContent('.progress-phase'), 'Downloading client files');
        assert.equal(await page.textContent('.progress-pct'), '50%');
        assert.equal(await page.getAttribute('.progress-track', 'aria-valuenow'), '50');
        assert.equal(await page.textContent('.progress-detail'), '50.0 / 100.0 MB · 2 of 6 files · ~12s left');
      }],
    ['launcher:error', { error: 'The download stopped halfway.', detail: 'http: GET "x": EOF', kind: 'offline' },
      async () => {
        assert.match(await page.textContent('.strip--error'), /The download stopped halfway\./);
        assert.equal(await page.textContent('.strip--error .details-body'), 'http: GET "x": EOF');
      }],
    ['launcher:error', { kind: 'cancelled' },
      async () => { assert.equal((await page.$$('.strip--error')).length, 1, 'a cancelled job is no error'); }],
    ['launcher:server-status', { state: 'offline', pingMs: -1, players: -1, maxPlayers: 0 },
      async () => {
        assert.equal(await page.textContent('.chip-word'), 'OFFLINE');
        assert.ok(await page.isVisible('.chip-retry'));
      }],
    ['launcher:launched', { at: Date.now() },
      async () => { await page.waitForFunction(() => document.getElementById('live').textContent === 'Skyrim is starting.'); }],
    ['launcher:needs-game-folder', { candidates: [], searched: ['C:\\Games', 'D:\\Steam'] },
      async () => {
        const st = await storeOf(page);
        assert.deepEqual([st.blocker.kind, st.game.searched], ['game-not-found', ['C:\\Games', 'D:\\Steam']]);
        assert.equal(await page.getAttribute('#main > section', 'data-screen'), 'blocker:game-not-found');
        assert.equal(await page.title(), 'Hollowmarch — game-not-found');
      }],
    ['launcher:unsupported-version', { have: '1.5.97.0', supported: ['1.6.1170.0'], helpUrl: 'https://hollowmarch.net/help' },
      async () => {
        const st = await storeOf(page);
        assert.deepEqual([st.blocker.kind, st.blocker.have, st.blocker.supported], ['unsupported-version', '1.5.97.0', ['1.6.1170.0']]);
        assert.equal(await page.getAttribute('#main > section', 'data-screen'), 'blocker:unsupported-version');
      }],
    ['launcher:needs-skse', { page: 'https://skse.test/', archiveName: 'skse64_2_02_06.7z', downloadsDir: '/home/p/Downloads' },
      async () => {
        const b = (await storeOf(page)).blocker;
        assert.deepEqual([b.kind, b.archiveName, b.downloadsDir, b.page, b.stage], ['skse', 'skse64_2_02_06.7z', '/home/p/Downloads', 'https://skse.test/', 'watching']);
        assert.equal(await page.getAttribute('#main > section', 'data-screen'), 'blocker:skse');
      }],
    ['launcher:close-requested', { busy: true },
      async () => { assert.ok((await calls(page)).some((c) => c[0] === 'Close'), 'idle: closes at once'); }],
  ];
  for (const [name, payload, check] of cases) {
    await emit(page, name, payload);
    await check();
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('a finished progress display is cleared only when nothing newer came', async () => {
  const { page, context } = await open({}, { clock: true });
  const done = { phase: 'done', message: 'Ready', terminal: true, at: 1, bytesDone: 0, bytesTotal: 0 };
  await emit(page, 'launcher:progress', done);
  await emit(page, 'launcher:progress', { phase: 'launch', message: 'Starting Skyrim', at: 2, indeterminate: true });
  await page.clock.runFor(1300);
  assert.equal((await storeOf(page)).progress.phase, 'launch');
  await emit(page, 'launcher:progress', done);
  await page.clock.runFor(1300);
  assert.equal((await storeOf(page)).progress, null);
  assert.ok(await page.$eval('.progress', (e) => e.hidden));
  await context.close();
});

test('a state push updates in place and keeps the focused control', async () => {
  const { page, context } = await open();
  for (const selector of ['.btn--play', '.tab[data-id="settings"]', '.realm:nth-child(2)']) {
    await page.focus(selector);
    await page.evaluate(() => { document.activeElement.__mark = true; });
    await emit(page, 'launcher:state', state({ server: { state: 'online', players: 118, maxPlayers: 300, pingMs: 40 }, client: { updateBytes: 1048576 } }));
    await emit(page, 'launcher:progress', { phase: 'manifest', message: 'Reading the manifest', indeterminate: true });
    assert.equal(await page.evaluate(() => document.activeElement.__mark === true), true, selector);
  }
  assert.equal(await page.textContent('.chip-count'), '118 / 300');
  await context.close();
});

test('Settings drawn anew by a state push keeps Advanced open and the focus on the same control, under a dialog too', async () => {
  const { page, context } = await open();
  await page.click('.tab[data-id="settings"]');
  await page.click('#main .advanced > summary');
  const push = (files) => emit(page, 'launcher:state', state({ client: { files } }));
  const controls = ['#main .advanced .btn--danger', '#main input[name="channel"][value="stable"]', '#main .advanced > summary', '#main button:has-text("Browse…")'];
  for (const [i, selector] of controls.entries()) {
    await page.focus(selector);
    await page.evaluate(() => { document.activeElement.__mark = true; });
    await push(500 + i);
    assert.equal(await page.evaluate(() => document.activeElement.__mark), undefined, selector + ' was drawn anew');
    assert.equal(await page.$eval(selector, (e) => e === document.activeElement), true, selector);
    assert.equal(await page.$eval('#main .advanced', (e) => e.open), true, selector);
  }
  // The dialog's opener is drawn anew while it is open: its twin takes the
  // focus back.
  await page.focus('#main .advanced .btn--danger');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal');
  await push(600);
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#main .advanced .btn--danger', (e) => e === document.activeElement), true);
  await context.close();
});

test('keyboard: F5 and Ctrl+R check for updates instead of reloading; Enter presses Play', async () => {
  const { page, context } = await open();
  await page.evaluate(() => { window.__notReloaded = true; });
  const before = (await calls(page)).filter((c) => c[0] === 'Preflight').length;
  await page.keyboard.press('F5');
  await page.keyboard.press('Control+r');
  await page.keyboard.press('Control+R');
  assert.equal(await page.evaluate(() => window.__notReloaded), true);
  assert.equal((await calls(page)).filter((c) => c[0] === 'Preflight').length, before + 3);

  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('Enter');
  assert.ok((await calls(page)).some((c) => c[0] === 'Play'), 'Enter on the Play screen presses Play');

  // Enter on a button is that button's, and a disabled Play control ignores it.
  await emit(page, 'launcher:state', state({ busy: true, phase: { phase: 'download', message: 'Downloading' } }));
  await page.evaluate(() => { window.__hmCalls.length = 0; document.activeElement.blur(); });
  await page.keyboard.press('Enter');
  await page.focus('.tab[data-id="settings"]');
  await page.keyboard.press('Enter');
  assert.deepEqual((await calls(page)).map((c) => c[0]), []);
  assert.equal(await page.title(), 'Hollowmarch — settings');
  await context.close();
});

test('closing while an update downloads asks first; Esc keeps it open', async () => {
  const { page, context } = await open();
  await emit(page, 'launcher:state', state({ busy: true, phase: { phase: 'download', message: 'Downloading' } }));
  assert.ok(await page.evaluate(() => document.body.classList.contains('is-busy')), 'the glows stop while downloading');
  await emit(page, 'launcher:close-requested', { busy: true });
  assert.equal(await page.textContent('.modal-title'), 'Stop the update?');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Keep downloading');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Stop and close');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Keep downloading', 'Tab wraps inside the dialog');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.modal'), null);
  assert.ok(!(await calls(page)).some((c) => c[0] === 'Close'));

  await page.click('.winbtn--close');
  await page.click('.modal .btn--primary');
  assert.equal(await page.$('.modal'), null);
  assert.ok((await calls(page)).some((c) => c[0] === 'Close'));
  await context.close();
});

test('the SKSE blocker is pinned: the tabs cannot leave it; other blockers yield to Settings', async () => {
  const { page, context } = await open();
  const screen = () => page.getAttribute('#main > section', 'data-screen');
  await emit(page, 'launcher:needs-skse', { page: '', archiveName: '', downloadsDir: '' });
  await page.click('.tab[data-id="settings"]');
  assert.equal(await screen(), 'blocker:skse');
  assert.equal(await page.getAttribute('.tab[data-id="home"]', 'aria-current'), 'page');

  await emit(page, 'launcher:state', state({ error: "The launcher couldn't find Skyrim Special Edition on this PC.", kind: 'game-not-found' }));
  assert.equal(await screen(), 'settings', 'the chosen tab shows once the pinned blocker is gone');
  await page.click('.tab[data-id="home"]');
  assert.equal(await screen(), 'blocker:game-not-found');
  assert.equal(await page.getAttribute('.tab[data-id="home"]', 'aria-current'), 'page');
  await emit(page, 'launcher:state', state());
  assert.equal(await screen(), 'home');
  await context.close();
});

test('a provisional realm list is asked again five times, then only by the poll', async () => {
  const provisional = { realms: [{ key: 'main', name: 'Hollowmarch', players: 0, maxPlayers: 0, online: false }], selected: 'main', provisional: true };
  const { page, context } = await open({ answers: { Realms: provisional } }, { clock: 'paused' });
  const realmCalls = async () => (await calls(page)).filter((c) => c[0] === 'Realms').length;
  assert.equal(await realmCalls(), 1);
  assert.equal(await page.textContent('.realm-sub'), 'checking');
  for (let i = 2; i <= 6; i++) {
    await page.clock.runFor(2500);
    assert.equal(await realmCalls(), i);
  }
  await page.clock.runFor(10000);
  assert.equal(await realmCalls(), 6);
  await page.clock.runFor(60000);
  assert.equal(await realmCalls(), 7);
  await context.close();
});

test("the rail's line where no realm row shows: the player-ID mode, no realms, no answer", async () => {
  const none = { realms: [], selected: '' };
  const signedIn = state({ account: { enabled: true, mode: 'accounts', loggedIn: true, email: 'lydia@whiterun.example' } });
  const cases = [
    ['player-ID mode', { Realms: none }, "Accounts aren't enabled yet — you're playing with a player ID on this PC."],
    ['no manifest yet, so no mode known', { Status: state({ client: { version: '' } }), Realms: none }, 'No realms are available right now.'],
    ['accounts, no realm', { Status: signedIn, Realms: none }, 'No realms are available right now.'],
    ['accounts, no answer', { Status: signedIn, Realms: { error: "Can't reach Hollowmarch.", kind: 'offline' } }, 'Could not reach the realm list.'],
  ];
  for (const [name, answers, line] of cases) {
    const { page, context, problems } = await open({ answers });
    await page.waitForFunction((l) => document.querySelector('.rail-empty').textContent === l, line);
    assert.equal(await page.isVisible('.rail-empty'), true, name);
    assert.equal(await page.isVisible('.realms'), false, name);
    if (name === 'player-ID mode') await shot(page, 'rail-player-id-1000x640');
    assert.deepEqual(problems, [], name);
    await context.close();
  }
});

test('a backend that never answers leaves a usable page with a clear error', async () => {
  const { page, context, problems } = await open({ hang: ['Status', 'GetSettings'] }, { clock: true });
  await page.waitForSelector('.titlebar');
  assert.equal(await page.textContent('.btn--play'), 'PLAY', 'the shell paints before any answer');
  await page.clock.runFor(15500);
  assert.equal(await page.getAttribute('#main > section', 'data-screen'), 'blocker:error');
  assert.equal(await page.textContent('#main h1'), 'The launcher could not start');
  assert.match(await page.textContent('#main .blocker-body'), /did not answer/);
  await shot(page, 'start-failed-1000x640');
  await page.click('#main .btn--primary');
  assert.equal((await calls(page)).filter((c) => c[0] === 'Status').length, 2, 'Try again reads the state again');
  await page.click('.winbtn[aria-label="Minimise"]');
  assert.ok((await calls(page)).some((c) => c[0] === 'runtime:minimise'));
  assert.deepEqual(problems, []);
  await context.close();
});

test('a failed start-up read shows the generic error screen', async () => {
  const { page, context } = await open();
  // A faulted state never rejects the read; a transport failure does.
  await page.evaluate(() => { window.HM.bridge.adapter = { call: () => Promise.reject(new Error('socket closed')) }; return window.HM.app.refresh(); });
  assert.equal(await page.textContent('#main h1'), 'The launcher could not start');
  assert.equal(await page.textContent('#main .blocker-body'), 'socket closed');
  await context.close();
});

test('routing: the route for a store state, first rule that applies', async () => {
  const { page, context } = await open();
  const rows = [
    [{ blocker: { kind: 'skse' }, accounts: { enabled: true }, account: { loggedIn: false }, screen: 'settings' }, 'blocker:skse'],
    [{ accounts: { enabled: true }, account: { loggedIn: false }, screen: 'register' }, 'register'],
    [{ accounts: { enabled: true }, account: { loggedIn: false }, screen: 'settings' }, 'login'],
    [{ blocker: { kind: 'game-not-found' }, screen: 'home' }, 'blocker:game-not-found'],
    [{ blocker: { kind: 'game-not-found' }, screen: '' }, 'blocker:game-not-found'],
    [{ blocker: { kind: 'game-not-found' }, screen: 'settings' }, 'settings'],
    [{ accounts: { enabled: true }, account: { loggedIn: true }, screen: 'settings' }, 'settings'],
    [{ screen: 'register' }, 'home'],
    [{ screen: 'nowhere' }, 'home'],
  ];
  const base = { blocker: null, accounts: { enabled: false }, account: { loggedIn: false }, screen: 'home' };
  const got = await page.evaluate((r) => r.map((st) => window.HM.app.routeOf(st)), rows.map(([st]) => ({ ...base, ...st })));
  assert.deepEqual(got, rows.map(([, want]) => want));

  // Signed out with accounts on: the login section, no rail; signed in: the account block.
  await emit(page, 'launcher:state', state({ account: { enabled: true, loggedIn: false } }));
  assert.equal(await page.getAttribute('#main > section', 'data-screen'), 'login');
  assert.ok(await page.$eval('.rail', (e) => e.hidden));
  await emit(page, 'launcher:state', state({ account: { enabled: true, loggedIn: true, email: 'ria@example.org', displayName: 'Ria' } }));
  assert.equal(await page.getAttribute('#main > section', 'data-screen'), 'home');
  assert.equal(await page.textContent('.account-name'), 'Ria');
  assert.equal(await page.getAttribute('.account-name', 'title'), 'ria@example.org');
  await page.click('.account .link-btn');
  assert.equal(await page.textContent('.modal-title'), 'Log out?');
  await page.click('.modal .btn--primary');
  assert.ok((await calls(page)).some((c) => c[0] === 'Logout'));
  await context.close();
});

test('components: the status chip and the progress bar', async () => {
  const { page, context } = await open();
  const chips = [
    [{ state: 'online', name: 'HM', ping: 0, players: 12, maxPlayers: 0 }, ['chip chip--online', 'ONLINE', '', 'HM', 'Server online', true]],
    [{ state: 'online', name: 'HM', ping: 21, players: 12, maxPlayers: 40 }, ['chip chip--online', 'ONLINE', '12 / 40', 'HM · 21\u00a0ms', 'Server online, 12 of 40 players, 21 milliseconds', true]],
    [{ state: 'offline' }, ['chip chip--offline', 'OFFLINE', '', "can't reach the server", "Server offline, can't reach the server", false]],
    [{ state: 'unknown' }, ['chip chip--unknown', 'STATUS UNKNOWN', '', 'no connection to hollowmarch.net', 'Server status unknown, no connection to hollowmarch.net', true]],
    [{ state: 'sleeping' }, ['chip chip--checking', 'CHECKING…', '', '', 'Checking the server', true]],
  ];
  const gotChips = await page.evaluate((rows) => {
    const chip = window.HM.ui.statusChip(() => {});
    document.body.append(chip);
    return rows.map((s) => {
      chip.update(s);
      const t = (sel) => chip.querySelector(sel).textContent;
      return [chip.className, t('.chip-word'), t('.chip-count'), t('.chip-sub'), chip.getAttribute('aria-label'), chip.querySelector('.chip-retry').hidden];
    });
  }, chips.map(([s]) => s));
  assert.deepEqual(gotChips, chips.map(([, want]) => want));

  // [event, ms into its phase] -> [percentage, indeterminate, error, detail line, complete]
  const bars = [
    [{ phase: 'download', bytesDone: 5e9, bytesTotal: 0 }, 0, ['', true, false, '', false]],
    [{ phase: 'download', bytesDone: 2097152, bytesTotal: 104857600, etaSeconds: 90, bytesPerSec: 1048576 }, 1000, ['2%', false, false, '2.0 / 100.0 MB · 1.0 MB/s', false]],
    [{ phase: 'download', bytesDone: 2097152, bytesTotal: 104857600, etaSeconds: 90, bytesPerSec: 1048576 }, 3000, ['2%', false, false, '2.0 / 100.0 MB · 1.0 MB/s · ~1m 30s left', false]],
    [{ phase: 'error', message: 'Failed', terminal: true, bytesDone: 1, bytesTotal: 4 }, 0, ['25%', false, true, '0.0 / 0.0 MB', false]],
    [{ phase: 'done', message: 'Ready', terminal: true }, 0, ['100%', false, false, '', true]],
  ];
  const gotBars = await page.evaluate((rows) => {
    const bar = window.HM.ui.progressBar({});
    document.body.append(bar);
    const realNow = Date.now;
    const out = [];
    for (const [ev, after] of rows) {
      bar.reset();
      const t0 = realNow();
      Date.now = () => t0;
      bar.update({ ...ev, phase: ev.phase });
      Date.now = () => t0 + after;
      bar.update(ev);
      out.push([bar.querySelector('.progress-pct').textContent, bar.classList.contains('is-indeterminate'),
        bar.classList.contains('is-error'), bar.querySelector('.progress-detail').textContent, bar.classList.contains('is-complete')]);
    }
    Date.now = realNow;
    bar.update(null);
    out.push(bar.hidden);
    return out;
  }, bars.map(([ev, after]) => [ev, after]));
  assert.deepEqual(gotBars, [...bars.map(([, , want]) => want), true]);

  // News: at most six items; loading, error and empty states.
  const news = await page.evaluate(() => {
    const items = Array.from({ length: 9 }, (_, i) => ({ id: 'n' + i, title: 'Item ' + i, at: Date.now() }));
    const count = (r) => window.HM.ui.newsList(r, () => {}, () => {}).querySelectorAll('.news-item').length;
    const text = (r) => window.HM.ui.newsList(r, () => {}, () => {}).textContent;
    return [count({ state: 'ok', items }), text({ state: 'error' }), text({ state: 'ok', items: [] }), !!window.HM.ui.newsList(null).querySelector('.spinner')];
  });
  assert.deepEqual(news, [6, "Couldn't load news.Retry", 'Nothing new right now.', true]);
  await context.close();
});

test('shared calls: realm choice, stale character answers, player id, sign-in, notices', async () => {
  const { page, context } = await open({ answers: { Characters: { characters: [{ profileId: 3, name: 'Ria' }], maxSlots: 2, realm: 'na' } } });
  // Choosing a realm blanks the characters first, then asks again and says so.
  await page.click('.realm:nth-child(2)');
  await page.waitForFunction(() => document.getElementById('live').textContent === 'Realm changed to na');
  const afterSelect = await calls(page);
  assert.deepEqual(afterSelect.find((c) => c[0] === 'SelectRealm'), ['SelectRealm', 'na']);
  assert.ok(afterSelect.some((c) => c[0] === 'Characters'));
  assert.equal((await storeOf(page)).characters.realm, 'na');
  assert.equal(await page.getAttribute('.realm:nth-child(2)', 'aria-current'), 'true');

  // A character answer for another realm than the selected one is dropped; an untagged one is taken.
  const answersFor = await page.evaluate(async () => {
    const { store, app } = window.HM;
    const out = [];
    for (const realm of ['eu', '']) {
      window.HM.bridge.adapter = { call: () => Promise.resolve({ items: [{ profileId: 9 }], slots: 1, selectedId: 9, manage: false, realm, state: 'ok' }) };
      store.patch({ characters: { state: 'loading', items: [] } });
      await app.refreshCharacters();
      out.push([store.get().characters.state, store.get().characters.items.length]);
    }
    return out;
  });
  assert.deepEqual(answersFor, [['loading', 0], ['ok', 1]]);
  await page.reload();
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'News'));

  // The player-id switch takes 4 to 12 digits.
  await page.evaluate(() => window.HM.app.changeProfileId());
  assert.equal(await page.textContent('.pid-box'), '4\u2009821\u2009907');
  for (const [typed, enabled] of [['123', false], ['1234', true], ['12a4', false], ['123456789012', true], [' 98765 ', true]]) {
    await page.fill('.modal input', typed);
    assert.equal(await page.$eval('.modal .btn--danger', (b) => !b.disabled), enabled, typed);
  }
  await page.click('.modal .btn--danger');
  assert.ok((await calls(page)).some((c) => c[0] === 'SelectCharacter' && c[1] === 98765));

  // A registration signs in with a welcome; dismissing a notice sends its id.
  const signedIn = await page.evaluate(() => {
    window.HM.app.onSignedIn({ email: 'new@example.org', displayName: 'Newt', accountId: 12 }, true);
    const st = window.HM.store.get(); // before the state read it starts answers
    return [st.account.loggedIn, st.account.displayName, st.screen, st.notices.map((n) => n.id).join()];
  });
  assert.deepEqual(signedIn, [true, 'Newt', 'home', 'welcome']);
  await page.evaluate(() => window.HM.store.patch({ notices: [{ id: 'welcome', tone: 'success', text: "You're in.", dismissible: true }] }));
  await page.click('.strip--success button[aria-label="Dismiss"]');
  assert.equal(await page.$('.strip--success'), null);
  assert.ok(!(await calls(page)).some((c) => c[0] === 'SetSettings'), 'dismissing "welcome" makes no backend call');
  await context.close();
});

// ---- look, accessibility and keyboard reach ----

const MODES = [
  ['normal', null],
  ['contrast', { contrast: 'more' }],
  ['reduced', { reducedMotion: 'reduce' }],
];
const SIZES = [[1000, 640], [900, 580]];

async function busyShell(page) {
  await emit(page, 'launcher:state', state({
    busy: true, phase: { phase: 'download', message: 'Downloading client files — Data/Platform/Plugins/skymp5-client.js', bytesDone: 31457280, bytesTotal: 88080384, filesDone: 2, filesTotal: 6, bytesPerSec: 7340032, etaSeconds: 8 },
    client: { offline: false }, configReset: true,
  }));
  await emit(page, 'launcher:error', { error: 'A very long error sentence that names C:\\Program Files (x86)\\Steam\\steamapps\\common\\Skyrim Special Edition\\Data\\Platform\\Plugins\\skymp5-client-settings.txt and keeps going.', detail: 'open C:\\Program Files (x86)\\Steam\\steamapps\\common\\Skyrim Special Edition\\Data\\Platform\\Plugins\\skymp5-client-settings.txt: Access is denied.', kind: 'not-writable' });
}

test('screens and the rail ask only the actions they are handed, never HM.app', async () => {
  const { page, context, problems } = await open();
  const got = await page.evaluate(() => {
    const HM = window.HM;
    const asked = [];
    const actions = new Proxy({}, { get: (_, name) => (...args) => { asked.push([name, ...args]); return Promise.resolve(); } });
    const app = HM.app;
    const reached = [];
    HM.app = new Proxy(app, { get: (t, name) => { reached.push(name); return t[name]; } });
    const st = JSON.parse(JSON.stringify(HM.store.get()));
    Object.assign(st, {
      news: { state: 'error', items: [] }, firstRun: { playerId: true, install: false }, profileId: 4821907,
      game: { ...st.game, found: true, version: '1.5.97.0', supported: false, supportedVersions: ['1.6.1170.0'] },
    });
    const press = (el, text) => {
      const b = Array.from(el.querySelectorAll('button')).find((x) => x.textContent.trim() === text);
      if (!b) return 'no button ' + text;
      asked.length = 0;
      b.click();
      return asked.map((a) => a.join(' ')).join(', ');
    };
    const made = (el) => { if (el.update) el.update(st); return el; };
    const rows = [
      [made(HM.screens.home(st, actions)), 'Got it'],
      [made(HM.screens.home(st, actions)), 'Retry'],
      [made(HM.screens.home(st, actions)), 'Use a different id…'],
      [made(HM.screens.settings(st, actions)), 'What does this mean?'],
      [made(HM.screens.blocker('unsupported-version', { kind: 'unsupported-version', have: '1.5.97.0', supported: ['1.6.1170.0'] }, st, actions)), 'Back'],
      [made(HM.screens.blocker('file-locked', { kind: 'file-locked' }, st, actions)), 'Try again'],
      [made(HM.screens.login(st, actions)), 'Create account'],
      [made(HM.rail(actions)), 'Retry'],
    ].map(([el, text]) => press(el, text));
    HM.app = app;
    return { rows, reached };
  });
  assert.deepEqual(got.rows, [
    'dismiss playerId', 'refreshNews', 'changeProfileId', 'showUnsupported, go home', 'closeBlocker', 'runAction Retry',
    'go register', 'refreshStatus true',
  ]);
  assert.deepEqual(got.reached, []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('every size and mode: screenshots, nothing off the window, no serious axe violation', async () => {
  const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  for (const [mode, media] of MODES) {
    const { page, context, problems } = await open({}, { media });
    await page.evaluate(() => document.fonts.ready);
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h });
      await emit(page, 'launcher:state', state());
      await shot(page, `shell-${w}x${h}-${mode}`);
      assert.deepEqual(await seriousAxeViolations(page, axe), [], `${mode} ${w}x${h} idle`);
      await busyShell(page);
      await page.waitForTimeout(250);
      await shot(page, `shell-busy-${w}x${h}-${mode}`);
      assert.deepEqual(await seriousAxeViolations(page, axe), [], `${mode} ${w}x${h} busy`);
      const overflow = await page.evaluate(() => {
        const out = [];
        for (const el of document.querySelectorAll('.titlebar *, .rail *, #main *')) {
          const r = el.getBoundingClientRect();
          if (r.width && (r.right > window.innerWidth + 0.5 || r.left < -0.5)) out.push(el.className || el.tagName);
        }
        return out;
      });
      assert.deepEqual(overflow, [], `${mode} ${w}x${h}: nothing runs off the window`);
      await emit(page, 'launcher:close-requested', { busy: true });
      await page.waitForTimeout(200);
      await shot(page, `shell-dialog-${w}x${h}-${mode}`);
      assert.deepEqual(await seriousAxeViolations(page, axe), [], `${mode} ${w}x${h} dialog`);
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('the player\'s contrast and motion preferences change the tokens and the motion', async () => {
  const rows = [
    // mode, [--hm-edge, --hm-muted, glows move, indeterminate fill animated, fill transition]
    ['normal', ['#1d3853', '#8fa3b5', 'hm-drift', 'hm-slide', '0.2s']],
    ['contrast', ['#2c4e6d', '#c8d4dd', 'hm-drift', 'hm-slide', '0.2s']],
    ['reduced', ['#1d3853', '#8fa3b5', 'none', 'none', '0.2s']],
  ];
  for (const [mode, want] of rows) {
    const media = MODES.find(([m]) => m === mode)[1];
    const { page, context } = await open({}, { media });
    await emit(page, 'launcher:progress', { phase: 'manifest', message: 'Reading the manifest', indeterminate: true });
    const got = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const fill = getComputedStyle(document.querySelector('.progress-fill'));
      return [root.getPropertyValue('--hm-edge').trim(), root.getPropertyValue('--hm-muted').trim(),
        getComputedStyle(document.querySelector('.aurora'), '::before').animationName, fill.animationName];
    });
    if (mode === 'reduced') {
      const [fill, track] = await page.evaluate(() => ['.progress-fill', '.progress-track'].map((q) => document.querySelector(q).getBoundingClientRect().width));
      assert.ok(Math.abs(fill - track * 0.3) < 1, 'a still segment of 30 %');
    }
    // A determinate fill follows its value over 200 ms in every mode: it is data.
    await emit(page, 'launcher:progress', { phase: 'download', message: 'Downloading', bytesDone: 1, bytesTotal: 4 });
    got.push(await page.evaluate(() => getComputedStyle(document.querySelector('.progress-fill')).transitionDuration));
    assert.deepEqual(got, want, mode);
    await context.close();
  }
});

test('the images at the sizes they are shown', async () => {
  const { page, context } = await open();
  const sizes = await page.evaluate(() => [...document.querySelectorAll('.tb-mark, .rail-mark')].map((i) => [i.className, i.naturalWidth > 0, i.getBoundingClientRect().width]));
  assert.deepEqual(sizes, [['tb-mark', true, 18], ['rail-mark', true, 40]]);
  await shot(await page.$('.tb-mark'), 'mark-titlebar-18');
  await shot(await page.$('.rail-mark'), 'mark-rail-40');
  // The hero and blocker images of the screens to come, on the window ground.
  await page.evaluate(() => {
    const { h } = window.HM;
    const box = h('div', { id: 'gallery', style: { position: 'fixed', inset: '0', zIndex: '50', background: '#0a1628', display: 'flex', gap: '24px', alignItems: 'center', padding: '24px' } },
      h('img', { src: 'img/lockup.png', style: { width: '172px', height: '172px' } }),
      h('img', { src: 'img/lockup.png', style: { width: '112px', height: '112px' } }),
      h('img', { src: 'img/mark-128.png', style: { width: '112px', height: '112px' } }),
      h('img', { class: 'mark-faint', src: 'img/mark-64.png' }));
    document.body.append(box);
  });
  await page.waitForFunction(() => [...document.querySelectorAll('#gallery img')].every((i) => i.complete && i.naturalWidth > 0));
  await shot(await page.$('#gallery'), 'images-shown-sizes');
  await context.close();
});

test('every control is reachable by Tab and shows the focus ring', async () => {
  const { page, context } = await open();
  await emit(page, 'launcher:error', { error: 'Something failed.', detail: 'inner', kind: 'internal' });
  const controls = await page.$$eval('button, a[href], input, summary, [tabindex]', (els) => els
    .filter((e) => e.offsetParent !== null && !e.disabled && e.tabIndex >= 0 && !e.closest('details:not([open]) > :not(summary)'))
    .map((e) => e.outerHTML.slice(0, 80)));
  const reached = [];
  const rings = [];
  for (let i = 0; i < controls.length + 2; i++) {
    await page.keyboard.press('Tab');
    const info = await page.evaluate(() => {
      const e = document.activeElement;
      const cs = getComputedStyle(e);
      if (e === document.body) return { html: 'body', outline: '' };
      return { html: e.outerHTML.slice(0, 80), outline: cs.outlineStyle + ' ' + cs.outlineWidth + ' ' + cs.outlineColor };
    });
    if (!reached.includes(info.html)) {
      reached.push(info.html);
      rings.push(info.outline);
    }
  }
  for (const c of controls) assert.ok(reached.includes(c), 'not reachable: ' + c);
  for (const [i, ring] of rings.entries()) if (reached[i] !== 'body') assert.equal(ring, 'solid 2px rgb(79, 216, 255)', reached[i]);
  // A mouse click shows no ring.
  await page.click('.tab[data-id="settings"]');
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  await shot(page, 'focus-ring-tab');
  await context.close();
});

test('the page keeps its strict content security policy', () => {
  const html = fs.readFileSync(path.join(root, 'frontend', 'dist', 'index.html'), 'utf8');
  const csp = /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(html)[1];
  assert.equal(csp, "default-src 'self'; img-src 'self' data:; media-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'none'; font-src 'self'; form-action 'none'; base-uri 'none'");
  assert.doesNotMatch(html, /<script>|<style|style="|\son[a-z]+="/i, 'no inline script, style or handler');
  for (const f of fs.readdirSync(path.join(root, 'frontend', 'dist', 'js'))) {
    const src = fs.readFileSync(path.join(root, 'frontend', 'dist', 'js', f), 'utf8');
    assert.doesNotMatch(src, /\beval\(|new Function\(|innerHTML|insertAdjacentHTML|setAttribute\('style'/, f);
  }
});
