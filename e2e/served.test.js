// Opens the page served by `hollowmarch --serve` in Chromium and sees the
// state arrive through the bridge. HM_LAUNCHER names the executable.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { spawn } = require('node:child_process');
const { chromium } = require('playwright-core');

const launcher = process.env.HM_LAUNCHER ||
  path.join(__dirname, '..', 'build', 'linux', 'src', 'cmd', 'gui', 'hollowmarch');

async function startServe(dataDir) {
  const proc = spawn(launcher, ['--serve'], {
    env: { ...process.env, LOCALAPPDATA: dataDir, XDG_CONFIG_HOME: dataDir },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('exit', (code) => reject(new Error('launcher exited with ' + code)));
  });
  const m = /^HOLLOWMARCH_SERVE_URL=(http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{32})$/.exec(line);
  assert.ok(m, 'URL line: ' + line);
  return { proc, url: m[1] };
}

test('the served page shows the state read through the bridge', async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), 'hm-e2e-'));
  const { proc, url } = await startServe(data);
  const browser = await chromium.launch({
    executablePath: '/usr/lib/chromium/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    // Playwright gives every launch a fresh, temporary user-data-dir.
  });
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    page.on('response', (r) => {
      const u = new URL(r.url());
      if (r.status() >= 400 && u.pathname !== '/favicon.ico' && r.status() !== 403) problems.push(r.status() + ' ' + u.pathname);
    });
    await page.goto(url);
    await page.waitForSelector('#state-view');
    assert.equal(await page.title(), 'Hollowmarch');
    assert.equal(await page.textContent('#phase'), 'Phase: idle');
    assert.equal(await page.textContent('#server'), 'Server: checking');
    assert.match(await page.textContent('#manifest'), /\/client\/manifest\.json$/);
    const state = JSON.parse(await page.textContent('.raw'));
    assert.equal(state.launcher.version, '1.5.0');
    assert.equal(state.news, null);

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
    assert.deepEqual(problems, []);

    // Close through the page's own button ends the launcher.
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    await page.click('.winbtn.close');
    assert.equal(await exited, 0);
  } finally {
    await browser.close();
    proc.kill();
    fs.rmSync(data, { recursive: true, force: true });
  }
});
