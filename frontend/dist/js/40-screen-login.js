// The sign-in and registration screens, made by one factory. The backend does
// the account work (the proof of work behind every attempt, the captcha, the
// saved sign-in); the form collects the input, shows an attempt's progress and
// gives each kind of refusal its own treatment.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;

  // A submission sooner than this after the screen appeared is a bot's.
  const DWELL_MS = 1500;
  const TICK_MS = 1000;
  const POW_SLOW_MS = 3000;
  const RATE_LIMIT_DEFAULT_S = 60;

  const POW_TEXT = "Verifying you're a person…";
  const POW_SLOW_TEXT = POW_TEXT + '  this takes a few seconds the first time';

  // The backend words a ban as this sentence, with " Reason: " and the
  // service's reason appended when it gave one.
  const BANNED = 'This account is banned.';

  const call = (name, ...args) => HM.bridge.call(name, ...args);

  // What to say under the ban strip's title, which already says it is a ban.
  // The strip's title already says the account is banned; its line gives the
  // reason as a sentence of its own: "Reason: duping gold."
  function banText(e) {
    if (e.ban && e.ban.reason) return 'Reason: ' + e.ban.reason;
    const message = e.message || '';
    if (!message.startsWith(BANNED)) return message || 'No reason was given.';
    const reason = message.slice(BANNED.length).replace(/^\s*Reason:\s*/, '').trim();
    return reason ? 'Reason: ' + reason : 'No reason was given.';
  }
  const ghost = (label, onClick, icon) => HM.ui.button({ variant: 'ghost', label, onClick, icon });

  const MODES = {
    login: {
      tagline: 'Skyrim Special Edition, together.', submit: 'LOG IN', verb: 'LOGGING IN…',
      password: 'current-password', title: 'Log in',
    },
    register: {
      tagline: 'Create your Hollowmarch account.', submit: 'CREATE ACCOUNT', verb: 'CREATING…',
      password: 'new-password', title: 'Create account',
    },
  };

  function hero(m) {
    const fallback = h('div', { class: 'auth-fallback', hidden: true },
      h('img', { class: 'auth-mark', src: 'img/mark-128.png', alt: 'Hollowmarch', width: '112', height: '112', draggable: 'false' }),
      h('div', { class: 't-hero', text: 'Hollowmarch' }));
    const lockup = h('img', {
      class: 'hero-lockup', src: 'img/lockup.png', alt: 'Hollowmarch', width: '172', height: '172', draggable: 'false',
      onError: () => {
        lockup.hidden = true;
        fallback.hidden = false;
      },
    });
    return h('div', { class: 'auth-hero' }, lockup, fallback, h('p', { class: 'auth-tagline', text: m.tagline }));
  }

  // The strip of an attempt under way: the backend is solving a proof of work.
  function powStrip() {
    const text = h('span', { class: 'pow-text', text: POW_TEXT });
    const el = h('div', { class: 'pow', role: 'status', 'aria-live': 'polite' },
      h('span', { class: 'pow-dot', 'aria-hidden': 'true' }), text,
      h('span', { class: 'pow-bar', 'aria-hidden': 'true' }, h('span', { class: 'pow-fill' })));
    const shownAt = Date.now();
    const timer = setInterval(() => {
      if (Date.now() - shownAt >= POW_SLOW_MS) {
        text.textContent = POW_SLOW_TEXT;
        clearInterval(timer);
      }
    }, TICK_MS);
    el.stop = () => clearInterval(timer);
    return el;
  }

  function screen(mode, actions) {
    const m = MODES[mode];
    const register = mode === 'register';
    const shownAt = Date.now();
    // Each attempt has a number; an answer to any other than the current
    // one (cancelled, or overtaken) is ignored.
    let attempt = 0;
    let running = false;
    let countdown = 0;
    let challenge = null;
    let resent = false;
    // The last attempt sent a typed answer to a picture no earlier attempt
    // had answered (a service may spend a picture on an attempt it refuses
    // for another reason: the same answer refused again was not wrong).
    let answered = false;
    let answeredId = '';
    let captchaBox = null;
    let pow = null;
    let footKey = '';

    const email = HM.ui.field({
      label: 'Email', type: 'email', name: 'email', placeholder: 'you@example.com', autocomplete: 'username', clear: !register,
    });
    const password = HM.ui.field({ label: 'Password', type: 'password', name: 'password', autocomplete: m.password, reveal: true });
    const password2 = register
      ? HM.ui.field({ label: 'Confirm password', type: 'password', name: 'password2', autocomplete: 'new-password', reveal: true })
      : null;
    const displayName = register
      ? HM.ui.field({ label: 'Display name', name: 'displayName', maxlength: '24', hint: 'Shown to other players.' })
      : null;
    const textFields = [email, password, password2, displayName].filter(Boolean);
    const age = register ? HM.ui.checkbox({ label: "I'm 13 or older" }) : null;
    const remember = register ? null : HM.ui.checkbox({ label: 'Remember me', checked: true });
    const trap = h('input', { type: 'text', name: 'website', tabindex: '-1', autocomplete: 'off' });
    const captchaSlot = h('div', { class: 'form-slot slot-captcha', hidden: true });
    const errorSlot = h('div', { class: 'form-slot slot-error', hidden: true });
    const submit = HM.ui.button({ variant: 'primary', type: 'submit', block: true, tall: true, label: m.submit });
    const foot = h('p', { class: 'auth-foot' });

    const form = h('form', { class: 'auth-form stack-16', novalidate: true, 'aria-label': m.title, onSubmit: (e) => { e.preventDefault(); submitForm(); } },
      email, password, password2, displayName,
      age ? h('div', { class: 'auth-row' }, age) : null,
      remember ? h('div', { class: 'auth-row' }, remember, ghost('Forgot password?', () => HM.bridge.openURL(HM.site('/#account')))) : null,
      h('div', { class: 'bot-trap', 'aria-hidden': 'true' }, trap),
      captchaSlot, errorSlot, submit);

    const el = h('section', { class: 'screen-auth', dataset: { screen: mode } },
      h('div', { class: 'col-auth stack-16' + (register ? ' col-auth--compact' : '') }, hero(m), form, foot, HM.ui.runes()));

    // ---- slots ----

    function showSlot(slot, ...children) {
      HM.fill(slot, ...children);
      slot.hidden = false;
      slot.classList.remove('fade-in');
      void slot.offsetWidth;
      slot.classList.add('fade-in');
    }

    function hideSlot(slot) {
      slot.hidden = true;
      HM.clear(slot);
    }

    const showError = (strip) => showSlot(errorSlot, strip);

    // ---- the busy look ----

    // The form's text fields and, while one is shown, the captcha's answer.
    const lockable = () => (captchaBox && captchaBox.field ? textFields.concat(captchaBox.field) : textFields);

    function setBusy(verb) {
      submit.disabled = true;
      submit.classList.add('is-busy');
      submit.setAttribute('aria-busy', 'true');
      HM.fill(submit, HM.ui.spinner(), h('span', { class: 'btn-label', text: verb }));
      for (const f of lockable()) {
        f.input.readOnly = true;
        f.classList.add('is-locked');
      }
      // A new picture is not fetched while the shown one is being checked.
      if (captchaBox) captchaBox.renew.disabled = true;
    }

    function clearBusy() {
      submit.disabled = false;
      submit.classList.remove('is-busy');
      submit.removeAttribute('aria-busy');
      HM.fill(submit, h('span', { class: 'btn-label', text: m.submit }));
      for (const f of lockable()) {
        f.input.readOnly = false;
        f.classList.remove('is-locked');
      }
      if (captchaBox) captchaBox.renew.disabled = false;
    }

    function stopPow() {
      if (pow) pow.stop();
      pow = null;
    }

    function stopCountdown() {
      clearInterval(countdown);
      countdown = 0;
    }

    // Back to a form that takes input: the attempt is over.
    function settle() {
      running = false;
      clearBusy();
      stopPow();
      hideSlot(captchaSlot);
    }

    // ---- the captcha ----

    // A challenge with no picture is proof of work alone, which the backend
    // solves itself: the form sends the attempt again with its id, once per
    // submission (a service that keeps asking gets the box).
    // `note` goes under the new answer field: why the last one was refused.
    function fetchChallenge(note = '') {
      return call('Captcha', mode).then((c) => {
        if (c && !c.imagePng && !resent) {
          resent = true;
          challenge = c;
          submitForm(true);
        } else {
          showChallenge(c, note);
        }
      }, handleError);
    }

    function showChallenge(c, note = '') {
      challenge = c || {};
      const frame = h('div', { class: 'captcha-frame' },
        challenge.imagePng
          ? h('img', { src: challenge.imagePng, alt: 'Captcha image. Use “Listen to the code” if you cannot read it.', width: '260', height: '90' })
          : null);
      const listen = HM.ui.button({
        variant: 'ghost', icon: 'sound', label: 'Listen to the code', disabled: !challenge.audioWav,
        onClick: () => {
          try {
            new global.Audio(challenge.audioWav).play().catch(() => {});
          } catch (_) {
            // a sound that will not play changes nothing
          }
        },
      });
      const answer = HM.ui.field({
        label: 'Enter the 6 digits', name: 'captcha', inputmode: 'numeric', maxlength: '6', autocomplete: 'off', inputClass: 'input--num',
      });
      const renew = ghost('New challenge', () => { if (!running) fetchChallenge(); }, 'refresh');
      captchaBox = h('div', { class: 'captcha stack-12' },
        h('div', { class: 'captcha-row' }, frame, h('div', { class: 'captcha-tools' }, renew, listen)),
        answer);
      captchaBox.renew = renew;
      captchaBox.answer = answer.input;
      captchaBox.field = answer;
      if (note) answer.setError(note);
      showSlot(captchaSlot, captchaBox);
      answer.input.focus();
      submit.scrollIntoView({ block: 'nearest' });
    }

    // ---- submission ----

    function valid() {
      for (const f of textFields) f.setError('');
      let ok = true;
      let first = null;
      const fail = (f, message) => {
        f.setError(message);
        ok = false;
        first = first || f;
      };
      if (!email.input.value.trim()) fail(email, 'Enter your email address');
      if (!password.input.value) fail(password, 'Enter your password');
      if (register && password2.input.value !== password.input.value) fail(password2, "Those passwords don't match");
      // The account service refuses an account without one.
      if (register && !displayName.input.value.trim()) fail(displayName, 'Choose a display name');
      if (register && !age.input.checked) {
        showError(HM.ui.strip({ tone: 'error', text: 'You have to confirm you are 13 or older.' }));
        ok = false;
      }
      if (first) first.input.focus();
      return ok;
    }

    function send() {
      const address = email.input.value.trim();
      const secret = password.input.value;
      const id = challenge ? String(challenge.id || '') : '';
      const answer = captchaBox ? captchaBox.answer.value.trim() : '';
      answered = answer !== '' && id !== answeredId;
      if (answer) answeredId = id;
      // A solved proof of work is spent; a picture stays until replaced.
      if (challenge && !challenge.imagePng) challenge = null;
      if (register) return call('Register', address, secret, displayName.input.value.trim(), id, answer);
      // Remembering the address is the backend's setting, saved before the
      // sign-in that it governs; a failure to save it does not stop the sign-in.
      return call('SetRememberEmail', remember.input.checked).catch(() => {})
        .then(() => call('Login', address, secret, id, answer));
    }

    function submitForm(again = false) {
      if (running || countdown || trap.value || Date.now() - shownAt < DWELL_MS) return;
      if (!again) resent = false;
      if (!valid()) return;
      hideSlot(errorSlot);
      const mine = ++attempt;
      running = true;
      setBusy(m.verb);
      pow = powStrip();
      showSlot(captchaSlot, captchaBox ? h('div', { class: 'stack-12' }, pow, captchaBox) : pow);
      send().then((account) => {
        if (mine !== attempt) return;
        settle();
        actions.onSignedIn(account, register);
      }, (e) => {
        if (mine !== attempt) return;
        handleError(e);
      });
    }

    // ---- refusals ----

    function rateLimit(seconds) {
      stopCountdown();
      let left = seconds > 0 ? Math.ceil(seconds) : RATE_LIMIT_DEFAULT_S;
      const line = h('p', { class: 'strip-text' });
      const draw = () => { line.textContent = 'Too many attempts. Try again in ' + HM.fmt.clock(left) + '.'; };
      draw();
      showError(HM.ui.strip({ tone: 'error', text: line }));
      setBusy('WAITING');
      countdown = setInterval(() => {
        if (left <= 0) {
          stopCountdown();
          clearBusy();
          hideSlot(errorSlot);
          return;
        }
        left--;
        draw();
      }, TICK_MS);
    }

    function unreachable(e) {
      const buttons = [ghost('Retry', () => { hideSlot(errorSlot); submitForm(); })];
      if (HM.store.get().client.installedVersion) {
        buttons.push(ghost('Play offline', () => actions.playOffline()));
      }
      showError(HM.ui.strip({
        tone: 'info', text: "Can't reach " + HM.derive.serviceHost(HM.store.get()) + '.', hint: e.hint || null,
        details: e.detail || e.message || null, actions: buttons,
      }));
    }

    function handleError(raw) {
      const e = HM.bridge.error(raw);
      settle();
      switch (e.kind) {
        case 'invalid_credentials':
          showError(HM.ui.strip({ tone: 'error', text: "That email and password don't match." }));
          password.input.value = '';
          password.input.focus();
          break;
        case 'rate_limited':
          rateLimit(e.retryAfter);
          break;
        case 'account_banned':
          showError(HM.ui.strip({
            tone: 'warning', title: 'This account is banned',
            text: banText(e),
            details: e.detail || null,
            actions: [ghost('Open the website', () => HM.bridge.openURL(HM.site('/')))],
          }));
          break;
        case 'captcha_required':
          // A typed answer refused: the new picture says so under its field.
          fetchChallenge(answered ? e.message || "That code didn't match — here's a new one." : '');
          break;
        case 'email_taken':
          email.setError('That email already has an account.');
          email.input.focus();
          break;
        case 'display_name_taken':
          if (register) {
            displayName.setError('That display name is taken.');
            displayName.input.focus();
          } else {
            showError(HM.ui.strip({ tone: 'error', text: e.message || 'Something went wrong.', details: e.detail || null }));
          }
          break;
        case 'weak_password':
          password.setError(e.message || 'Pick a longer password.');
          password.input.focus();
          break;
        case 'transport':
        case 'service_unavailable':
          unreachable(e);
          break;
        default:
          showError(HM.ui.strip({ tone: 'error', text: e.message || 'Something went wrong.', details: e.detail || null }));
      }
    }

    // Esc while an attempt runs: the form lets go of it at once; the backend
    // finishes it under its own time limit, and a sign-in that still succeeds
    // arrives with the next state push.
    function cancel() {
      attempt++;
      settle();
      call('CancelLogin').catch(() => {});
    }

    // ---- the screen's operations ----

    function drawFoot(st) {
      const open = st.accounts.registerOpen !== false;
      const key = register ? 'register' : String(open);
      if (key === footKey) return;
      footKey = key;
      if (register) HM.fill(foot, 'Already have an account? ', ghost('Log in', () => actions.go('login')));
      else if (open) HM.fill(foot, 'No account yet? ', ghost('Create account', () => actions.go('register')));
      else HM.fill(foot, h('span', { class: 'faint', text: 'Registration is closed right now.' }));
    }

    // Shown once, until the player's first attempt clears the slot.
    let toldExpired = false;
    el.update = (st) => {
      drawFoot(st);
      if (!register && !email.input.value && st.account.email) email.input.value = st.account.email;
      if (!register && st.account.sessionExpired && !toldExpired && errorSlot.hidden && !running) {
        toldExpired = true;
        showError(HM.ui.strip({ tone: 'info', text: 'Your session expired. Log in again to play.' }));
      }
    };
    el.focus = () => (email.input.value ? password.input : email.input).focus();
    el.onKey = (e) => {
      if (e.key !== 'Escape' || !running) return false;
      e.preventDefault();
      cancel();
      return true;
    };
    el.destroy = () => {
      stopCountdown();
      stopPow();
    };
    return el;
  }

  HM.screens = HM.screens || {};
  HM.screens.login = (st, actions) => screen('login', actions);
  HM.screens.register = (st, actions) => screen('register', actions);
})(typeof window !== 'undefined' ? window : globalThis);
