// The Play screen: first-run cards, notices, the character panel and the news
// down a scrolling column; a footer with the status line or live progress
// and the Play control. Each part rebuilds only when its own data changed.
(function (global) {
  'use strict';
  const HM = (global.HM = global.HM || {});
  const { h } = HM;
  // The play states of a running job (Play or Repair).
  const JOB_RUNS = new Set(['updating', 'repairing', 'launching']);

  function playerIdCard(st, actions) {
    return h('div', { class: 'card stack-12 first-run-pid' },
      HM.ui.subHead('Your player id'),
      h('p', { text: 'This number is your character. Write it down.' }),
      h('div', { class: 'pid-row' },
        h('span', { class: 't-num-lg selectable', text: HM.fmt.digits(st.profileId) }),
        HM.ui.copyButton('Copy', () => st.profileId)),
      h('p', { class: 't-small muted', text: 'Enter it in Settings on another PC to keep playing as yourself. Accounts are coming; this id carries over.' }),
      h('div', { class: 'card-foot' }, HM.ui.button({ label: 'Got it', onClick: () => actions.dismiss('playerId') })));
  }

  function installStrip(st, actions) {
    return HM.ui.strip({
      tone: 'info',
      text: 'First time: this downloads about ' + HM.fmt.bytes(st.client.bytesToDownload) +
        ' into your Skyrim folder. Nothing is changed outside it, and Settings → Verify & repair puts it back if anything goes wrong.',
      dismissible: true,
      onDismiss: () => actions.dismiss('install'),
    });
  }

  function noticeStrip(n, actions) {
    const actionable = n.action && n.actionLabel;
    const text = n.lines && n.lines.length
      ? h('div', { class: 'strip-text' }, h('p', { text: n.text }),
        h('ul', { class: 'strip-lines' }, n.lines.map((line) => h('li', { text: line }))))
      : n.text;
    return HM.ui.strip({
      tone: n.tone || 'info', title: n.title, text, hint: n.hint || null, details: n.detail || null,
      actionLabel: actionable ? n.actionLabel : null,
      onAction: actionable ? () => actions.runAction(n.action) : null,
      dismissible: n.dismissible !== false,
      onDismiss: () => actions.dismissNotice(n.id),
    });
  }

  function home(initial, actions) {
    const firstRun = h('div', { class: 'stack-16 first-run' });
    const notices = h('div', { class: 'stack-8 notices' });
    const panel = HM.screens.character ? HM.screens.character(initial, actions, { embed: true }) : h('div');
    const news = h('div', { class: 'news-box' });
    const column = h('div', { class: 'home-col' }, firstRun, notices, panel,
      h('div', { class: 'home-news stack-12' }, HM.ui.subHead('News'), news));

    const progress = HM.ui.progressBar({ liveRegion: true });
    const statusLine = h('div', { class: 'status-line' });
    const closeBtn = HM.ui.button({ variant: 'ghost', label: 'Close launcher', onClick: () => HM.bridge.quit() });
    // Every running job can be stopped from here: downloaded files are kept.
    const cancelJob = () => actions.runAction('Cancel');
    const cancelBtn = HM.ui.button({ variant: 'ghost', label: 'Cancel', class: 'play-cancel', onClick: cancelJob });
    const right = h('div', { class: 'play-side' });
    let control = null;
    let variant = '';
    const footer = h('div', { class: 'play-footer' }, h('div', { class: 'play-left' }, statusLine, progress), right);
    const el = h('section', { class: 'screen-home', dataset: { screen: 'home' } }, column, footer);
    const memo = { firstRun: null, notices: null, news: null };

    function press() {
      const v = HM.derive.playButton(HM.store.get());
      if (!v.enabled) return;
      if (v.action === 'ShowUnsupported') {
        actions.showUnsupported();
        return;
      }
      progress.reset();
      HM.bridge.call(v.action).catch(actions.showError);
    }

    function drawControl(v) {
      const want = v.demoted ? 'btn--playalt' : 'btn--play';
      if (want !== variant) {
        const next = h('button', { class: 'btn ' + want, type: 'button', onClick: press });
        const hadFocus = control && document.activeElement === control;
        if (control) control.replaceWith(next);
        else right.append(next, closeBtn, cancelBtn);
        control = next;
        variant = want;
        if (hadFocus) next.focus();
      }
      control.disabled = !v.enabled;
      control.classList.toggle('is-busy', v.busy);
      if (v.busy) control.setAttribute('aria-busy', 'true');
      else control.removeAttribute('aria-busy');
      const label = h('span', { class: 'btn-label', text: v.label });
      HM.fill(control, v.busy ? HM.ui.spinner() : null, label);
    }

    function drawStatus(st, v) {
      const update = HM.updateLabel(st);
      if (update) {
        HM.fill(statusLine, h('span', { class: 'status-text', text: update }),
          HM.ui.button({ variant: 'ghost', label: 'Update & restart', onClick: () => actions.runAction('ApplyLauncherUpdate') }));
        return;
      }
      let mark = null;
      if (!v.sub) mark = null;
      else if (v.tone === 'ok') mark = h('span', { class: 'status-icon is-ok' }, HM.icon('check'));
      else if (v.tone === 'warning') mark = h('span', { class: 'status-icon is-warning' }, HM.icon('alert'));
      HM.fill(statusLine, mark, h('span', { class: 'status-text', text: v.sub }));
    }

    el.update = (st) => {
      const frKey = JSON.stringify([st.firstRun, st.profileId, st.accounts.enabled]);
      if (frKey !== memo.firstRun) {
        memo.firstRun = frKey;
        HM.fill(firstRun,
          st.firstRun.playerId && st.profileId && !st.accounts.enabled ? playerIdCard(st, actions) : null,
          st.firstRun.install ? installStrip(st, actions) : null);
        firstRun.hidden = !firstRun.firstChild;
      }
      const nKey = JSON.stringify(st.notices);
      if (nKey !== memo.notices) {
        memo.notices = nKey;
        HM.fill(notices, st.notices.map((n) => noticeStrip(n, actions)));
        notices.hidden = !st.notices.length;
      }
      if (typeof panel.update === 'function') panel.update(st);
      const newsKey = JSON.stringify([st.news.state, (st.news.items || []).map((i) => i.id)]);
      if (newsKey !== memo.news) {
        memo.news = newsKey;
        HM.fill(news, HM.ui.newsList(st.news, (url) => HM.bridge.openURL(url), () => actions.refreshNews()));
      }
      const v = HM.derive.playButton(st);
      const playHadFocus = !!control && document.activeElement === control;
      drawControl(v);
      closeBtn.hidden = st.play.state !== 'running';
      cancelBtn.hidden = !JOB_RUNS.has(st.play.state);
      // Play pressed from the keyboard: the focus waits on Cancel meanwhile.
      if (playHadFocus && control.disabled && !cancelBtn.hidden) cancelBtn.focus();
      statusLine.hidden = !!st.progress;
      progress.update(st.progress);
      if (!st.progress) drawStatus(st, v);
    };
    // The focus goes to Play, else to the first character (or to New
    // character where there is none), as soon as one can take it (a sign-in
    // lands here before the state and the list have arrived); the player's
    // own move ends the wait.
    let wantFocus = false;
    function placeFocus() {
      if (!wantFocus) return;
      const active = document.activeElement;
      if (active && active !== document.body && el.contains(active)) {
        wantFocus = false;
        return;
      }
      if (active && active !== document.body) return;
      // Play may be pressable until the list says there is no character.
      const st = HM.store.get();
      if (st.accounts.enabled && st.account.loggedIn && st.characters.state === 'loading') return;
      // A realm with no characters yet: making one is the next step.
      const target = control && !control.disabled ? control : panel.querySelector('.char-row button, button.char-new, .char-empty .btn');
      if (!target) return;
      target.focus();
      wantFocus = false;
    }
    el.focus = () => {
      wantFocus = true;
      placeFocus();
    };
    const drawn = el.update;
    el.update = (st) => {
      drawn(st);
      placeFocus();
    };
    el.onKey = (e) => {
      if (e.key !== 'Escape' || !JOB_RUNS.has(HM.store.get().play.state)) return false;
      cancelJob();
      return true;
    };
    el.playEnabled = () => !!control && !control.disabled;
    el.play = () => { if (control) control.click(); };
    return el;
  }

  HM.screens = HM.screens || {};
  HM.screens.home = home;
})(typeof window !== 'undefined' ? window : globalThis);
