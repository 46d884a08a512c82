// The settings tab: the game folder, the release channel, how often to check, start at login and
// the tray, the order and switches of the sites, and the player's own site keys with a live check
// of each. Every change is sent at once; the program answers with its new state, and the form
// always mirrors the state in effect.
import { api } from './api.js';
import { $, h, icon, setLabel, toast, confirmDialog, withIcon, siteIcon } from './dom.js';
import { sourceName, keyStatusView, sourceChipView, rootHint, changeDate } from './format.js';
import { page, fillClients, words } from './page.js';
import { loadMine, addonsBusy } from './mine.js';
import * as browse from './browse.js';

const KEYED = ['curseforge', 'wago', 'github'];
// Where each key comes from: the address in the state's "pages", and the link's text.
const KEY_PAGES = {
  curseforge: ['curseforgeConsole', (host) => `получить ключ в ${host}`],
  wago: ['wagoSubscribe', () => 'ключ для подписчиков Wago'],
  github: ['githubTokenPage', () => 'токен без прав поднимает лимит запросов'],
};

// Per keyed site: absent (not asked), 'checking', or {level, message}. Kept until the key is
// saved again or removed, or the page is reloaded.
const keyStatus = new Map();
// Per keyed site, a number that moves on whenever its check is forgotten, so that the answer of
// a check overtaken by a new key is dropped.
const keyEpoch = new Map();

const settingsShown = () => !$('view-settings').hidden;

function sourceOf(id) {
  return ((page.state && page.state.sources) || []).find((s) => s.id === id);
}

function hasKey(site) {
  const src = sourceOf(site);
  return !!(src && src.hasKey);
}

function forgetCheck(site) {
  keyStatus.delete(site);
  keyEpoch.set(site, (keyEpoch.get(site) || 0) + 1);
}

// ---- saving ----

// Sends a change (only the keys that changed) and redraws from the program's answer. A refusal
// is shown, and the form is drawn again from the state the program really has.
export async function saveSettings(patch, text) {
  let next;
  try {
    next = await api('/api/settings', patch);
  } catch (e) {
    toast(e.message, 'error');
    // Part of a change may have been saved before the refusal; show what is in effect.
    try {
      page.state = await api('/api/state');
      fillClients();
    } catch {
      // the last state known stays on screen
    }
    renderSettings();
    return false;
  }
  page.state = next;
  fillClients();
  renderSettings();
  browse.resetCatalogue();
  if (text) toast(text);
  browse.rerunSearch();
  loadMine(false, false);
  return true;
}

// ---- drawing ----

export function renderRootHint() {
  $('set-root-hint').textContent = rootHint(page.state && page.state.installs);
}

function renderAutostart() {
  const w = words();
  const a = page.state.autostart || {};
  const box = $('set-autostart');
  box.checked = !!a.enabled;
  // Switched on but no longer possible: the box stays usable so that it can be switched off.
  box.disabled = !a.available && !a.enabled;
  $('set-autostart-label').textContent = `Запускать ${w.withSystem}`;
  let hint;
  if (box.disabled) {
    hint = a.reason || '';
  } else {
    hint = `После ${w.loginToSystem} программа сразу появляется значком в трее, а окно и проверку обновлений `
      + 'загружает не раньше чем через минуту, когда компьютер освободится, и с пониженным приоритетом, чтобы '
      + 'не тормозить запуск остальных программ. Щелчок по значку открывает окно сразу.';
    if (!a.enabled) hint += ` Отключить запуск можно и ${w.startupManager}.`;
  }
  $('set-autostart-hint').textContent = hint;
}

function selectValue(select, value, label) {
  const text = String(value);
  if (![...select.options].some((o) => o.value === text)) {
    // A value the file holds but the list does not offer is shown as it is, not as a blank.
    select.querySelector('option[data-extra]')?.remove();
    select.append(h('option', { value: text, 'data-extra': true }, label));
  }
  select.value = text;
}

function renderSources() {
  const list = page.state.sources || [];
  const rows = list.map((src, i) => {
    const chip = sourceChipView(src, keyStatus.get(src.id));
    const move = (by, iconName, title, label) => h('button', {
      class: 'btn icon', type: 'button', title, 'aria-label': `${label} ${src.name}`,
      disabled: i + by < 0 || i + by >= list.length, dataset: { move: String(by) },
      onclick: () => moveSource(src.id, by),
    }, icon(iconName));
    return h('div', { class: 'source-row', dataset: { source: src.id } },
      h('label', { class: 'check source-name' },
        h('input', { type: 'checkbox', checked: !!src.enabled, onchange: (e) => switchSource(src.id, e.currentTarget.checked) }),
        siteIcon(src.id), h('span', null, src.name)),
      h('span', { class: `chip tone-${chip.tone}` }, chip.text),
      h('span', { class: 'source-move' }, move(-1, 'up', 'Выше', 'Поднять'), move(1, 'down', 'Ниже', 'Опустить')));
  });
  $('set-sources').replaceChildren(...rows);
}

