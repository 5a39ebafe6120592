// The sign-in and registration screens in Chromium against the scripted
// bridge: texts, every refusal's treatment, the captcha with its proof-of-work
// strip, the rate-limit wait, keyboard-only sign-in, axe-core, screenshots.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { useLauncher, emit, calls, clearCalls, tabStops, shot, seriousAxeViolations } = require('./support/launcher');
const { state } = require('./support/states');

const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const open = useLauncher();

const EMAIL = 'lydia@whiterun.example';
const accounts = { enabled: true, mode: 'password', registerOpen: true };
const signedOut = state({ account: { ...accounts, loggedIn: false } });
const remembered = state({ account: { ...accounts, loggedIn: false, email: EMAIL } });
const signedIn = state({ account: { ...accounts, loggedIn: true, email: EMAIL, displayName: 'Lydia', accountId: 12 }, client: { upToDate: true, updateBytes: 0, updateFiles: 0 } });
const welcomed = { account: { enabled: true, loggedIn: true, email: EMAIL, displayName: 'Lydia', accountId: 12 } };
const fault = (error, kind, detail) => ({ error, kind, ...(detail ? { detail } : {}) });

// A captcha picture as the backend sends it: a data URL.
const picture = 'data:image/svg+xml;base64,' + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="260" height="90"><rect width="260" height="90" fill="#d8d2c4"/>' +
  '<path d="M0 60 Q65 20 130 55 T260 40" stroke="#7a6f5c" stroke-width="3" fill="none"/>' +
  '<text x="28" y="60" font-family="serif" font-size="40" letter-spacing="10" fill="#2b2620">481526</text></svg>').toString('base64');
const challenge = { challenge: { id: 'c-77', kind: 'image', imagePng: picture } };

const screen = (page) => page.getAttribute('#main > section', 'data-screen');
const focused = (page) => page.evaluate(() => document.activeElement.name || document.activeElement.textContent);
const names = async (page) => (await calls(page)).map((c) => c[0]).filter((n) => n !== 'ServerStatus');
const setAnswers = (page, over) => page.evaluate((o) => Object.assign(window.__hmScript.answers, o), over);
const setDelay = (page, over) => page.evaluate((o) => { window.__hmScript.delay = o; }, over);
const errorSlot = '#main .slot-error';

// Opens the page on a clock the test moves, past the form's minimum dwell.
async function openForm(over, opts = {}) {
  const o = await open(over, { clock: true, ...opts });
  await o.page.clock.fastForward(1600);
  return o;
}

