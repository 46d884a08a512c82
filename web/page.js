// The frame every screen shares: the page state, the views, the game-client selector, opening
// addresses, and the messages to the program's window.
import { api } from './api.js';
import { $, h, toast } from './dom.js';
import { clientLabel } from './format.js';
import * as browse from './browse.js';
import * as settings from './settings.js';
import { loadBackups } from './restore.js';

// What every screen reads: the state record, the installed list and the running row actions.
export const page = {
  token: '',
  state: null,
  mine: null,
  mineLoading: false,
  busy: new Map(), // addon key -> label of its running action
  linkTarget: null, // {key, name} of the addon whose source is being chosen
};

export const VIEWS = ['mine', 'browse', 'settings'];

export function storedView() {
  try {
    return localStorage.getItem('view') || '';
  } catch {
    return '';
  }
}

export function showView(name) {
  browse.closePreview();
  browse.closeSearchHelp();
  const search = name === 'search';
  const view = search ? 'browse' : VIEWS.includes(name) ? name : 'mine';
  const leaving = VIEWS.find((v) => !$(`view-${v}`).hidden);
  for (const v of VIEWS) $(`view-${v}`).hidden = v !== view;
  for (const tab of document.querySelectorAll('.tab')) {
    tab.setAttribute('aria-selected', tab.dataset.view === view ? 'true' : 'false');
  }
  try {
    localStorage.setItem('view', name);
  } catch {
    // storage may be unavailable; the view is simply not remembered
  }
  if (leaving === 'browse' && view !== 'browse') page.linkTarget = null;
  if (view === 'browse') browse.openCatalogue();
  if (view === 'settings') {
    settings.checkKeys();
    loadBackups();
  }
  if (search) browse.focusSearch();
}

export async function loadState() {
  page.state = await api('/api/state');
  fillClients();
  applyWords();
  settings.renderSettings();
  browse.resetCatalogue();
}

// The desktop's own words for the texts that name it (its file manager, logging in), from the
// state; neutral ones until the state has come.
const NEUTRAL_WORDS = {
  inFileManager: 'в файловом менеджере',
  withSystem: 'вместе с системой',
  loginToSystem: 'входа в систему',
  system: 'система',
  startupManager: 'в настройках автозапуска',
  addonsPath: 'Interface/AddOns',
  zipPathExample: '…/Загрузки/Addon.zip',
  copyPathHint: 'путь можно скопировать в файловом менеджере',
};

export function words() {
  const given = (page.state && page.state.words) || {};
  const out = { ...NEUTRAL_WORDS };
  for (const k of Object.keys(out)) if (typeof given[k] === 'string' && given[k]) out[k] = given[k];
  return out;
}

// Texts outside the settings that name the desktop.
function applyWords() {
  const w = words();
  $('btn-open-addons').title = `Открыть папку ${w.addonsPath} выбранного клиента ${w.inFileManager}`;
}

// Looks at the game clients again (the game may appear after start). Returns whether the set of
// clients or the current one changed; false also when the state could not be read.
export async function refreshState() {
  let next;
  try {
    next = await api('/api/state');
  } catch {
    return false;
  }
  const pick = (s) => JSON.stringify([s ? s.installs : null, s ? s.current : null]);
  const changed = pick(page.state) !== pick(next);
  page.state = next;
  if (changed) {
    fillClients();
    applyWords();
    settings.renderRootHint();
    browse.resetCatalogue();
  }
  return changed;
}

export function fillClients() {
  const sel = $('client-select');
  const installs = (page.state && page.state.installs) || [];
  if (!installs.length) {
    sel.replaceChildren(h('option', { value: '' }, 'Игра не найдена'));
    sel.disabled = true;
    return;
  }
  sel.replaceChildren(...installs.map((i) =>
    h('option', { value: i.client, selected: i.client === page.state.current }, clientLabel(i))));
  sel.value = page.state.current || installs[0].client;
  sel.disabled = false;
}

// The display name of the current client's flavor.
export function flavorName() {
  const s = page.state;
  const cur = s && (s.installs || []).find((i) => i.client === s.current);
  return cur ? cur.name : 'этой версии игры';
}

// Opens a web address in the user's browser through the program.
export async function openURL(url) {
  try {
    await api('/api/open', { target: 'url', url });
  } catch (e) {
    toast(e.message, 'error');
  }
}

// The program's window around the page, or null in an ordinary browser. Either way it is one
// object with postMessage(text) and a 'message' event carrying the window's answer (e.data): a web
// view of its own where the system has one, a WebKit message handler whose reply is the answer.
let bridge;
export function hostBridge() {
  if (bridge !== undefined) return bridge;
  bridge = null;
  const wv = window.chrome && window.chrome.webview;
  const wk = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  if (wv && typeof wv.postMessage === 'function') {
    bridge = wv;
  } else if (wk && typeof wk.postMessage === 'function') {
    const events = new EventTarget();
    bridge = {
      postMessage(text) {
        Promise.resolve(wk.postMessage(text))
          .then((answer) => {
            if (typeof answer === 'string') events.dispatchEvent(new MessageEvent('message', { data: answer }));
          })
          .catch(() => {});
      },
      addEventListener: (type, fn) => events.addEventListener(type, fn),
      removeEventListener: (type, fn) => events.removeEventListener(type, fn),
    };
  }
  return bridge;
}

// Posts a text to the program's window; outside it there is nobody to tell.
export function hostMessage(text) {
  const host = hostBridge();
  if (host) host.postMessage(text);
}