function renderKeyStatus(site) {
  const line = $(`key-status-${site}`);
  const st = keyStatus.get(site);
  if (st === 'checking') {
    line.className = 'key-status is-muted';
    line.textContent = 'Проверяю ключ…';
    return;
  }
  const view = st ? keyStatusView(st) : { text: '', tone: 'muted' };
  line.className = `key-status is-${view.tone}`;
  line.textContent = view.text;
}

function renderKeys() {
  const pages = (page.state && page.state.pages) || {};
  for (const site of KEYED) {
    const box = $(`key-${site}`);
    box.value = '';
    box.placeholder = hasKey(site) ? 'ключ сохранён' : 'ключ не задан';
    renderKeyStatus(site);
    const [field, text] = KEY_PAGES[site];
    const link = $(`key-link-${site}`);
    let url = null;
    try {
      url = pages[field] ? new URL(pages[field]) : null;
    } catch {
      url = null;
    }
    link.hidden = !url || !/^https?:$/.test(url.protocol);
    if (!link.hidden) {
      link.href = url.href;
      link.textContent = text(url.hostname);
    }
  }
}

// ---- the assistants' endpoint ----

// The command that connects Claude Code, with the address and the token in it.
export function mcpCommand(mcp) {
  return `claude mcp add --scope user --transport http quorvane ${mcp.url}`
    + ` --header "Authorization: Bearer ${mcp.token || '…'}"`;
}

// Writes a text to the clipboard; where the page may not use the clipboard itself, the text is
// selected in its box and copied the old way.
async function copyText(text, box) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    box.focus();
    box.select();
    try {
      return document.execCommand('copy');
    } catch {
      return false;
    }
  }
}

function renderMCP() {
  const mcp = page.state.mcp || {};
  const box = $('set-mcp');
  if (!mcp.url) {
    box.replaceChildren(h('p', { class: 'mcp-status is-muted' }, 'MCP выключен параметром запуска --mcp-port 0.'));
    return;
  }
  const status = mcp.running
    ? h('p', { class: 'mcp-status is-ok' }, `Работает: ${mcp.url}`)
    : h('p', { class: 'mcp-status is-err' }, `Не запущен: ${mcp.error || 'причина неизвестна'}`);
  const command = mcpCommand(mcp);
  const text = h('textarea', {
    id: 'mcp-command', class: 'mcp-command', readonly: true, rows: 3, spellcheck: 'false', autocomplete: 'off',
  });
  text.value = command;
  const copy = h('button', {
    id: 'btn-mcp-copy', class: 'btn', type: 'button',
    onclick: async () => {
      if (await copyText(command, text)) toast('Команда скопирован');
      else toast('Не удалось скопировать', 'error');
    },
  }, withIcon('copy', 'Копировать'));
  box.replaceChildren(
    status,
    h('label', { for: 'mcp-command' }, 'Подключить Claude Code (токен уже в команде, держите его при себе):'),
    text,
    copy,
    h('p', { class: 'note' }, 'Другим клиентам: Streamable HTTP по адресу выше, заголовок Authorization: Bearer и токен.'),
  );
}

// Redraws the whole form from the state; called with every new state.
export function renderSettings() {
  const s = page.state;
  if (!s) return;
  $('set-root').value = s.wowRoot || '';
  $('set-channel').value = ['stable', 'beta', 'alpha'].includes(s.channel) ? s.channel : 'stable';
  const every = Number(s.checkEvery) || 0;
  selectValue($('set-check'), every, `Каждые ${every} мин.`);
  renderRootHint();
  renderAutostart();
  $('set-tray').checked = !!s.closeToTray;
  renderMCP();
  $('about').textContent = `Quorvane ${s.version} · настройки: ${s.configDir}`;
  renderAppUpdate();
  renderSources();
  renderKeys();
  if (settingsShown()) checkKeys();
}

// ---- sites ----

function switchSource(id, on) {
  const disabled = (page.state.sources || [])
    .filter((s) => (s.id === id ? !on : !s.enabled))
    .map((s) => s.id);
  saveSettings({ disabled });
}

