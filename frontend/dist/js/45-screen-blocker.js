// The screens that stand in for Play while something stops the player: one
// per blocker kind, each with its fix as the first action and the technical
// text only inside Details. Every screen but the SKSE one is drawn once.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;

  const TRY_AGAIN_LOCK_MS = 3000;
  const NO_VERSION_LIST = 'the supported version list was never received';

  // The pressed button shows that its action is at work, and takes no second
  // press, until the answer is in. It keeps the focus: it is not disabled.
  function busyUntil(button, pending) {
    if (!button || !pending || button.classList.contains('is-busy')) return;
    const spin = HM.ui.spinner();
    button.prepend(spin);
    button.classList.add('is-busy');
    button.setAttribute('aria-busy', 'true');
    const end = () => {
      spin.remove();
      button.classList.remove('is-busy');
      button.removeAttribute('aria-busy');
    };
    pending.then(end, end);
  }

  // Runs a bridge operation through the shell's actions, which follow the
  // re-check set with a full state read (the screen stays until then) and
  // turn a failure into an error notice.
  const act = (actions, name) => (e) => {
    const button = e && e.currentTarget;
    if (button && button.classList.contains('is-busy')) return;
    busyUntil(button, actions.runAction(name));
  };
  const open = (url) => () => HM.bridge.openURL(url);

  const primary = (label, onClick, icon) => HM.ui.button({ variant: 'primary', label, onClick, icon });
  const secondary = (label, onClick, icon) => HM.ui.button({ variant: 'secondary', label, onClick, icon });
  const ghost = (label, onClick, icon) => HM.ui.button({ variant: 'ghost', label, onClick, icon });
  const para = (text, cls) => h('p', { class: cls || null }, text);
  const muted = (text) => para(text, 'muted');

  function frame(kind, o) {
    return h('section', { class: 'col-blocker stack-16', dataset: { screen: 'blocker:' + (o.kind || kind) } },
      h('img', { class: 'mark-faint', src: 'img/mark-64.png', srcset: 'img/mark-128.png 2x', alt: '' }),
      h('h1', { text: o.title }),
      h('div', { class: 'blocker-body stack-8' }, o.body),
      h('div', { class: 'blocker-actions' }, o.actions),
      o.detail ? HM.ui.details(o.detail) : null);
  }

  // Where no folder picker can open (the page in a browser), the folder is
  // typed or pasted instead; it answers a waiting Play run the same way.
  function typedFolder(actions) {
    const use = HM.ui.button({ label: 'Use this folder' });
    const f = HM.ui.field({
      label: 'Skyrim Special Edition folder', name: 'gameDir', inputClass: 'input--path', autocomplete: 'off', button: use,
      hint: 'The folder that holds SkyrimSE.exe.',
    });
    const submit = () => {
      f.setError('');
      HM.bridge.call('SetGamePath', f.input.value).then(() => actions.refresh(), (e) => {
        f.setError(HM.bridge.error(e).message);
        f.input.focus();
      });
    };
    use.addEventListener('click', submit);
    f.input.addEventListener('keydown', (e) => { if (e.key === 'Enter') submit(); });
    f.hidden = true;
    f.classList.add('typed-folder');
    return f;
  }

  function gameNotFound(b, st, actions) {
    const searched = st.game.searched || [];
    const typed = typedFolder(actions);
    const choose = () => HM.bridge.call('ChooseGameFolder').then(() => actions.refresh(), (e) => {
      if (HM.bridge.error(e).kind !== 'no-picker') {
        actions.showError(e);
        return;
      }
      typed.hidden = false;
      typed.input.focus();
    });
    return {
      title: 'Skyrim not found',
      body: [para('The launcher looked in the Bethesda registry key and every Steam library on this PC and didn’t find SkyrimSE.exe.'), typed],
      actions: [
        primary('Choose the folder…', choose),
        ghost('Where is it usually?', open(st.game.helpUrl || HM.site('/#how'))),
      ],
      detail: 'searched:\n' + (searched.length ? searched.join('\n') : '(nothing recorded)'),
    };
  }

  function unsupported(b, st, actions) {
    const supported = b.supported && b.supported.length ? b.supported : st.game.supportedVersions || [];
    // Without a list nothing is known about support: that is a missing
    // manifest, not a version to compare against.
    if (!supported.length) return noNetwork({ detail: NO_VERSION_LIST }, st, actions);
    // The job's own finding ("unknown" included) over an older view of the game.
    const have = HM.derive.knownVersion(b.have ? b.have : st.game.version);
    if (!have) return unknownVersion(b, st, actions, supported);
    return {
      title: "This Skyrim version isn't supported yet",
      body: [
        h('dl', { class: 'compare' },
          h('dt', { text: 'Your Skyrim:' }), h('dd', { class: 't-num compare-have', text: have }),
          h('dt', { text: 'Hollowmarch needs:' }), h('dd', { class: 't-num compare-need', text: supported.join(', ') })),
        para('Steam updated your game. Hollowmarch has to be rebuilt against each new Skyrim before it can run on it.'),
        h('p', {}, h('strong', { text: 'You don’t have to downgrade' }), ' — support moves forward, usually within days.'),
      ],
      actions: [
        primary('What to do', open(b.helpUrl || st.game.helpUrl || HM.site('/#versions'))),
        ghost('Check again', act(actions, 'RecheckGame')),
        // A waiting Play run is cancelled instead (the Cancel below).
        b.question ? null : ghost('Back', () => actions.closeBlocker()),
      ],
    };
  }

  // The version could not be read at all: nothing says Steam changed it, and
  // the file is what to look at.
  function unknownVersion(b, st, actions, supported) {
    const dir = st.game.dir;
    return {
      title: "The launcher can't tell which Skyrim this is",
      body: [
        h('dl', { class: 'compare' },
          h('dt', { text: 'Your Skyrim:' }), h('dd', { class: 't-num compare-have', text: 'version unreadable' }),
          h('dt', { text: 'Hollowmarch needs:' }), h('dd', { class: 't-num compare-need', text: supported.join(', ') })),
        para('SkyrimSE.exe' + (dir ? ' in ' + dir : '') + " carries no version the launcher can read. It may be damaged, replaced by a mod tool, or not the game's own file."),
        para('In Steam, choose Properties → Installed Files → Verify integrity of game files, then check again.'),
      ],
      actions: [
        primary('Check again', act(actions, 'RecheckGame')),
        ghost('What to do', open(b.helpUrl || st.game.helpUrl || HM.site('/#versions'))),
        b.question ? null : ghost('Back', () => actions.closeBlocker()),
      ],
    };
  }

  // When the last "Try again" rest ends. Kept outside the screen, so that a
  // redraw during the rest (a state read, a trip to Settings) keeps it.
  let tryAgainRestUntil = 0;

  function restTryAgain(button) {
    const left = tryAgainRestUntil - Date.now();
    if (left <= 0) return;
    button.disabled = true;
    setTimeout(() => { button.disabled = false; }, left);
  }

  function noNetwork(b, st, actions) {
    const retry = primary('Try again', () => {
      tryAgainRestUntil = Date.now() + TRY_AGAIN_LOCK_MS;
      restTryAgain(retry);
      busyUntil(retry, actions.runAction('Retry'));
    });
    restTryAgain(retry);
    return {
      kind: 'no-network',
      title: "Can't reach Hollowmarch",
      body: [
        para("This PC can't reach " + HM.derive.manifestHost(st) + ", and Hollowmarch isn't installed yet — so there's nothing to play offline."),
        b.hint ? h('p', { class: 'blocker-hint', text: b.hint }) : null,
        h('p', {}, 'Check that you’re online, then choose ', h('strong', { text: 'Try again' }),
          '. If the rest of the web works, the server may be down for a few minutes.'),
      ],
      actions: [retry, ghost('Open ' + HM.DOMAIN, open(HM.site('/')))],
      detail: b.detail,
    };
  }

  function diskSpace(b, st, actions) {
    return {
      title: 'Not enough space on the game drive',
      body: [
        para(b.message || 'There is not enough free space on the drive that holds Skyrim to finish the update.'),
        muted('Free some space on that drive, or move Skyrim to a drive with more room, then check again. Files already downloaded are kept.'),
      ],
      actions: [primary('Check again', act(actions, 'Retry')), ghost('Open the game folder', act(actions, 'OpenGameFolder'), 'folder')],
      detail: b.detail,
    };
  }

  function modEntry(m) {
    return h('li', { class: 'mod' },
      h('span', { class: 't-num mod-file', text: m.file + (m.matchedBy === 'content' ? '  (renamed copy)' : '') }),
      m.reason ? h('span', { class: 't-small muted mod-reason', text: m.reason }) : null);
  }

  function blockedMods(b, st, actions) {
    const mods = b.mods || [];
    const one = mods.length <= 1;
    return {
      title: one ? 'That mod is not allowed here' : 'These mods are not allowed here',
      body: [
        para('Mods that give a player an advantage over others are not allowed.'),
        h('ul', { class: 'mods' }, mods.map(modEntry)),
        muted('Disabling renames the file to .disabled-by-hollowmarch and leaves it in your Skyrim folder. Nothing is deleted, and renaming it back undoes this. Your other mods are untouched.'),
      ],
      actions: [
        primary(one ? 'Disable it and play' : 'Disable them and play', act(actions, 'DisableAndPlay')),
        secondary('Open the folder', act(actions, 'OpenGameFolder'), 'folder'),
        ghost('Check again', act(actions, 'Retry')),
      ],
      detail: b.detail,
    };
  }

  function permission(b, st, actions) {
    return {
      title: "Can't write to the Skyrim folder",
      body: [
        para(b.dir || st.game.dir || '', 't-num faint blocker-path'),
        para('Windows is blocking the launcher from changing files there.'),
        muted('Restarting as administrator is a one-off — Windows will ask you to confirm. Moving Skyrim out of Program Files fixes it for good.'),
      ],
      actions: [
        primary('Restart as administrator', act(actions, 'RestartAsAdmin'), 'admin'),
        secondary('Choose a different folder…', act(actions, 'ChooseGameFolder'), 'folder'),
        ghost('Why does this happen?', open(HM.site('/#trouble'))),
      ],
      detail: b.detail,
    };
  }

  function fileLocked(b, st, actions) {
    return {
      title: 'A file is in use',
      body: [
        para(b.message || 'A file the update needs is open in another program, so it could not be replaced.'),
        muted('Close Skyrim if it is running, wait for your antivirus to finish scanning, then try again. Your existing files are unchanged.'),
      ],
      actions: [primary('Try again', act(actions, 'Retry')), ghost('Open logs folder', act(actions, 'OpenLogFolder'), 'folder')],
      detail: b.detail,
    };
  }

  // Through Proton the game runs in the prefix Steam makes at its first start.
  function protonPrefix(b, st, actions) {
    return {
      title: 'Start Skyrim Special Edition once from Steam, then come back',
      body: [
        para('Steam sets up Proton for Skyrim the first time you play it from Steam, and the launcher starts Skyrim in that same setup.'),
        muted('In Steam, press Play on Skyrim Special Edition, wait for the main menu and quit. Then choose Check again.'),
      ],
      actions: [primary('Check again', act(actions, 'Retry')), ghost('Open logs folder', act(actions, 'OpenLogFolder'), 'folder')],
      detail: b.detail,
    };
  }

  function outdated(b, st, actions) {
    return {
      title: 'This launcher is out of date',
      body: [
        para('A newer launcher is required' + (b.version ? ' (you have ' + b.version + ')' : '') + '. This one can no longer read what the server publishes.'),
        muted('Updating takes a few seconds. If the update will not install, download the launcher again from ' + HM.DOMAIN + '.'),
      ],
      actions: [primary('Update & restart', act(actions, 'ApplyLauncherUpdate')), ghost('Open ' + HM.DOMAIN, open(HM.site('/')))],
      detail: b.detail,
    };
  }

  // The manifest's signature, age or expiry did not hold: the release is the
  // server's problem, not the player's, and nothing on the PC changed.
  function releaseRefused(b, st, actions) {
    return {
      title: 'This release was refused',
      body: [
        para(b.message || "This server's release didn't pass the launcher's signature check, so it wasn't used."),
        muted("The launcher checks every release against the server operator's signing key before using it, so a release changed on the web host, or an old one sent again, never reaches your PC."),
      ],
      actions: [primary('Try again', act(actions, 'Retry')), ghost('Open logs folder', act(actions, 'OpenLogFolder'), 'folder')],
      detail: b.detail,
    };
  }

  // An archive the server names no digest for, found in Downloads: the
  // player sees what it is and vouches for it before anything is unpacked.
  function skseFound(b, actions) {
    const f = b.found;
    const facts = [HM.fmt.bytes(f.size), f.at ? 'saved ' + HM.fmt.relTime(f.at) : ''].filter(Boolean).join(' · ');
    return {
      title: 'One-time setup: SKSE',
      body: [
        para('Found in your Downloads folder:'),
        h('div', { class: 'mods found-file' },
          h('span', { class: 'mod-file', text: f.name || b.archiveName || 'the SKSE archive' }),
          h('span', { class: 't-small muted', text: facts })),
        muted("The server can't vouch for this file. Install it only if you downloaded it yourself from the SKSE page."),
      ],
      actions: [
        primary('Install this file', act(actions, 'InstallFoundSKSE')),
        secondary('Choose another file…', act(actions, 'ChooseSKSEArchive')),
        ghost('Open the SKSE download page', act(actions, 'OpenSKSEPage')),
      ],
      detail: b.downloadsDir ? 'Downloads folder: ' + b.downloadsDir : '',
    };
  }

  function skse(b, st, actions) {
    if (b.found) return skseFound(b, actions);
    const steps = ['Open the SKSE download page', 'Download ' + (b.archiveName || 'the SKSE archive'), 'Leave it in your Downloads folder'];
    return {
      title: 'One-time setup: SKSE',
      body: [
        para("Hollowmarch can't redistribute SKSE, so you download it once."),
        h('ol', { class: 'steps' }, steps.map((s, i) => h('li', { class: i === 0 ? 'is-current' : null, 'aria-current': i === 0 ? 'step' : null, text: s }))),
      ],
      actions: [
        primary('Open the SKSE download page', act(actions, 'OpenSKSEPage')),
        h('div', { class: 'watching' },
          h('span', { class: 'pulse-dot', 'aria-hidden': 'true' }),
          h('span', { class: 't-small muted', text: 'Watching your Downloads folder…' }),
          secondary('Choose file…', act(actions, 'ChooseSKSEArchive'))),
      ],
      detail: b.downloadsDir ? 'Downloads folder: ' + b.downloadsDir : '',
    };
  }

  function generic(b, st, actions) {
    return {
      title: b.title || 'Something went wrong',
      body: para(b.message || 'The launcher hit an error it could not recover from.'),
      actions: [primary('Try again', act(actions, 'Retry')), ghost('Open logs folder', act(actions, 'OpenLogFolder'), 'folder')],
      detail: b.detail || b.message || '',
    };
  }

  const SCREENS = {
    'game-not-found': gameNotFound,
    'no-proton-prefix': protonPrefix,
    'unsupported-version': unsupported,
    'no-network': noNetwork,
    'disk-space': diskSpace,
    'blocked-mods': blockedMods,
    permission,
    'file-locked': fileLocked,
    'launcher-outdated': outdated,
    'release-refused': releaseRefused,
    skse,
    error: generic,
  };

  // A question a running job waits on can always be left: Cancel (or Esc)
  // ends the job, and the Play screen comes back.
  function draw(kind, record, st, actions) {
    const make = Object.prototype.hasOwnProperty.call(SCREENS, kind) ? SCREENS[kind] : generic;
    const o = make(record || {}, st, actions);
    if (record && record.question) o.actions = o.actions.concat(ghost('Cancel', act(actions, 'Cancel')));
    return frame(kind, o);
  }

  function blocker(kind, record, st, actions) {
    const el = draw(kind, record, st, actions);
    el.onKey = (e) => {
      const b = HM.store.get().blocker;
      if (e.key !== 'Escape' || !b || !b.question) return false;
      actions.runAction('Cancel');
      return true;
    };
    if (kind !== 'skse') return el;
    // The SKSE screen follows each new record while it stays up.
    let key = JSON.stringify(record || {});
    el.update = (next) => {
      const b = next.blocker;
      if (!b || b.kind !== 'skse') return;
      const k = JSON.stringify(b);
      if (k === key) return;
      key = k;
      HM.fill(el, Array.from(draw('skse', b, next, actions).childNodes));
    };
    return el;
  }

  HM.screens = HM.screens || {};
  HM.screens.blocker = blocker;
})(typeof window !== 'undefined' ? window : globalThis);
