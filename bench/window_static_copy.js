// Writes a static copy of the launcher's page as it first shows its state:
// node window_static_copy.js SERVE_URL DIST_DIR OUT_DIR. Opens the served
// page in Chromium, waits for the answer to GetState and two frames, then
// saves the document without its scripts (and without the policy that would
// refuse the style attributes the scripts set) as OUT_DIR/static.html, beside
// links to the page's style sheet, fonts and images.
'use strict';
const fs = require('fs');
const path = require('path');
const { chromium } = require(path.join(__dirname, '..', 'e2e', 'node_modules', 'playwright-core'));

async function main() {
  const [url, dist, out] = process.argv.slice(2);
  const browser = await chromium.launch({
    executablePath: '/usr/lib/chromium/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1000, height: 640 } });
    const page = await context.newPage();
    // The page reads the state as Status, the name GetState also answers to.
    const answered = page.waitForResponse((r) => /\/bridge\/(Status|GetState)$/.test(r.url()));
    await page.goto(url);
    await answered;
    const html = await page.evaluate(async () => {
      for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
      for (const s of document.querySelectorAll('script, meta[http-equiv]')) s.remove();
      // What the scripts set as properties, kept as attributes.
      for (const i of document.querySelectorAll('input')) {
        if (i.checked) i.setAttribute('checked', '');
        if (i.value) i.setAttribute('value', i.value);
      }
      return '<!doctype html>\n' + document.documentElement.outerHTML;
    });
    fs.mkdirSync(out, { recursive: true });
    fs.writeFileSync(path.join(out, 'static.html'), html);
    for (const name of ['app.css', 'fonts', 'img']) {
      const link = path.join(out, name);
      fs.rmSync(link, { force: true, recursive: true });
      fs.symlinkSync(path.join(dist, name), link);
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
