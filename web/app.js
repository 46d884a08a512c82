// The page's entry: wiring of the shared controls, the opening animation and the start-up.
import { api, setToken, retryAt } from './api.js';
import { $, toast, notice, decorateButtons, initDialog } from './dom.js';
import { updatesText, updateMark } from './format.js';
import {
  page, VIEWS, storedView, showView, loadState, refreshState, fillClients, hostBridge, hostMessage, openURL,
} from './page.js';
import { initMine, loadMine, renderMine, lastCheck, mineFailed } from './mine.js';
import * as browse from './browse.js';
import * as settings from './settings.js';
import { initTransfer } from './transfer.js';

page.token = document.querySelector('meta[name="token"]').content;
setToken(page.token);

// ---- shared controls ----

function wire() {
  decorateButtons();
  initDialog();
  settings.initSettings();
  browse.initBrowse();
  initMine();
  initTransfer();
  fillClients();

  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => showView(tab.dataset.view));
  }
  window.addEventListener('hashchange', () => {
    const name = location.hash.slice(1);
    if (VIEWS.includes(name) || name === 'search') showView(name);
  });

  const sel = $('client-select');
  sel.addEventListener('change', async () => {
    try {
      page.state = await api('/api/settings', { client: sel.value });
    } catch (e) {
      toast(e.message, 'error');
      fillClients();
      return;
    }
    fillClients();
    settings.renderSettings();
    browse.resetCatalogue();
    browse.rerunSearch();
    loadMine(false, false);
  });

  document.addEventListener('click', (e) => {
    const opener = e.target.closest('[data-open]');
    if (opener) {
      api('/api/open', { target: opener.dataset.open }).catch((err) => toast(err.message, 'error'));
      return;
    }
    // Web links open in the user's browser, never inside the window.
    const a = e.target.closest('a[href]');
    if (a && /^https?:/i.test(a.getAttribute('href'))) {
      e.preventDefault();
      openURL(a.href);
    }
  });
}

// ---- background work ----

// Links handed over by the program and events from outside the page, one long request at a time.
async function watchLinks() {
  for (;;) {
    let answer;
    try {
      answer = await api('/api/links');
    } catch {
      // A program without this route is asked again only after the pause the request module keeps.
      const pause = Math.max(3000, retryAt('/api/links') - Date.now());
      await new Promise((r) => setTimeout(r, pause));
      continue;
    }
    if (answer.changed && page.state && !page.busy.size && !page.mineLoading) loadMine(false, true);
    if (answer.appUpdate) settings.checkAppUpdate(true, true);
    for (const link of Array.isArray(answer.links) ? answer.links : []) {
      await browse.openLink(link);
    }
  }
}

let lastStateTry = 0;

async function autoCheck() {
  if (page.mineLoading || page.busy.size) return;
  if (!page.state || !page.state.current || mineFailed) {
    // No game yet (or the program could not be read): look again, at most every 15 s.
    if (Date.now() - lastStateTry < 14500) return; // timers may fire a little early
    lastStateTry = Date.now();
    if (!page.state) {
      try {
        await loadState();
      } catch {
        return;
      }
    } else {
      await refreshState();
    }
    if (page.state.installs && page.state.installs.length) loadMine(false, true);
    return;
  }
  if (Date.now() - settings.appCheckedAt > 5 * 60000) settings.checkAppUpdate(false, false);
  const every = Number(page.state.checkEvery) || 0;
  if (!every || Date.now() - lastCheck < every * 60000) return;
  const seen = new Set((page.mine ? page.mine.items : []).filter((i) => i.status === 'update').map(updateMark));
  await refreshState();
  await loadMine(true, true);
  const fresh = (page.mine ? page.mine.items : []).filter((i) => i.status === 'update' && !seen.has(updateMark(i)));
  const text = updatesText(fresh);
  if (text) {
    hostMessage(`attention:${text}`);
    toast(text, 'info');
  }
}

// ---- opening animation ----

function intro() {
  const el = $('intro');
  const reduced = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  if (reduced) {
    el.remove();
    document.body.classList.remove('intro-wait');
    return;
  }
  let played = false;
  const play = () => {
    if (played) return;
    if (document.visibilityState !== 'visible') {
      document.addEventListener('visibilitychange', play, { once: true });
      return;
    }
    played = true;
    document.body.classList.add('intro-play');
    setTimeout(() => {
      document.body.classList.remove('intro-wait');
      document.body.classList.add('intro-out');
    }, 800);
    setTimeout(() => {
      el.remove();
      document.body.classList.remove('intro-play', 'intro-out');
    }, 1700);
  };
  const wv = hostBridge();
  if (wv) {
    wv.addEventListener('message', (e) => {
      if (e.data === 'ready') play();
    });
    setTimeout(play, 2500);
  } else {
    play();
  }
}

// ---- start-up ----

async function start() {
  const fragment = location.hash.slice(1);
  const remembered = storedView();
  const first = [...VIEWS, 'search'].includes(fragment) ? fragment
    : [...VIEWS, 'search'].includes(remembered) ? remembered : 'mine';
  showView(first);
  try {
    await loadState();
  } catch (e) {
    $('mine-notice').replaceChildren(notice('err', e.message));
  }
  lastStateTry = Date.now();
  watchLinks();
  if (page.state) loadMine(false, false);
  setInterval(() => api('/api/ping').catch(() => {}), 20000);
  setInterval(autoCheck, 15000);
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') autoCheck();
  });
  settings.checkAppUpdate(false, false);
}

wire();
intro();
hostMessage('ready');
renderMine();
start();
