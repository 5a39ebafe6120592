// Opens the page served by `hollowmarch --serve` in Chromium against the real
// backend: the state arrives through the bridge and the shell renders it.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDemo, startServe, launchBrowser, openPage, shot, shotsEveryWay } = require('./support/launcher');

test('the served page renders the shell from the state read through the bridge', async () => {
  const demo = await startDemo();
  const { proc, url, stop } = await startServe({ manifestUrl: demo.url, game: true });
  const browser = await launchBrowser();
  try {
    const { page, problems } = await openPage(browser, url);
    await page.waitForFunction(() => window.HM.store.get().version !== '0.0.0');
    assert.equal(await page.title(), 'Hollowmarch — home');
    assert.equal(await page.textContent('.tb-version'), 'v1.5.0');
    const st = await page.evaluate(() => JSON.parse(JSON.stringify(window.HM.store.get())));
    assert.match(st.manifestUrl, /\/client\/manifest\.json$/);
    assert.equal(st.news.state === 'ok' || st.news.state === 'error', true);
    assert.ok(['checking', 'install', 'update', 'ready', 'blocked', 'offline'].includes(st.play.state), st.play.state);
    // Operations this build does not bind yet degrade their own element only.
    await page.waitForFunction(() => document.querySelector('.chip-word').textContent !== 'CHECKING…');
    assert.ok(await page.isVisible('.btn--play'));
    await shot(page, 'served-real-backend');

    // The element builder against a real DOM.
    const attrs = await page.evaluate(() => [
      window.HM.h('button', { disabled: false }).hasAttribute('disabled'),
      window.HM.h('button', { disabled: true }).getAttribute('disabled'),
      window.HM.h('div', { class: 'a', dataset: { x: '1' } }, ['t', [1, null, false]]).outerHTML,
      window.HM.icon('close', 24).getAttribute('width'),
      window.HM.icon('nope').childNodes.length,
    ]);
    assert.deepEqual(attrs, [false, '', '<div class="a" data-x="1">t1</div>', '24', 0]);

    // A call without the token is refused by the launcher.
    const refused = await page.evaluate(() => fetch('/bridge/Status', { method: 'POST', body: '[]' }).then((r) => r.status));
    assert.equal(refused, 403);
    assert.deepEqual(problems.filter((p) => !p.includes('403') || !p.includes('/bridge/Status')), [], 'only the refused call failed');

    // Minimise reaches the launcher; Close through the page's own button ends it.
    const minimised = page.waitForResponse((r) => r.url().endsWith('/runtime/minimise'));
    await page.click('.winbtn[aria-label="Minimise"]');
    assert.equal((await minimised).status(), 200);
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    await page.click('.winbtn--close');
    assert.equal(await exited, 0);
  } finally {
    await browser.close();
    await stop();
    demo.stop();
  }
});

// In the browser the launcher has no window to open a folder on: "Open logs
// folder" brings the log's last lines into the page, and Copy copies them.
test('in the browser, "Open logs folder" shows the log in the page, with Copy', async () => {
  const { url, stop, data } = await startServe();
  const browser = await launchBrowser();
  try {
    const { page, context, problems } = await openPage(browser, url);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(url).origin });
    await page.waitForFunction(() => window.HM.store.get().version !== '0.0.0');
    await page.click('.tab[data-id="settings"]');
    const open = page.getByRole('button', { name: 'Open logs folder' });
    await open.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name: 'Launcher log' });
    await dialog.waitFor();
    const shown = await dialog.locator('.log-view').textContent();
    const onDisk = fs.readFileSync(path.join(data, 'Hollowmarch', 'launcher.log'), 'utf8');
    assert.match(shown, /^Hollowmarch Launcher 1\.5\.0 /);
    assert.ok(onDisk.startsWith(shown.split('\n').slice(0, 3).join('\n')), shown);
    assert.match(await dialog.textContent(), /launcher\.log/);
    // Copy has the focus: the keyboard alone copies.
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'Copied' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), shown);
    await shotsEveryWay(page, 'log-in-browser');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Open logs folder');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await stop();
  }
});
