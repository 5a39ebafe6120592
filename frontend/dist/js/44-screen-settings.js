// The Settings screen: Game, Client, Account or Player id, and Launcher with
// its Advanced part. Every change is saved as it is made; the column is
// rebuilt only when something it shows has changed.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;

  const CHECK_SETTLE_MS = 400;
  const FOREIGN_SHOWN = 4;
  const KIB_PER_MB = 1024;
  // The backend's highest cap, 10 GiB/s, in MB/s.
  const MAX_LIMIT_MB = 10240;

  const call = (name, ...args) => HM.bridge.call(name, ...args);
  const ghost = (label, onClick, icon) => HM.ui.button({ variant: 'ghost', label, onClick, icon });
  const group = (title, ...children) => h('div', { class: 'settings-group stack-12' }, HM.ui.subHead(title), children);

  function versionLine(g, actions) {
    const read = HM.derive.knownVersion(g.version);
    const v = read || 'unknown';
    if (!g.found) return ['danger', 'error', 'Not found — choose the folder that holds SkyrimSE.exe.', null];
    if (g.supported) return ['ok', 'ok', 'SkyrimSE.exe ' + g.version + ' — supported', null];
    if (!(g.supportedVersions || []).length) {
      return ['warning', 'alert', 'SkyrimSE.exe ' + v + " — couldn't check (no connection to " + HM.derive.manifestHost(HM.store.get()) + ')', null];
    }
    const explain = ghost('What does this mean?', () => {
      actions.showUnsupported();
      actions.go('home');
    });
    if (!read) return ['warning', 'alert', "SkyrimSE.exe — its version can't be read", explain];
    return ['warning', 'alert', 'SkyrimSE.exe ' + v + ' — not supported yet', explain];
  }

  // Set once the window has said it can open no folder picker (the page in a
  // browser): from then on the folder is typed or pasted into the field.
  let typedFolder = false;
  const TYPE_HINT = "Type or paste the path of the folder that holds SkyrimSE.exe, then press Enter.";

  function gameGroup(st, actions) {
    const g = st.game;
    const browse = HM.ui.button({ variant: g.found ? 'secondary' : 'primary', label: typedFolder ? 'Use this folder' : 'Browse…' });
    const field = HM.ui.field({
      label: 'Skyrim Special Edition folder', readonly: !typedFolder, value: g.found ? g.dir : (typedFolder ? '' : 'Not found'),
      placeholder: typedFolder ? 'Not found' : null, title: g.dir || null, inputClass: 'input--path', button: browse, name: 'gameDir',
      autocomplete: 'off', hint: typedFolder ? TYPE_HINT : null,
    });
    if (!g.found) field.setError('SkyrimSE.exe was not found in that folder.');
    const failed = (e) => field.setError(HM.bridge.error(e).message || "SkyrimSE.exe isn't in that folder.");
    const useTyped = () => {
      field.setError('');
      call('SetGamePath', field.input.value).then(() => {
        actions.refresh();
        call('Retry').catch(() => {});
      }, (e) => {
        failed(e);
        field.input.focus();
      });
    };
    browse.addEventListener('click', () => {
      if (typedFolder) {
        useTyped();
        return;
      }
      call('ChooseGameFolder').then((dir) => {
        if (dir) actions.refresh();
      }, (e) => {
        if (HM.bridge.error(e).kind !== 'no-picker') {
          failed(e);
          return;
        }
        typedFolder = true;
        const next = gameGroup(HM.store.get(), actions);
        field.closest('.settings-group').replaceWith(next);
        const input = HM.qs('input[name="gameDir"]', next);
        input.focus();
        input.select();
      });
    });
    field.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && typedFolder) useTyped();
    });
    const [tone, icon, text, extra] = versionLine(g, actions);
    // A Steam update changes the game version, and SKSE then refuses to start it.
    const updates = g.found && g.steamUpdatesAnyTime ? h('div', { class: 'game-status game-status--wide is-warning' }, HM.icon('alert'),
      h('span', { text: 'Steam may update Skyrim at any time, which breaks SKSE for everyone until Hollowmarch catches up. In Steam, set its updates to “Only update this game when I launch it”.' })) : null;
    return group('Game', field,
      h('div', { class: 'game-status is-' + tone }, HM.icon(icon), h('span', { text }), extra), updates);
  }

  function foreignStrip(names) {
    const shown = names.slice(0, FOREIGN_SHOWN).join(', ');
    const more = names.length > FOREIGN_SHOWN ? ' and ' + (names.length - FOREIGN_SHOWN) + ' more' : '';
    return HM.ui.strip({
      tone: 'warning',
      text: 'Other SKSE mods are installed: ' + shown + more + '. Hollowmarch does not touch them, but if the game crashes on Play, try moving them out of Data\\SKSE\\Plugins.',
    });
  }

  function clientGroup(st, actions) {
    const c = st.client;
    const choose = (value) => () => {
      call('SetChannel', value).then(() => actions.channelChosen(value), actions.showError);
    };
    const channel = h('div', { class: 'channel-row', role: 'radiogroup', 'aria-label': 'Update channel' },
      h('span', { class: 'channel-label', text: 'Update channel' }),
      HM.ui.radio({ name: 'channel', value: 'stable', label: 'Stable', checked: st.channel !== 'dev', onChange: choose('stable') }),
      HM.ui.radio({ name: 'channel', value: 'dev', label: 'Dev', checked: st.channel === 'dev', onChange: choose('dev') }));
    const busy = st.play.state === 'updating' || st.play.state === 'repairing';
    const repair = HM.ui.button({
      label: 'Verify & repair files', disabled: busy,
      onClick: () => {
        actions.go('home');
        call('Repair').catch(actions.showError);
      },
    });
    return group('Client', channel,
      st.channel === 'dev' ? HM.ui.strip({ tone: 'warning', text: 'Dev builds can break. You can switch back any time.' }) : null,
      h('p', { class: 't-num faint', text: 'Client ' + (c.version || 'unknown') + ' · ' + HM.fmt.plural(c.files || 0, 'file', 'files') + ', ' + HM.fmt.bytes(c.bytes || 0) }),
      h('div', {}, repair),
      h('p', { class: 't-small muted', text: 'Re-checks every Hollowmarch file against the server, replaces anything wrong, and removes leftovers from older versions. Your Skyrim, your saves and your other mods are left alone: a file Hollowmarch didn\u2019t install is moved to the \u201cHollowmarch moved aside\u201d folder in your Skyrim folder, never deleted.' }),
      (c.foreign || []).length ? foreignStrip(c.foreign) : null,
      limitField(st));
  }

  // The download cap in MB/s (blank: none); saved as KiB a second.
  function limitField(st) {
    const apply = HM.ui.button({ variant: 'secondary', label: 'Apply' });
    const shown = st.downloadLimit > 0 ? String(Math.round((st.downloadLimit / KIB_PER_MB) * 100) / 100) : '';
    const limit = HM.ui.field({
      label: 'Download speed limit', value: shown, inputmode: 'decimal', autocomplete: 'off',
      placeholder: 'No limit', button: apply, class: 'field--limit',
      hint: 'In MB/s. Leave blank for no limit.',
    });
    const save = () => {
      const text = limit.input.value.trim().replace(',', '.');
      const mb = text === '' ? 0 : Number(text);
      if (!Number.isFinite(mb) || mb < 0 || mb > MAX_LIMIT_MB || (text !== '' && Math.round(mb * KIB_PER_MB) < 1)) {
        limit.setError('Enter a speed in MB/s, like 2 or 0.5 — or leave it blank for no limit.');
        return;
      }
      limit.setError('');
      call('SetDownloadLimit', Math.round(mb * KIB_PER_MB)).then(() => HM.app.refresh(), (e) => limit.setError(HM.bridge.error(e).message));
    };
    apply.addEventListener('click', save);
    limit.input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') save();
    });
    return h('div', { class: 'stack-8' }, limit,
      h('p', { class: 't-small muted', text: 'Caps every download the launcher makes — client files, SKSE64 and its own updates — together, and takes effect at once, also for a download under way.' }));
  }

  function accountGroup(st, actions) {
    if (st.accounts.enabled && st.account.loggedIn) {
      return group('Account', h('div', { class: 'pid-row' },
        h('span', { class: 'account-email', text: st.account.email }),
        ghost('Log out', () => actions.logoutDialog())));
    }
    return group('Player id',
      h('div', { class: 'pid-row' },
        h('span', { class: 't-num-lg pid-20 selectable', text: HM.fmt.digits(st.profileId) }),
        HM.ui.copyButton('Copy', () => st.profileId),
        ghost('Use a different id…', () => actions.changeProfileId())),
      h('p', { class: 't-small muted', text: 'This id is your character. Write it down — entering it on another PC keeps your progress.' }));
  }

  function checkNow() {
    const btn = ghost('Check now', () => {
      HM.fill(btn, HM.ui.spinner(true), h('span', { class: 'btn-label', text: 'Checking' }));
      btn.disabled = true;
      const done = () => setTimeout(() => {
        HM.fill(btn, h('span', { class: 'btn-label', text: 'Check now' }));
        btn.disabled = false;
      }, CHECK_SETTLE_MS);
      call('CheckForUpdates').then(done, done);
    });
    return btn;
  }

  function forceBox(st, actions) {
    const box = HM.ui.checkbox({ label: 'Ignore the game version check', checked: !!st.force });
    box.input.addEventListener('change', () => {
      if (!box.input.checked) {
        call('SetForceVersion', false).then(() => actions.refresh(), actions.showError);
        return;
      }
      // Ticked only by the rebuild from state once the change is saved.
      box.input.checked = false;
      HM.ui.modal({
        title: 'Ignore the version check?',
        danger: true,
        body: 'Hollowmarch is built against one Skyrim version. Running it on another usually crashes on load, and the crash will look like a Hollowmarch bug. Only do this if an admin asked you to.',
        confirmLabel: 'Ignore the check',
        onConfirm: (close) => {
          call('SetForceVersion', true).then(() => { close(); actions.refresh(); }, (e) => { close(); actions.showError(e); });
        },
      });
    });
    return box;
  }

  function resetButton(actions) {
    return HM.ui.button({
      variant: 'danger', label: 'Reset launcher',
      onClick: () => HM.ui.modal({
        title: 'Reset the launcher?',
        danger: true,
        body: 'This deletes the launcher’s config.json — the game folder, your player id and the list of installed files. Your Skyrim install and the downloaded client files are left alone; the next run re-checks them.',
        confirmLabel: 'Reset launcher',
        onConfirm: (close) => {
          call('ResetLauncher').then(() => { close(); actions.refresh(); }, (e) => { close(); actions.showError(e); });
        },
      }),
    });
  }

  // The release key of another server's manifest URL (the build's own key
  // guards its own URLs).
  function releaseKeyField(st, actions) {
    const apply = HM.ui.button({ label: 'Apply' });
    const key = HM.ui.field({
      label: 'Release key', value: st.manifestKey, inputClass: 'input--path', button: apply,
      hint: "The server operator's public key (ecdsa-p256:…). Leave blank for this launcher's own server.",
      autocomplete: 'off',
    });
    key.input.spellcheck = false;
    apply.addEventListener('click', () => {
      key.setError('');
      call('SetManifestKey', key.input.value.trim()).then(() => actions.refresh(), (e) => key.setError(HM.bridge.error(e).message));
    });
    return key;
  }

  function signedLine(st) {
    return st.releasesSigned
      ? h('div', { class: 'game-status is-ok' }, HM.icon('ok'), h('span', { text: "Releases are checked against the server operator's signing key." }))
      : h('p', { class: 't-small muted', text: 'Releases are not signed for this server.' });
  }

  // "Save a support bundle": one zip for the server's support people, saved
  // into the launcher's folder, which opens. The line under it says where the
  // zip went, or why it could not be written, and outlives the column's
  // rebuilds (bundle is the screen's own record of the last save).
  function bundleAction(bundle) {
    const line = h('div', { class: 'bundle-line stack-8', role: 'status' });
    const show = () => {
      if (bundle.path) {
        HM.fill(line,
          h('div', { class: 'game-status game-status--wide is-ok' }, HM.icon('ok'), h('span', { class: 'bundle-path', text: 'Saved ' + bundle.path })),
          h('p', { class: 't-small muted', text: "Send this file to the server's support people. It holds no e-mail address, password or sign-in." }));
      } else if (bundle.error) {
        HM.fill(line, h('div', { class: 'game-status game-status--wide is-danger' }, HM.icon('error'), h('span', { text: bundle.error })));
      } else {
        HM.fill(line);
      }
    };
    const label = 'Save a support bundle';
    const btn = ghost(label, () => {
      HM.fill(btn, HM.ui.spinner(true), h('span', { class: 'btn-label', text: 'Saving' }));
      btn.disabled = true;
      call('SaveSupportBundle').then((r) => {
        bundle.path = r.path;
        bundle.error = '';
      }, (e) => {
        bundle.path = '';
        bundle.error = HM.bridge.error(e).message;
      }).then(() => {
        HM.fill(btn, HM.icon('down'), h('span', { class: 'btn-label', text: label }));
        btn.disabled = false;
        bundle.show();
      });
    }, 'down');
    bundle.show = show;
    show();
    return h('div', { class: 'bundle-action stack-8' }, h('div', {}, btn), line);
  }

  function launcherGroup(st, actions, bundle) {
    const apply = HM.ui.button({ label: 'Apply' });
    const url = HM.ui.field({
      label: 'Manifest URL override', name: 'manifestUrl', value: st.manifestUrl, placeholder: st.manifestDefault || null, inputClass: 'input--path', button: apply,
      hint: 'Leave blank to use the channel default.', autocomplete: 'off',
    });
    apply.addEventListener('click', () => {
      url.setError('');
      call('SetManifestURL', url.input.value.trim()).then(() => actions.refresh(), (e) => url.setError(HM.bridge.error(e).message));
    });
    const advanced = h('details', { class: 'advanced' },
      h('summary', { class: 'details-sum' }, HM.icon('chevron', 12), h('span', { text: 'Advanced' })),
      h('div', { class: 'stack-16 advanced-body' }, url, releaseKeyField(st, actions), forceBox(st, actions), h('div', {}, resetButton(actions))));
    return group('Launcher',
      h('div', { class: 'launcher-line' },
        h('span', { text: 'Version ' }), h('span', { class: 't-num', text: st.version }),
        h('span', { class: 'muted', text: st.launcherUpdate ? ' · update ready' : ' · up to date' }),
        checkNow()),
      signedLine(st),
      h('div', {}, ghost('Open logs folder', () => actions.runAction('OpenLogFolder'), 'folder')),
      bundleAction(bundle),
      advanced);
  }

  function settings(initial, actions) {
    const column = h('div', { class: 'col-settings stack-30' });
    const el = h('section', { class: 'screen-settings stack-16', dataset: { screen: 'settings' } }, HM.ui.sectionHead('Settings'), column);
    let memo = null;
    const bundle = { path: '', error: '', show: () => {} };
    el.update = (st) => {
      const key = JSON.stringify([st.game, st.client, st.channel, st.accounts, st.account, st.profileId, st.version,
        st.launcherUpdate, st.force, st.manifestUrl, st.manifestDefault, st.manifestKey, st.releasesSigned, st.downloadLimit, st.play.state]);
      if (key === memo) return;
      memo = key;
      // Drawn anew, the column keeps Advanced as the player left it and gives
      // the focus to the twin of the control that had it.
      const open = !!HM.qs('.advanced[open]', column);
      const focused = column.contains(document.activeElement) ? HM.ui.controlKey(document.activeElement) : null;
      HM.fill(column, gameGroup(st, actions), clientGroup(st, actions), accountGroup(st, actions), launcherGroup(st, actions, bundle));
      HM.qs('.advanced', column).open = open;
      const twin = HM.ui.twin(focused, column);
      if (twin) twin.focus();
    };
    return el;
  }

  HM.screens = HM.screens || {};
  HM.screens.settings = settings;
})(typeof window !== 'undefined' ? window : globalThis);