// Stops the page's clock a moment ahead of its present time: timers then run
// only when the test moves the clock. Anything that waits on the page's own
// timers (axe-core) needs the clock resumed.
async function pause(page) {
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

async function fillAndSubmit(page, email, password) {
  await page.fill('input[name="email"]', email);
  await page.fill('input[name="password"]', password);
  await page.click('#main button[type="submit"]');
}

// Elements of the screen that reach past the window's right edge.
const overflowing = (page) => page.evaluate(() => Array.from(document.querySelectorAll('#main *')).filter((e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.right > window.innerWidth + 0.5 && !e.closest('.bot-trap');
}).map((e) => e.className));

test('the sign-in screen: texts, the remembered address, the footer, the trap field', async () => {
  const { page, context, problems } = await open({ answers: { Status: remembered } });
  assert.equal(await screen(page), 'login');
  assert.equal(await page.title(), 'Hollowmarch — login');
  assert.equal(await page.isVisible('.rail'), false, 'no rail on the sign-in screen');
  assert.equal(await page.getAttribute('.hero-lockup', 'alt'), 'Hollowmarch');
  assert.equal(await page.textContent('.auth-tagline'), 'Skyrim Special Edition, together.');
  assert.deepEqual(await page.$$eval('#main .field-label', (l) => l.map((e) => e.textContent)), ['Email', 'Password']);
  assert.deepEqual(await page.$eval('input[name="email"]', (i) => [i.type, i.autocomplete, i.value, !!i.placeholder]), ['email', 'username', EMAIL, true]);
  assert.equal(await page.getAttribute('input[name="password"]', 'autocomplete'), 'current-password');
  assert.equal(await focused(page), 'password', 'a remembered address sends the focus to the password');
  assert.ok(await page.$('button[aria-label="Clear Email"]'));
  assert.ok(await page.$('button[aria-label="Show password"]'));
  assert.equal(await page.isChecked('label.check:has-text("Remember me") input'), true);
  assert.equal(await page.textContent('#main button[type="submit"]'), 'LOG IN');
  assert.equal(await page.textContent('.auth-foot'), 'No account yet? Create account');
  assert.deepEqual(await page.$eval('input[name="website"]', (i) => {
    const r = i.getBoundingClientRect();
    return [i.tabIndex, i.autocomplete, i.closest('[aria-hidden="true"]') !== null, getComputedStyle(i.parentElement).opacity, r.right < 0];
  }), [-1, 'off', true, '0', true]);
  assert.deepEqual(await page.$$eval('#main .form-slot', (s) => s.map((e) => [e.className, e.hidden])),
    [['form-slot slot-captcha', true], ['form-slot slot-error', true]], 'both slots closed');

  // Tab goes from field to field; the clear and reveal buttons are the
  // mouse's, never between the address and the password.
  const stops = await tabStops(page);
  const form = stops.slice(stops.indexOf('Email'));
  assert.deepEqual(form, ['Email', 'Password', 'Remember me', 'Forgot password?', 'LOG IN', 'Create account']);
  for (const label of ['Clear Email', 'Show password']) assert.ok(await page.isVisible(`button[aria-label="${label}"]`), label);
  assert.ok(!stops.includes('website'), 'Tab never reaches the trap field');

  await page.click('button:has-text("Forgot password?")');
  assert.deepEqual((await calls(page)).filter((c) => c[0] === 'runtime:openURL'), [['runtime:openURL', 'https://hollowmarch.net/#account']]);
  await page.click('button[aria-label="Clear Email"]');
  assert.equal(await page.inputValue('input[name="email"]'), '');
  assert.equal(await focused(page), 'email');
  await page.fill('input[name="email"]', 'other@whiterun.example');
  await emit(page, 'launcher:state', state({ account: { ...accounts, loggedIn: false, email: EMAIL, registerOpen: false } }));
  assert.equal(await page.inputValue('input[name="email"]'), 'other@whiterun.example', 'a typed address is never replaced');
  assert.equal(await page.textContent('.auth-foot'), 'Registration is closed right now.');

  assert.deepEqual(problems, []);

  // A lockup that does not load gives way to the mark and the word.
  await page.evaluate(() => { document.querySelector('.hero-lockup').src = 'img/no-such-lockup.png'; });
  await page.waitForSelector('.auth-fallback', { state: 'visible' });
  assert.equal(await page.isVisible('.hero-lockup'), false);
  assert.equal(await page.getAttribute('.auth-fallback img', 'src'), 'img/mark-128.png');
  assert.equal(await page.textContent('.auth-fallback .t-hero'), 'Hollowmarch');
  await context.close();
});

test('sign-in and registration at every size and in higher contrast: nothing off the window, axe clean, screenshots', async () => {
  const views = [
    ['login', 1000, 640, null, 'normal'], ['login', 900, 580, null, 'normal'], ['login', 1000, 640, { contrast: 'more' }, 'contrast'],
    ['login', 900, 580, { contrast: 'more' }, 'contrast'], ['register', 1000, 640, null, 'normal'], ['register', 900, 580, null, 'normal'],
    ['login', 1000, 640, { forcedColors: 'active' }, 'forced'], ['register', 900, 580, { forcedColors: 'active' }, 'forced'],
  ];
  for (const [route, w, hgt, media, tag] of views) {
    const { page, context, problems } = await open({ answers: { Status: remembered } }, { width: w, height: hgt, media });
    if (route === 'register') await page.click('button:has-text("Create account")');
    assert.equal(await screen(page), route);
    assert.deepEqual(await overflowing(page), [], `${route} ${w}x${hgt} ${tag}`);
    const col = await page.$eval('.col-auth', (c) => c.getBoundingClientRect().width);
    assert.ok(col <= 420 && col >= Math.min(420, w - 56) - 0.5, `${route} column ${col} px`);
    // Under forced colours the system picks every colour: axe's contrast
    // figures do not apply there.
    if (tag !== 'forced') assert.deepEqual(await seriousAxeViolations(page, axe), [], `${route} ${w}x${hgt} ${tag}`);
    // The keyboard's focus ring on the submit button, for the screenshot.
    await page.focus('#main button[type="submit"]');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
    await shot(page, `${route}-${w}x${hgt}-${tag}`);
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test('a wrong password: the sentence on the form, the password emptied and focused, the address kept; Remember me saves its setting first', async () => {
  const { page, context, problems } = await openForm({ answers: { Status: signedOut, Login: fault("That email and password don't match.", 'bad-credentials') } });
  await clearCalls(page);
  await fillAndSubmit(page, '  ' + EMAIL + ' ', 'hunter2');
  await page.waitForSelector(errorSlot + ' .strip--error');
  assert.equal(await page.textContent(errorSlot), "That email and password don't match.");
  assert.deepEqual((await calls(page)).filter((c) => c[0] !== 'ServerStatus'), [['Login', EMAIL, 'hunter2']]);
  assert.equal(await page.inputValue('input[name="password"]'), '');
  assert.equal(await focused(page), 'password');
  assert.equal(await page.inputValue('input[name="email"]'), EMAIL);
  assert.equal(await page.textContent('#main button[type="submit"]'), 'LOG IN');
  assert.equal(await page.isEnabled('#main button[type="submit"]'), true);
  await shot(page, 'login-wrong-password-1000x640');

  await page.click('label.check:has-text("Remember me")');
  await clearCalls(page);
  await page.fill('input[name="password"]', 'hunter3');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Login'));
  const sent = (await calls(page)).filter((c) => c[0] !== 'ServerStatus');
  assert.deepEqual(sent.map((c) => c[0]), ['SetSettings', 'Login']);
  assert.equal(sent[0][1].rememberEmail, false);
  assert.equal(sent[0][1].channel, 'stable', 'the other settings are sent as they were');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the form checks its fields first; a submission too soon or with the trap field filled sends nothing', async () => {
  const { page, context } = await openForm({ answers: { Status: signedOut, Login: fault("That email and password don't match.", 'bad-credentials') } });
  await clearCalls(page);
  await page.click('#main button[type="submit"]');
  assert.deepEqual(await page.$$eval('#main .field-err', (e) => e.map((x) => x.textContent)), ['Enter your email address', 'Enter your password']);
  assert.equal(await focused(page), 'email');
  await page.fill('input[name="email"]', '   ');
  await page.fill('input[name="password"]', 'x');
  await page.click('#main button[type="submit"]');
  assert.deepEqual(await page.$$eval('#main .field-err', (e) => e.map((x) => x.textContent)), ['Enter your email address', '']);
  assert.deepEqual(await names(page), []);

  // A fresh screen: the dwell time counts from its appearance.
  await pause(page);
  await page.click('button:has-text("Create account")');
  await page.click('button:has-text("Log in")');
  await page.fill('input[name="email"]', EMAIL);
  await page.fill('input[name="password"]', 'hunter2');
  await page.click('#main button[type="submit"]');
  await page.clock.runFor(1000);
  await page.click('#main button[type="submit"]');
  assert.deepEqual(await names(page), [], 'nothing sent 1 s after the screen appeared');
  await page.clock.runFor(500);
  await page.click('#main button[type="submit"]');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Login'));

  await page.waitForSelector(errorSlot + ' .strip--error');
  await page.evaluate(() => { document.querySelector('.slot-error').hidden = true; });
  await clearCalls(page);
  await page.fill('input[name="password"]', 'hunter2');
  await page.evaluate(() => { document.querySelector('input[name="website"]').value = 'http://cheap-septims.example'; });
  await page.click('#main button[type="submit"]');
  await page.clock.runFor(100);
  assert.deepEqual(await names(page), [], 'a filled trap field sends nothing');
  assert.equal(await page.isHidden(errorSlot), true, 'and says nothing');
  assert.equal(await page.$$eval('#main .field-err', (e) => e.map((x) => x.textContent).join('')), '');
  await context.close();
});

test('a captcha: the proof-of-work strip while the backend works, the picture, then the answer goes with the next attempt', async () => {
  const { page, context, problems } = await openForm({
    answers: { Status: signedOut, Login: fault('Solve the captcha to continue.', 'captcha'), Captcha: challenge },
    delay: { Login: 4000 },
  });
  await fillAndSubmit(page, EMAIL, 'hunter2');
  const submit = '#main button[type="submit"]';
  assert.equal(await page.textContent(submit), 'LOGGING IN…');
  assert.deepEqual(await page.$eval(submit, (b) => [b.disabled, b.getAttribute('aria-busy'), !!b.querySelector('.spinner')]), [true, 'true', true]);
  assert.deepEqual(await page.$$eval('#main .auth-form input.input', (i) => i.map((e) => e.readOnly && !e.disabled)), [true, true], 'read-only, never disabled');
  assert.equal(await page.textContent('.pow-text'), "Verifying you're a person…");
  assert.equal(await page.getAttribute('.pow', 'aria-live'), 'polite');
  await page.clock.runFor(2000);
  assert.equal(await page.textContent('.pow-text'), "Verifying you're a person…");
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('.pow-text'), "Verifying you're a person…  this takes a few seconds the first time");
  await shot(page, 'login-verifying-1000x640');

  await page.clock.runFor(1000);
  await page.waitForSelector('.captcha');
  assert.ok((await calls(page)).some((c) => c[0] === 'Captcha' && c[1] === 'login'));
  assert.equal(await page.$('.pow'), null, 'the strip stops with the answer');
  assert.equal(await page.getAttribute('.captcha-frame img', 'alt'), 'Captcha image. Use “Listen to the code” if you cannot read it.');
  assert.equal(await page.getAttribute('.captcha-frame img', 'src'), picture);
  assert.equal(await focused(page), 'captcha');
  assert.deepEqual(await page.$eval('input[name="captcha"]', (i) => [i.inputMode, i.maxLength, i.autocomplete]), ['numeric', 6, 'off']);
  assert.equal(await page.textContent('.captcha .field-label'), 'Enter the 6 digits');
  assert.equal(await page.isDisabled('button:has-text("Listen to the code")'), true, 'no sound with this challenge');
  assert.equal(await page.textContent('#main button[type="submit"]'), 'LOG IN');
  // The box fades in; its colours are measured once it has.
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity).map((a) => a.finished)));
  assert.deepEqual(await seriousAxeViolations(page, axe), []);
  await page.keyboard.type('123456');
  await page.keyboard.press('Shift+Tab');
  await shot(page, 'login-captcha-1000x640');

  await clearCalls(page);
  await page.click('button:has-text("New challenge")');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Captcha'));
  assert.deepEqual(await names(page), ['Captcha']);
  await setAnswers(page, { Captcha: { challenge: { id: 'c-78', kind: 'image', imagePng: picture } } });
  await page.click('button:has-text("New challenge")');
  await page.waitForFunction(() => window.__hmCalls.filter((c) => c[0] === 'Captcha').length === 2);
  await page.fill('input[name="captcha"]', '654321');

  await setAnswers(page, { LoginWithCaptcha: { account: welcomed.account }, Status: signedIn });
  await setDelay(page, { LoginWithCaptcha: 30000 });
  await clearCalls(page);
  await page.press('input[name="captcha"]', 'Enter');
  assert.deepEqual(await page.$$eval('#main .slot-captcha > .stack-12 > *', (e) => e.map((x) => x.className.split(' ')[0])), ['pow', 'captcha'],
    'the strip stands above the box during the next attempt');
  assert.equal(await page.inputValue('input[name="captcha"]'), '654321', 'the typed answer stays');
  assert.deepEqual(await page.$$eval('#main input[name="email"], #main input[name="password"], #main input[name="captcha"]',
    (i) => i.map((e) => [e.name, e.readOnly, e.closest('.field').classList.contains('is-locked')])),
  [['email', true, true], ['password', true, true], ['captcha', true, true]], 'the answer is locked like the others');
  await page.clock.runFor(30000);
  await page.waitForFunction(() => document.querySelector('#main > section').dataset.screen === 'home');
  assert.deepEqual((await calls(page)).find((c) => c[0] === 'LoginWithCaptcha'), ['LoginWithCaptcha', EMAIL, 'hunter2', 'c-78', '654321']);
  assert.equal(await page.isVisible('.rail'), true);
  assert.equal(await page.textContent('.account-name'), 'Lydia');
  assert.deepEqual(problems, []);
  await context.close();
});

