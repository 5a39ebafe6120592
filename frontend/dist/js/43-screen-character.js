// The character panel inside the Play screen: the realm's characters to pick,
// play as, create and delete, or the local player id when accounts are off.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;

  const NAME_RULE = /^[A-Za-z0-9]{3,24}$/;
  const DELETE_WORD = 'DELETE';
  const call = (name, ...args) => HM.bridge.call(name, ...args);

  const shownName = (c) => c.name || 'Character ' + ((c.slot || 0) + 1);

  function localCard(st, actions) {
    return h('div', { class: 'card stack-12 char-local' },
      h('div', { class: 'char-head' },
        h('span', { class: 'avatar', 'aria-hidden': 'true', text: '#' }),
        h('div', { class: 'char-id' },
          h('div', { class: 'char-name' }, 'Player #' + st.profileId, h('span', { class: 'badge', text: 'local character' })),
          h('div', { class: 't-small muted', text: 'No account. This id is stored on this PC only.' }))),
      h('div', { class: 't-num-lg pid-20 selectable', text: HM.fmt.digits(st.profileId) }),
      h('div', { class: 'card-foot' },
        HM.ui.copyButton('Copy id', () => st.profileId),
        HM.ui.button({ label: 'Use a different id…', onClick: () => actions.changeProfileId() })));
  }

  function realmName(st) {
    const r = (st.realms.items || []).find((x) => x.key === st.realms.selected);
    return r ? r.name : 'this realm';
  }

  function createDialog(st, actions) {
    const realm = realmName(st);
    const name = HM.ui.field({
      // No maxlength: a name too long is refused by the rule, never cut short.
      label: 'Name', placeholder: 'Letters and numbers, 3–24', autocomplete: 'off',
      hint: 'This is the name other players see. It has to be unique on ' + realm + '.',
    });
    const dlg = HM.ui.modal({
      title: 'New character on ' + realm,
      body: h('div', { class: 'stack-12' }, h('p', { class: 'muted', text: 'Characters belong to one realm. This one will only exist on ' + realm + '.' }), name),
      confirmLabel: 'Create',
      focusFirstInput: true,
      onConfirm: (close) => {
        const wanted = name.input.value.trim();
        if (!NAME_RULE.test(wanted)) {
          name.setError('3 to 24 letters or numbers. No spaces, punctuation or symbols.');
          return;
        }
        name.setError('');
        dlg.confirm.disabled = true;
        call('CreateCharacter', wanted).then(() => { close(); actions.refreshCharacters(); }, (e) => {
          dlg.confirm.disabled = false;
          name.setError(HM.bridge.error(e).message || 'Could not create that character.');
        });
      },
    });
    name.input.addEventListener('keydown', (e) => { if (e.key === 'Enter') dlg.confirm.click(); });
  }

  function deleteDialog(c, actions) {
    const word = HM.ui.field({ label: 'Type ' + DELETE_WORD + ' to confirm', placeholder: DELETE_WORD, autocomplete: 'off' });
    const ok = () => word.input.value.trim().toUpperCase() === DELETE_WORD;
    const dlg = HM.ui.modal({
      title: 'Delete ' + shownName(c) + '?',
      danger: true,
      body: h('div', { class: 'stack-12' },
        h('p', { text: 'This permanently deletes the character, its level, its inventory and its position. This cannot be undone.' }),
        h('p', { class: 'muted', text: 'Player id ' + c.profileId + ' is retired and will not be reused.' }),
        word),
      confirmLabel: 'Delete character',
      confirmDisabled: true,
      focusFirstInput: true,
      onConfirm: (close) => {
        if (!ok()) return;
        dlg.confirm.disabled = true;
        call('DeleteCharacter', c.profileId).then(() => { close(); actions.refreshCharacters(); }, (e) => {
          const err = HM.bridge.error(e);
          dlg.confirm.disabled = false;
          word.setError(err.message || 'Could not delete that character.');
          // It may be gone already (deleted on another PC): the list behind follows.
          actions.refreshCharacters();
        });
      },
    });
    word.input.addEventListener('input', () => { dlg.confirm.disabled = !ok(); });
    word.input.addEventListener('keydown', (e) => { if (e.key === 'Enter' && !dlg.confirm.disabled) dlg.confirm.click(); });
  }

  function playAs(c, actions) {
    call('PlayAs', c.profileId).then(() => actions.go('home'), actions.showError);
  }

  function detailLine(c) {
    const extra = [];
    const made = HM.fmt.shortDate(c.createdAt);
    const played = HM.fmt.relTime(c.lastPlayedAt);
    if (made) extra.push('Created ' + made);
    if (played) extra.push('Last played ' + played);
    return 'id ' + c.profileId + (extra.length ? '  ·  ' + extra.join(' · ') : '');
  }

  // The footer's gold Play plays the selected character; another row offers
  // "Play as", pressable exactly when that Play is (not during a run).
  function row(c, chars, playable, actions) {
    const selected = c.profileId === chars.selectedId;
    const name = shownName(c);
    const play = selected ? null : HM.ui.button({
      variant: 'ghost', label: 'Play as', disabled: !playable,
      onClick: (e) => { e.stopPropagation(); playAs(c, actions); },
    });
    const del = chars.manage ? HM.ui.button({
      variant: 'icon', icon: 'trash', class: 'btn--quiet-danger', title: 'Delete ' + name, ariaLabel: 'Delete ' + name,
      onClick: (e) => { e.stopPropagation(); deleteDialog(c, actions); },
    }) : null;
    const el = h('div', { class: 'row char-row' + (selected ? ' is-selected' : '') },
      h('span', { class: 'avatar avatar--sm', 'aria-hidden': 'true', text: name.charAt(0).toUpperCase() }),
      h('div', { class: 'char-id' },
        h('div', { class: 'char-name' }, h('span', { class: 'char-title', text: name }), selected ? h('span', { class: 'badge', text: 'selected' }) : null),
        h('div', { class: 't-num faint char-meta', text: detailLine(c) })),
      play, del);
    if (!selected) {
      el.addEventListener('click', () => {
        call('SelectCharacter', c.profileId).then(() => actions.refreshCharacters(), actions.showError);
      });
    }
    return el;
  }

  function newRow(chars, actions) {
    const used = chars.items.length;
    const free = Math.max(0, chars.slots - used);
    if (!free) {
      return h('div', { class: 'row char-new is-disabled', 'aria-disabled': 'true' },
        h('span', { class: 'avatar avatar--sm avatar--dashed', 'aria-hidden': 'true' }, HM.icon('plus')),
        h('div', { class: 'char-id' },
          h('div', { class: 'muted', text: 'All ' + chars.slots + ' slots used' }),
          h('div', { class: 't-small faint', text: 'Delete a character to free a slot.' })));
    }
    return h('button', { class: 'row char-new', type: 'button', onClick: () => createDialog(HM.store.get(), actions) },
      h('span', { class: 'avatar avatar--sm avatar--dashed', 'aria-hidden': 'true' }, HM.icon('plus')),
      h('span', { class: 'char-title', text: 'New character' }),
      h('span', { class: 't-num faint char-count', text: used + ' of ' + chars.slots + ' used' }));
  }

  function body(st, actions) {
    const chars = Object.assign({}, st.characters, { slots: Math.max(1, st.characters.slots || 1), items: st.characters.items || [] });
    if (!st.accounts.enabled) return localCard(st, actions);
    if (!st.account.loggedIn) return h('p', { class: 'muted', text: 'Log in to see your characters.' });
    if (chars.state === 'loading') {
      return h('div', { class: 'stack-8', 'aria-label': 'Loading characters' },
        [0, 1, 2].map(() => h('div', { class: 'skeleton char-skeleton' })));
    }
    if (chars.state === 'error') {
      // The offline notice already says the host is out of reach.
      if (HM.derive.offlineNoticed(st)) return null;
      return HM.ui.strip({
        tone: 'info', actionLabel: 'Retry', onAction: () => actions.refreshCharacters(),
        text: "Can't load your characters — " + HM.derive.serviceHost(st) + " isn't answering. You can still play; the launcher remembers your character.",
      });
    }
    if (!chars.items.length) {
      return h('div', { class: 'card char-empty stack-12' },
        h('img', { class: 'mark-faint', src: 'img/mark-64.png', srcset: 'img/mark-128.png 2x', alt: '' }),
        h('h3', { text: 'No characters' }),
        h('p', { class: 'muted', text: chars.manage ? 'Make one here, then press Play.' : 'Your character is created the first time you play.' }),
        chars.manage ? HM.ui.button({ variant: 'primary', label: 'New character', icon: 'plus', onClick: () => createDialog(HM.store.get(), actions) }) : null);
    }
    const playable = canPlayAs(st);
    return h('div', { class: 'card card--flush char-list' }, chars.items.map((c) => row(c, chars, playable, actions)), chars.manage ? newRow(chars, actions) : null);
  }

  function canPlayAs(st) {
    const v = HM.derive.playButton(st);
    return v.enabled && v.action !== 'ShowUnsupported';
  }

  function character(initial, actions) {
    const head = h('div');
    const content = h('div');
    const el = h('div', { class: 'char-panel stack-12' }, head, content);
    let memo = null;
    el.update = (st) => {
      const key = JSON.stringify([st.accounts.enabled, st.profileId, st.characters, st.account.loggedIn, canPlayAs(st),
        HM.derive.offlineNoticed(st), HM.derive.serviceHost(st)]);
      if (key === memo) return;
      memo = key;
      const many = (st.characters.items || []).length > 1 || (st.characters.slots || 1) > 1;
      HM.fill(head, HM.ui.subHead(st.accounts.enabled && many ? 'Characters' : 'Character'));
      const shown = body(st, actions);
      HM.fill(content, shown);
      // Nothing to show (the offline notice speaks for it): no empty heading.
      el.hidden = !shown;
    };
    return el;
  }

  HM.screens = HM.screens || {};
  HM.screens.character = character;
})(typeof window !== 'undefined' ? window : globalThis);
