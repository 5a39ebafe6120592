// A plain view of the launcher's state, read at start and on every push.
(function (global) {
  'use strict';
  const HM = global.HM;

  function render(state) {
    const body = HM.qs('#body');
    const bar = HM.h('div', { class: 'titlebar' },
      HM.h('span', { class: 'title', text: 'Hollowmarch' }),
      HM.h('span', { class: 'spacer' }),
      HM.h('button', { class: 'winbtn', 'aria-label': 'Minimise', onClick: () => HM.bridge.minimise() }, HM.icon('minimise')),
      HM.h('button', { class: 'winbtn close', 'aria-label': 'Close', onClick: () => HM.bridge.call('Close').catch(() => HM.bridge.quit()) }, HM.icon('close')));
    const launcher = state.launcher || {};
    const server = state.server || {};
    const view = HM.h('main', { class: 'content', id: 'state-view', dataset: { ready: String(!!state.ready) } },
      HM.h('h1', { text: 'Hollowmarch ' + (launcher.version || '') }),
      HM.h('p', { id: 'phase', text: 'Phase: ' + ((state.phase || {}).phase || '') }),
      HM.h('p', { id: 'server', text: 'Server: ' + (server.state || '') }),
      HM.h('p', { id: 'manifest', text: 'Manifest: ' + (launcher.manifestUrl || '') }),
      HM.h('pre', { class: 'raw', text: JSON.stringify(state, null, 2) }));
    HM.fill(body, HM.h('div', { class: 'aurora', 'aria-hidden': 'true' }), view);
    const old = HM.qs('.titlebar');
    if (old) old.remove();
    HM.qs('#win').insertBefore(bar, body);
  }

  function showError(e) {
    HM.fill(HM.qs('#body'), HM.h('main', { class: 'content error', id: 'state-error' },
      HM.h('h1', { text: 'The launcher could not start' }), HM.h('p', { text: e.message })));
  }

  function boot() {
    HM.bridge.on('launcher:state', render);
    HM.bridge.call('GetState').then(render, showError);
  }

  HM.app = { boot };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})(window);