test('too many attempts: a countdown from the wait given, or from 1:00, then the form returns', async () => {
  const { page, context } = await openForm({ answers: { Status: signedOut, Login: { error: 'Too many attempts. Wait a minute.', kind: 'rate-limited', retryAfter: 5 } } });
  await pause(page);
  const submit = '#main button[type="submit"]';
  await fillAndSubmit(page, EMAIL, 'hunter2');
  await page.waitForSelector(errorSlot + ' .strip--error');
  assert.equal(await page.textContent(errorSlot), 'Too many attempts. Try again in 0:05.');

  await setAnswers(page, { Login: fault('Too many attempts. Wait a minute.', 'rate-limited') });
  await page.clock.runFor(6000);
  assert.equal(await page.isHidden(errorSlot), true);
  await fillAndSubmit(page, EMAIL, 'hunter2');
  await page.waitForSelector(errorSlot + ' .strip--error');
  assert.equal(await page.textContent(errorSlot), 'Too many attempts. Try again in 1:00.');
  assert.equal(await page.textContent(submit), 'WAITING');
  assert.equal(await page.isDisabled(submit), true);
  await shot(page, 'login-rate-limited-1000x640');
  await page.clock.runFor(1000);
  assert.equal(await page.textContent(errorSlot), 'Too many attempts. Try again in 0:59.');
  await clearCalls(page);
  await page.press('input[name="password"]', 'Enter');
  await page.evaluate(() => document.querySelector('#main form').requestSubmit());
  assert.deepEqual(await names(page), [], 'nothing is sent while waiting');
  await page.clock.runFor(59000);
  assert.equal(await page.textContent(errorSlot), 'Too many attempts. Try again in 0:00.');
  assert.equal(await page.textContent(submit), 'WAITING');
  await page.clock.runFor(1000);
  assert.equal(await page.isHidden(errorSlot), true);
  assert.equal(await page.textContent(submit), 'LOG IN');
  assert.equal(await page.isEnabled(submit), true);
  assert.equal(await page.$eval('input[name="password"]', (i) => i.readOnly), false);
  await context.close();
});

