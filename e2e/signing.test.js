// Signed releases against the real launcher: the demo server signs its
// release with the demo's key, a static host of the test's own serves that
// release changed by one byte, and the launcher's own check refuses it.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { buildDir, root, shot, seriousAxeViolations } = require('./support/launcher');
const { skseArchive, useDemo } = require('./support/backend');

const demoKey = path.join(root, 'tools', 'demo', 'demo-release-key.pem');
const cli = path.join(buildDir, 'src', 'cmd', 'cli', 'hollowmarch-cli');
const publicKey = execFileSync(cli, ['publish', 'pubkey', demoKey], { encoding: 'utf8' }).trim();
const { launcher, shared } = useDemo(['--skse', skseArchive, '--sign', demoKey]);
const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// The config.json startServe wrote, with the release key added.
const trusting = (key = publicKey) => (data) => {
  const file = path.join(data, 'Hollowmarch', 'config.json');
  const cfg = JSON.parse(fs.readFileSync(file, 'utf8'));
  cfg.settings.manifestKey = key;
  fs.writeFileSync(file, JSON.stringify(cfg));
};

// A static host serving `files` (path -> Buffer), which the test may change.
async function host(t, files) {
  const srv = http.createServer((req, res) => {
    const body = files[req.url];
    res.writeHead(body ? 200 : 404);
    res.end(body || '');
  });
  await new Promise((resolve) => srv.listen(0, '127.0.0.1', resolve));
  t.after(() => srv.close());
  return `http://127.0.0.1:${srv.address().port}/client/manifest.json`;
}

async function openAdvanced(page) {
  await page.click('.tab[data-id="settings"]');
  await page.waitForSelector('section[data-screen="settings"]');
  await page.click('#main .details-sum:has-text("Advanced")');
}

test('a release changed by one byte on the host is refused by its real check; the right one then plays', async (t) => {
  const manifest = Buffer.from(await (await fetch(shared.demo.url)).arrayBuffer());
  const sig = Buffer.from(await (await fetch(shared.demo.url + '.sig')).arrayBuffer());
  const changed = Buffer.from(manifest.toString('utf8').replace('0.1.0-demo', '0.1.1-demo'));
  assert.equal(changed.length, manifest.length);
  const files = { '/client/manifest.json': changed, '/client/manifest.json.sig': sig };
  const url = await host(t, files);
  const l = await launcher(t, { manifestUrl: url, prepare: trusting() });
  const { page } = l;

  await page.waitForSelector('section[data-screen="blocker:release-refused"]', { timeout: 30000 });
  assert.equal(await page.textContent('#main .col-blocker h1'), 'This release was refused');
  const body = await page.textContent('#main .col-blocker');
  assert.match(body, /This server's release isn't signed with its operator's key, so the launcher refused it/);
  await page.click('#main .col-blocker summary');
  assert.match(await page.textContent('#main .col-blocker details'), /manifest signature does not match the release key/);
  await shot(page, 'real-blocker-release-refused');
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  // Nothing of the refused release reached the game folder or the cache
  // (the game check's own probe leaves an empty Data folder).
  const filesIn = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    (e.isDirectory() ? filesIn(path.join(dir, e.name)) : [e.name]));
  assert.deepEqual(filesIn(l.game), ['SkyrimSE.exe']);
  const cfg = JSON.parse(fs.readFileSync(path.join(l.data, 'Hollowmarch', 'config.json'), 'utf8'));
  assert.equal(cfg.lastManifest, '');

  // The host serves the signed release again: "Try again" by keyboard finds it.
  files['/client/manifest.json'] = manifest;
  await page.focus('#main .blocker-actions .btn--primary');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Try again');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.play-side .btn:not([disabled])', { timeout: 30000 });
  assert.equal(await page.$('section[data-screen="blocker:release-refused"]'), null);

  await openAdvanced(page);
  await page.waitForSelector('#main .game-status:has-text("Releases are checked against the server operator\'s signing key.")');
  assert.equal(await page.inputValue('#main .field:has-text("Release key") input'), publicKey);
  await page.locator('#main .field:has-text("Release key")').scrollIntoViewIfNeeded();
  await shot(page, 'real-settings-signed');
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
});

test('a key that is not one is refused under its field; without a key Settings says releases are not signed', async (t) => {
  const { page } = await launcher(t);
  await openAdvanced(page);
  await page.waitForSelector('#main p:has-text("Releases are not signed for this server.")');
  const field = page.locator('#main .field:has-text("Release key")');
  await field.locator('input').fill('ecdsa-p256:not-a-key');
  await field.locator('button:has-text("Apply")').click();
  await page.waitForSelector('#main .field:has-text("Release key") .field-err:has-text("is not a P-256 public key")');
  await page.locator('#main .field:has-text("Release key") .field-err').scrollIntoViewIfNeeded();
  await shot(page, 'real-settings-unsigned');
  assert.deepEqual(await seriousAxeViolations(page, axe), []);

  // The demo's key, applied by hand: the next check is a signed one.
  await field.locator('input').fill(publicKey);
  await field.locator('button:has-text("Apply")').click();
  await page.waitForSelector('#main .game-status:has-text("Releases are checked against the server operator\'s signing key.")');
});