async function moveSource(id, by) {
  const order = (page.state.sources || []).map((s) => s.id);
  const i = order.indexOf(id);
  if (i < 0 || i + by < 0 || i + by >= order.length) return;
  [order[i], order[i + by]] = [order[i + by], order[i]];
  await saveSettings({ sources: order });
  // Keep the keyboard on the site that moved: the same arrow while it can still go that way.
  const row = $('set-sources').querySelector(`.source-row[data-source="${CSS.escape(id)}"]`);
  if (row && document.activeElement === document.body) {
    const same = row.querySelector(`[data-move="${by}"]`);
    (same && !same.disabled ? same : row.querySelector(`[data-move="${-by}"]`))?.focus();
  }
}

// ---- keys ----

export async function checkKey(site) {
  if (keyStatus.get(site) === 'checking') return;
  if (!hasKey(site)) {
    forgetCheck(site);
    renderKeyStatus(site);
    renderSources();
    return;
  }
  const epoch = keyEpoch.get(site) || 0;
  keyStatus.set(site, 'checking');
  renderKeyStatus(site);
  let st;
  try {
    const a = await api(`/api/keycheck?source=${encodeURIComponent(site)}`);
    st = { level: String(a.level ?? ''), message: String(a.message ?? '') };
  } catch (e) {
    st = { level: 'unknown', message: e.message };
  }
  if ((keyEpoch.get(site) || 0) !== epoch) return; // the key changed meanwhile
  keyStatus.set(site, st);
  renderKeyStatus(site);
  if (page.state) renderSources();
}

// Checks every saved key that has not been checked yet (on entering the tab).
export function checkKeys() {
  for (const site of KEYED) {
    if (hasKey(site) && !keyStatus.has(site)) checkKey(site);
  }
}

function saveKey(site) {
  const text = $(`key-${site}`).value.trim();
  if (!text) {
    toast('Вставьте ключ в поле', 'error');
    return;
  }
  forgetCheck(site);
  saveSettings({ keys: { [site]: text } }, `Ключ ${sourceName(site)} сохранён`);
}

function clearKey(site) {
  forgetCheck(site);
  saveSettings({ keys: { [site]: '' } }, `Ключ ${sourceName(site)} удалён`);
}

function askKeyCheck(site) {
  if (!hasKey(site)) {
    toast('Сначала сохраните ключ', 'error');
    return;
  }
  checkKey(site);
}

// ---- wiring ----

export function initSettings() {
  const root = $('set-root');
  const saveRoot = () => saveSettings({ wowRoot: root.value }, 'Папка игры сохранена');
  $('btn-save-root').addEventListener('click', saveRoot);
  root.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') saveRoot();
  });
  $('set-channel').addEventListener('change', (e) => saveSettings({ channel: e.currentTarget.value }));
  $('set-check').addEventListener('change', (e) => saveSettings({ checkEvery: Number(e.currentTarget.value) }));
  $('set-autostart').addEventListener('change', (e) => {
    const on = e.currentTarget.checked;
    const w = words();
    saveSettings({ autostart: on }, on ? `Quorvane будет запускаться ${w.withSystem}` : `Запуск ${w.withSystem} выключен`);
  });
  $('set-tray').addEventListener('change', (e) => {
    const on = e.currentTarget.checked;
    saveSettings({ closeToTray: on }, on ? 'Закрытое окно уходит в трей' : 'Закрытие окна завершает программу');
  });
  $('view-settings').addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b) return;
    if (b.dataset.saveKey) saveKey(b.dataset.saveKey);
    else if (b.dataset.checkKey) askKeyCheck(b.dataset.checkKey);
    else if (b.dataset.clearKey) clearKey(b.dataset.clearKey);
  });
  for (const site of KEYED) {
    $(`key-${site}`).addEventListener('keydown', (e) => {
      if (e.key === 'Enter') saveKey(site);
    });
  }
  $('btn-app-check').addEventListener('click', () => checkAppUpdate(true, true));
  $('app-update-btn').addEventListener('click', () => {
    if (appRel && appRel.newer && !appUpdating) whatsNew(appRel, false);
  });
  renderAppUpdate();
}

// ---- the program's own update ----

// The last answer of GET /api/appupdate, whether the program is being replaced, and the label of
// the header button while it is.
let appRel = null;
let appUpdating = false;
let appPhase = '';
export let appCheckedAt = 0;

// The newest version whose dialog «Что нового» was shown by itself, on this computer.
const SEEN_KEY = 'appNewSeen';

function seenVersion() {
  try {
    return localStorage.getItem(SEEN_KEY) || '';
  } catch {
    return '';
  }
}