const REFUSALS = [
  {
    name: 'banned', answer: fault('This account is banned. Reason: duping gold.', 'banned', 'POST /api/v1/auth/login: 403 account_banned'),
    tone: 'warning', text: /^This account is bannedReason: duping gold\.Details/, detail: 'POST /api/v1/auth/login: 403 account_banned',
    actions: ['Open the website'], press: ['Open the website', [['runtime:openURL', 'https://hollowmarch.net/']]],
  },
  {
    name: 'banned without a reason', answer: fault('This account is banned.', 'banned', '403 account_banned'),
    tone: 'warning', text: /^This account is bannedNo reason was given\.Details/, detail: '403 account_banned', actions: ['Open the website'],
  },
  {
    name: 'offline with a client', answer: fault("Can't reach the account service.", 'offline', 'dial tcp 10.0.0.1:443: i/o timeout'),
    tone: 'info', text: /^Can't reach hollowmarch\.net\.Details/, detail: 'dial tcp 10.0.0.1:443: i/o timeout',
    actions: ['Retry', 'Play offline'], press: ['Play offline', [['Play']]], then: ['home', 'UPDATE & PLAY'],
  },
  {
    name: 'offline with the game running', answer: fault("Can't reach the account service.", 'offline', 'i/o timeout'),
    state: { running: true },
    tone: 'info', text: /^Can't reach hollowmarch\.net\.Details/, detail: 'i/o timeout',
    actions: ['Retry', 'Play offline'], press: ['Play offline', []], then: ['home', 'GAME RUNNING'],
  },
  {
    name: 'service down, nothing installed', answer: fault('The account service is down for maintenance.', 'unavailable'),
    state: { client: { installedVersion: '' } },
    tone: 'info', text: /^Can't reach hollowmarch\.net\./, detail: 'The account service is down for maintenance.',
    actions: ['Retry'], press: ['Retry', [['Login', EMAIL, 'hunter2']]],
  },
  {
    name: 'anything else', answer: fault('The launcher hit a snag.', 'internal', 'panic: nil map'),
    tone: 'error', text: /^The launcher hit a snag\.Details/, detail: 'panic: nil map', actions: [],
  },
];

