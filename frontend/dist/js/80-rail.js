// The realm rail beside the content: the realm rows with their quick retries
// while only the manifest's realm is known, the account block and the server
// status chip. The shell makes it once and hands it its actions.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;
  const store = HM.store;
  const call = (name, ...args) => HM.bridge.call(name, ...args);

  const REALM_RETRIES = 5;
  const REALM_RETRY_MS = 2500;

  // The realm the chip pinged shows the ping's own figure, so that the rail
  // and the chip never give two counts for one realm; the others show the
  // service's list.
  function liveFigure(r, status, stale) {
    if (!status || status.realm !== r.key) return r;
    // Its last answer is old: neither it nor the list's figure is known now.
    if (stale) return Object.assign({}, r, { unknown: true });
    if (status.state === 'online') return Object.assign({}, r, { online: true, players: status.players, maxPlayers: status.maxPlayers });
    if (status.state === 'offline') return Object.assign({}, r, { online: false });
    return r;
  }

  function population(r) {
    return r.maxPlayers > 0 ? r.players + ' / ' + r.maxPlayers : String(r.players || 0);
  }

  // Without accounts there are no realms to choose: the PC plays on the one
  // server under its player ID, and the rail says so. Only a manifest (which
  // names the client version) tells; without one nothing is known.
  function emptyLine(st, seenReal) {
    if (!seenReal) return 'Looking for realms…';
    if (!st.accounts.enabled && st.client.version) return "Accounts aren't enabled yet — you're playing with a player ID on this PC.";
    return 'No realms are available right now.';
  }

  // `actions` are the shell's (it uses refreshCharacters, refreshStatus,
  // announce, showError and logoutDialog). The element offers update(st),
  // refresh() (ask for the realms), poll() (ask again even if asked already)
  // and select(key).
  function rail(actions) {
    const seen = { real: false, asked: false, failed: false, retries: 0, retryTimer: 0 };
    const realms = h('div', { class: 'realms' });
    const empty = h('p', { class: 'rail-empty', text: 'Looking for realms…' });
    const accountName = h('span', { class: 'account-name' });
    const account = h('div', { class: 'account', hidden: true }, accountName,
      h('button', { class: 'link-btn', type: 'button', title: 'Log out of this PC', text: 'Log out', onClick: () => actions.logoutDialog() }));
    const chip = HM.ui.statusChip(() => actions.refreshStatus(true));
    const el = h('aside', { class: 'rail', 'aria-label': 'Realms and server status' },
      h('img', {
        class: 'rail-mark', src: 'img/mark-48.png', alt: '', width: '40', height: '40', draggable: 'false',
        srcset: 'img/mark-48.png 1.2x, img/mark-64.png 1.6x, img/mark-128.png 3.2x',
      }),
      h('h2', { class: 'rail-head t-label', text: 'Realms' }),
      realms,
      empty,
      h('div', { class: 'rail-spacer' }),
      HM.ui.runes('ᛋ ᚲ ᛦ ᚱ ᛁ ᛗ'),
      account,
      chip);

    function row(listed, selected, provisional, status) {
      const r = liveFigure(listed, status, chip.stale());
      let mode = 'checking';
      let sub = 'checking';
      let tip = 'Checking ' + r.name + '…';
      if (r.unknown) {
        sub = 'not checked';
        tip = r.name + ' has not answered lately';
      } else if (!provisional && r.online) {
        mode = 'online';
        sub = population(r);
        tip = r.name + ' — ' + population(r) + ' playing';
      } else if (!provisional) {
        mode = 'offline';
        sub = 'offline';
        tip = r.name + ' is not answering';
      }
      const isSel = r.key === selected;
      return h('button', {
        class: 'realm is-' + mode + (isSel ? ' is-selected' : ''),
        type: 'button',
        title: tip,
        'aria-current': isSel ? 'true' : null,
        onClick: () => select(r.key),
      },
      h('span', { class: 'realm-dot', 'aria-hidden': 'true' }),
      h('span', { class: 'realm-name', text: r.name || r.key }),
      h('span', { class: 'realm-sub', text: sub }));
    }

    function drawRealms(st) {
      const { items, selected, provisional } = st.realms;
      const list = items || [];
      if (!provisional && list.length) seen.real = true;
      const live = list.map((r) => liveFigure(r, st.status, chip.stale()));
      const key = JSON.stringify([live, selected, !!provisional]);
      if (realms.dataset.key !== key) {
        realms.dataset.key = key;
        const hadFocus = realms.contains(document.activeElement) ? document.activeElement.textContent : null;
        HM.fill(realms, list.map((r) => row(r, selected, !!provisional, st.status)));
        if (hadFocus !== null) {
          const same = HM.qsa('.realm', realms).find((b) => hadFocus.startsWith(b.querySelector('.realm-name').textContent));
          if (same) same.focus();
        }
      }
      realms.hidden = list.length === 0;
      // Rows of the last list stay, each with what is known of it; the
      // failure is said here only when there are none.
      empty.hidden = list.length > 0;
      if (seen.failed) empty.textContent = 'Could not reach the realm list.';
      else if (!list.length) empty.textContent = emptyLine(st, seen.real);
    }

    function drawAccount(st) {
      const show = st.accounts.enabled && st.account.loggedIn;
      account.hidden = !show;
      if (!show) return;
      const a = st.account;
      accountName.textContent = a.displayName || a.email || 'Signed in';
      accountName.title = a.email || a.displayName || '';
    }

    function refresh() {
      seen.asked = true;
      return call('Realms').then((r) => {
        seen.failed = false;
        if (r.provisional) {
          if (seen.retries < REALM_RETRIES) {
            seen.retries++;
            clearTimeout(seen.retryTimer);
            seen.retryTimer = setTimeout(() => { seen.asked = false; refresh(); }, REALM_RETRY_MS);
          }
        } else {
          seen.retries = 0;
          seen.real = true;
        }
        store.replace({ realms: { items: r.items, selected: r.selected, provisional: !!r.provisional } });
        // The status asked before the list came is the manifest's server's:
        // the chosen realm's is asked for now.
        if (!r.provisional && store.get().status.realm !== r.selected) actions.refreshStatus();
      }, () => {
        seen.failed = true;
        drawRealms(store.get());
      });
    }

    function select(key) {
      if (store.get().realms.selected === key) return Promise.resolve();
      store.patch({ characters: { items: [], state: 'loading', selectedId: 0 } });
      return call('SelectRealm', key).then((r) => {
        store.replace({ realms: { items: r.items, selected: r.selected, provisional: !!r.provisional } });
        actions.refreshCharacters();
        actions.refreshStatus(true);
        actions.announce('Realm changed to ' + key);
      }, (e) => {
        actions.refreshCharacters();
        actions.showError(e);
      });
    }

    // Asks for the realms until a real list has come, once per reset.
    el.update = (st) => {
      if (!seen.real && !seen.asked && st.accounts.enabled) refresh();
      // The chip follows the chosen realm: a status of another one (a ping
      // still on its way when the choice changed) is not shown as its.
      const sel = st.realms.selected;
      const other = st.accounts.enabled && sel && st.status.realm && st.status.realm !== sel;
      chip.update(other ? { state: 'checking' } : st.status, HM.derive.manifestHost(st));
      drawAccount(st);
      drawRealms(st);
    };
    // Grown old, the chip's figure no longer stands for its realm's row.
    chip.onStale = () => drawRealms(store.get());
    el.refresh = refresh;
    el.poll = () => {
      seen.asked = false;
      return refresh();
    };
    el.select = select;
    return el;
  }

  HM.rail = rail;
})(typeof window !== 'undefined' ? window : globalThis);