function rememberSeen(version) {
  try {
    localStorage.setItem(SEEN_KEY, version);
  } catch {
    // without storage the dialog may come again after a reload
  }
}

function appNote() {
  let host = '';
  try {
    host = new URL((page.state && page.state.pages && page.state.pages.appUpdate) || '').hostname;
  } catch {
    host = '';
  }
  return `Quorvane спрашивает ${host || 'свой сайт'} при запуске и каждый час. О новой версии скажут окно «Что нового» `
    + 'со списком изменений, кнопка в шапке и уведомление значка в трее. Ставится она по кнопке «Обновить»: '
    + 'установщик скачивается, сверяется по контрольной сумме, программа закрывается, обновляется и запускается '
    + 'снова. Аддоны, настройки и ключи остаются.';
}

// The header button, the installed version in the settings and the card's note.
export function renderAppUpdate() {
  const newer = !!(appRel && appRel.newer);
  const btn = $('app-update-btn');
  btn.hidden = !newer && !appUpdating;
  btn.disabled = appUpdating;
  btn.classList.toggle('sheen', appUpdating);
  const label = appUpdating ? appPhase : newer ? `Обновить до ${appRel.latest}` : '';
  if (label) {
    setLabel(btn, label);
    btn.title = label;
  }
  const running = (page.state && page.state.version) || (appRel && appRel.current) || '';
  let text = running ? `Установлена ${running}` : '';
  if (text && newer) text += `, на сайте ${appRel.latest}`;
  else if (text && appRel) text += ', это последняя версия';
  $('app-version').textContent = text;
  $('app-note').textContent = appNote();
}

// The dialog «Что нового» for a newer release. Shown by itself (auto) once per version, and never
// over another dialog (the header button stays for later); from the button every time.
function whatsNew(rel, auto) {
  if (auto) {
    if ($('dialog').open) return;
    rememberSeen(rel.latest);
  }
  const body = [];
  if (rel.notes) body.push(h('p', null, String(rel.notes)));
  const changes = (Array.isArray(rel.changes) ? rel.changes : []).filter((c) => c && typeof c === 'object');
  if (changes.length) {
    body.push(h('div', { class: 'changes' }, changes.map((c) => {
      const date = changeDate(c.date);
      return [
        h('h3', null, date ? `${c.version} · ${date}` : String(c.version ?? '')),
        h('ul', null, (Array.isArray(c.items) ? c.items : []).map((item) => h('li', null, String(item).replaceAll('`', '')))),
      ];
    })));
  }
  if (!rel.notes && !changes.length) body.push(`Вышла Quorvane ${rel.latest}, у вас ${rel.current}.`);
  body.push(h('p', { class: 'muted' }, 'Программа закроется, обновится и запустится снова. Аддоны, настройки и ключи останутся.'));
  confirmDialog(`Доступна версия ${rel.latest}`, body, `Обновить до ${rel.latest}`, true, { wide: true, cancelText: 'Позже' })
    .then((ok) => {
      if (ok) updateApp();
    });
}

// Asks the program about its update (fresh: the program asks its site now). Errors and "nothing
// newer" are told only when the user asked.
export async function checkAppUpdate(fresh, asked) {
  appCheckedAt = Date.now();
  const btn = $('btn-app-check');
  if (asked) {
    btn.disabled = true;
    setLabel(btn, 'Проверяю…');
  }
  let rel = null;
  try {
    rel = await api(fresh ? '/api/appupdate?fresh=1' : '/api/appupdate');
  } catch (e) {
    if (asked) toast(`Не удалось проверить обновления: ${e.message}`, 'error');
  }
  if (asked) {
    btn.disabled = false;
    setLabel(btn, 'Проверить обновления');
  }
  if (!rel) return;
  appRel = rel;
  renderAppUpdate();
  if (!rel.newer) {
    if (asked) toast(`Установлена последняя версия Quorvane ${rel.current}`);
    return;
  }
  if (asked) whatsNew(rel, false);
  else if (seenVersion() !== rel.latest) whatsNew(rel, true);
}

// Has the program replace itself with the newer version: it downloads and checks the setup
// program, then ends and is started again by it.
export async function updateApp() {
  if (appUpdating) return;
  if (addonsBusy()) {
    toast('Дождитесь конца установки аддонов', 'error');
    return;
  }
  appUpdating = true;
  appPhase = 'Скачивается…';
  renderAppUpdate();
  try {
    await api('/api/appupdate', {});
  } catch (e) {
    appUpdating = false;
    appPhase = '';
    toast(e.message, 'error');
    renderAppUpdate();
    return;
  }
  appPhase = 'Перезапуск…';
  renderAppUpdate();
}