test('each refusal gets its own treatment in the error slot', async () => {
  for (const c of REFUSALS) {
    const { page, context, problems } = await openForm({ answers: { Status: state({ ...c.state, account: { ...accounts, loggedIn: false } }), Login: c.answer } });
    await fillAndSubmit(page, EMAIL, 'hunter2');
    await page.waitForSelector(errorSlot + ' .strip');
    assert.equal(await page.$eval(errorSlot + ' .strip', (s) => s.className), 'strip strip--' + c.tone, c.name);
    assert.match(await page.textContent(errorSlot + ' .strip-body'), c.text, c.name);
    assert.equal(await page.textContent(errorSlot + ' .details-body'), c.detail, c.name);
    assert.deepEqual(await page.$$eval(errorSlot + ' .strip-actions button', (b) => b.map((e) => e.textContent)), c.actions, c.name);
    assert.equal(await page.inputValue('input[name="password"]'), 'hunter2', c.name + ': the form stays filled');
    if (c.name === 'banned') await shot(page, 'login-banned-1000x640');
    if (c.press) {
      await clearCalls(page);
      await page.click(`${errorSlot} button:has-text("${c.press[0]}")`);
      await page.waitForFunction((n) => window.__hmCalls.filter((x) => x[0] !== 'ServerStatus').length >= n, c.press[1].length);
      assert.deepEqual((await calls(page)).filter((x) => x[0] !== 'ServerStatus'), c.press[1], c.name);
    }
    if (c.then) assert.deepEqual([await screen(page), await page.textContent('.play-side > button:first-child')], c.then, c.name);
    assert.deepEqual(problems, [], c.name);
    await context.close();
  }
});

test('Esc during an attempt lets it go at once; its late answer changes nothing', async () => {
  const { page, context } = await openForm({ answers: { Status: signedOut, Login: fault("That email and password don't match.", 'bad-credentials') }, delay: { Login: 5000 } });
  await pause(page);
  await fillAndSubmit(page, EMAIL, 'hunter2');
  assert.ok(await page.$('.pow'));
  await clearCalls(page);
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.pow'), null);
  assert.equal(await page.textContent('#main button[type="submit"]'), 'LOG IN');
  assert.equal(await page.$eval('input[name="password"]', (i) => i.readOnly), false);
  assert.deepEqual(await names(page), ['Cancel']);
  await page.clock.runFor(5100);
  assert.equal(await page.isHidden(errorSlot), true, 'no message from the abandoned attempt');
  assert.equal(await page.inputValue('input[name="password"]'), 'hunter2');
  await page.keyboard.press('Escape');
  assert.deepEqual(await names(page), ['Cancel'], 'Esc with nothing running does nothing here');
  await context.close();
});

test('registration: its fields, the checks, the refusals under their fields, and the welcome that outlasts state pushes', async () => {
  const { page, context, problems } = await openForm({ answers: { Status: signedOut, Register: fault('That email already has an account.', 'email-taken') } });
  await page.click('button:has-text("Create account")');
  assert.equal(await screen(page), 'register');
  assert.equal(await page.title(), 'Hollowmarch — register');
  assert.equal(await page.textContent('.auth-tagline'), 'Create your Hollowmarch account.');
  assert.deepEqual(await page.$$eval('#main .field-label', (l) => l.map((e) => e.textContent)), ['Email', 'Password', 'Confirm password', 'Display name']);
  assert.deepEqual(await page.$$eval('#main input[type="password"]', (i) => i.map((e) => [e.name, e.autocomplete])), [['password', 'new-password'], ['password2', 'new-password']]);
  assert.equal(await page.$('button[aria-label="Clear Email"]'), null, 'no clear button here');
  assert.deepEqual(await page.$eval('input[name="displayName"]', (i) => i.maxLength), 24);
  assert.equal(await page.textContent('#main .field-hint'), 'Shown to other players.');
  assert.equal(await page.isChecked("label.check:has-text(\"I'm 13 or older\") input"), false);
  assert.equal(await page.textContent('#main button[type="submit"]'), 'CREATE ACCOUNT');
  assert.equal(await page.textContent('.auth-foot'), 'Already have an account? Log in');
  await page.clock.fastForward(1600);

  await page.click('#main button[type="submit"]');
  assert.deepEqual(await page.$$eval('#main .field-err', (e) => e.map((x) => x.textContent)), ['Enter your email address', 'Enter your password', '', 'Choose a display name']);
  assert.equal(await page.textContent(errorSlot), 'You have to confirm you are 13 or older.');
  await page.fill('input[name="email"]', ' new@whiterun.example ');
  await page.fill('input[name="password"]', 'correct horse');
  await page.fill('input[name="password2"]', 'correct hose');
  await page.click("label.check:has-text(\"I'm 13 or older\")");
  await page.click('#main button[type="submit"]');
  assert.deepEqual(await page.$$eval('#main .field-err', (e) => e.map((x) => x.textContent)), ['', '', "Those passwords don't match", 'Choose a display name']);
  assert.ok(!(await names(page)).includes('Register'), 'nothing sent while a check fails');

  await page.fill('input[name="password2"]', 'correct horse');
  await page.fill('input[name="displayName"]', ' Lydia ');
  const refusals = [
    [fault('That email already has an account.', 'email-taken'), 'email', 'That email already has an account.'],
    [fault('That display name is taken.', 'name-taken'), 'displayName', 'That display name is taken.'],
    [fault('Use at least 10 characters.', 'weak-password'), 'password', 'Use at least 10 characters.'],
  ];
  for (const [answer, field, message] of refusals) {
    await setAnswers(page, { Register: answer });
    await page.click('#main button[type="submit"]');
    await page.waitForSelector(`#main .field.is-invalid input[name="${field}"]`);
    assert.equal(await page.textContent(`#main .field:has(input[name="${field}"]) .field-err`), message);
    assert.equal(await focused(page), field);
  }
  await shot(page, 'register-refused-1000x640');

  await setAnswers(page, { Register: { account: welcomed.account }, Status: signedIn });
  await page.evaluate(() => window.HM.store.patch({ notices: [{ id: 'older', tone: 'info', page: true, dismissible: true, text: 'An older notice.' }] }));
  await clearCalls(page);
  await page.click('#main button[type="submit"]');
  await page.waitForFunction(() => document.querySelector('#main > section').dataset.screen === 'home');
  assert.deepEqual((await calls(page)).find((c) => c[0] === 'Register'), ['Register', 'new@whiterun.example', 'correct horse', 'Lydia', '', '']);
  const welcome = "You're in. There's no confirmation email — we don't send mail yet. If you forget your password, an admin resets it.";
  await page.waitForSelector('.notices .strip--success');
  assert.equal(await page.textContent('.notices .strip--success .strip-text'), welcome);
  assert.deepEqual(await page.$$eval('.notices .strip-text', (t) => t.map((e) => e.textContent)), [welcome], 'the welcome replaces older notices');
  await emit(page, 'launcher:state', signedIn);
  assert.equal(await page.textContent('.notices .strip--success .strip-text'), welcome, 'a state push keeps the welcome');
  await page.click('.notices .strip--success button[aria-label="Dismiss"]');
  await emit(page, 'launcher:state', signedIn);
  assert.equal(await page.$('.notices .strip--success'), null, 'dismissed, it stays away');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a sign-in the launcher could not save says it lasts this session only', async () => {
  const { page, context, problems } = await openForm({ answers: { Status: signedOut } });
  await setAnswers(page, { Login: { account: { ...welcomed.account, sessionOnly: true } }, Status: signedIn });
  await fillAndSubmit(page, EMAIL, 'hunter2');
  await page.waitForFunction(() => document.querySelector('#main > section').dataset.screen === 'home');
  const note = "You're signed in for this session only: the launcher couldn't save your sign-in, so you'll sign in again next time.";
  await page.waitForSelector('.notices .strip--warning');
  assert.equal(await page.textContent('.notices .strip--warning .strip-text'), note);
  await emit(page, 'launcher:state', signedIn);
  assert.equal(await page.textContent('.notices .strip--warning .strip-text'), note, 'a state push keeps the note');
  await shot(page, 'signed-in-session-only-1000x640');
  await page.click('.notices .strip--warning button[aria-label="Dismiss"]');
  assert.equal(await page.$('.notices .strip--warning'), null);
  assert.deepEqual(problems, []);
  await context.close();
});

test('by keyboard alone: sign in and press Play', async () => {
  const chars = { characters: [{ profileId: 7001, slot: 0, name: 'Ysolda' }], manage: true, selectedId: 7001, maxSlots: 3, realm: 'eu' };
  const { page, context, problems } = await openForm({ answers: { Status: signedOut, Characters: chars } });
  assert.equal(await focused(page), 'email', 'the form starts at the address');
  await page.keyboard.type(EMAIL);
  // Tab goes from field to field: the clear and reveal buttons are for the mouse.
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'password', 'Email, then Password');
  await page.keyboard.type('hunter2');
  await page.click('button[aria-label="Show password"]');
  assert.equal(await page.getAttribute('input[name="password"]', 'type'), 'text', 'the toggle shows the password');
  assert.equal(await focused(page), 'password', 'a click on the toggle leaves the focus in the field');
  await page.click('button[aria-label="Clear Email"]');
  assert.equal(await page.inputValue('input[name="email"]'), '');
  assert.equal(await focused(page), 'email');
  await page.keyboard.type(EMAIL);
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  assert.equal(await page.isChecked('label.check:has-text("Remember me") input'), false);
  await page.keyboard.press('Space');
  await setAnswers(page, { Login: { account: welcomed.account }, Status: signedIn });
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#main > section').dataset.screen === 'home');
  assert.deepEqual((await calls(page)).find((c) => c[0] === 'Login'), ['Login', EMAIL, 'hunter2']);
  await page.waitForFunction(() => window.HM.store.get().characters.state === 'ok');
  await page.waitForFunction(() => !document.querySelector('.btn--play').disabled);
  // The focus lands on Play, never on the page's body.
  await page.waitForFunction(() => document.activeElement.classList.contains('btn--play'));
  await clearCalls(page);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__hmCalls.some((c) => c[0] === 'Play'));
  assert.deepEqual(await names(page), ['Play']);
  assert.deepEqual(problems, []);
  await context.close();
});
