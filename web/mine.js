// The installed addons tab: the list with its statuses and actions, updating one or all, removing,
// choosing an addon's source, and the live progress of running operations.
import { api } from './api.js';
import { $, h, icon, withIcon, setLabel, toast, notice, confirmDialog } from './dom.js';
import {
  plural, sourceName, stepView, statusView, matchesFilter, problemText, newOpId, sameVersion,
} from './format.js';
import { page, showView, openURL, flavorName, refreshState } from './page.js';
import * as browse from './browse.js';
import { restoreDialog } from './restore.js';

export let lastCheck = 0; // when the list was last read successfully
export let mineFailed = false; // the last read failed
const ops = new Map(); // row or card key -> {id, step, got}: operations whose progress is polled
const finished = new Map(); // row key -> {at, ok, again}: the moment after an action ended
let queued = []; // keys waiting while updating all
let bulk = null; // {done, total} while updating all
let filledOnce = false;

const now = () => Date.now();

// ---- reading the list ----

function settingsButton() {
  return h('button', { class: 'btn', type: 'button', onclick: () => showView('settings') },
    withIcon('settings', 'Открыть настройки'));
}

function cleanList(list) {
  const items = Array.isArray(list.items) ? list.items : [];
  for (const it of items) {
    if (!Array.isArray(it.folders)) it.folders = [];
    if (!Array.isArray(it.candidates)) it.candidates = [];
  }
  return { ...list, items, problems: Array.isArray(list.problems) ? list.problems : [] };
}

export async function loadMine(fresh, quiet, retried = false) {
  if (page.mineLoading) return;
  page.mineLoading = true;
  renderMine();
  let list = null;
  try {
    list = cleanList(await api(fresh ? '/api/addons?fresh=1' : '/api/addons'));
  } catch (e) {
    mineFailed = true;
    if (!quiet) page.mine = null;
    $('mine-notice').replaceChildren(notice('err', e.message, settingsButton()));
  }
  page.mineLoading = false;
  // The client was switched while this read ran (here or by an assistant): the list may belong
  // to the old one. Look at the state again and, if they still differ, read once more.
  const otherClient = () => {
    const current = page.state && page.state.current;
    return !!(list && current && list.install && list.install.client && list.install.client !== current);
  };
  if (otherClient() && !retried) {
    await refreshState();
    if (otherClient()) {
      await loadMine(fresh, quiet, true);
      return;
    }
  }
  if (list) {
    page.mine = list;
    lastCheck = now();
    mineFailed = false;
    $('mine-notice').replaceChildren(...list.problems.map((p) =>
      notice(p.key ? 'warn' : 'err', problemText(p), p.key ? settingsButton() : null)));
  }
  renderMine();
}

// ---- drawing ----

function chip(text, tone, ...extra) {
  return h('span', { class: `chip tone-${tone}` }, extra, text);
}

// The site an addon is linked to. An ignored addon is never looked up, so unless the program
// installed or linked it, it names the site its checks would ask first.
function linkedSource(item) {
  if (item.source) return item.source;
  if (item.status !== 'ignored') return '';
  const c = item.candidates.find((x) => x.usable) || item.candidates[0];
  return c ? c.source : '';
}

function sourceChip(id) {
  return h('span', { class: 'chip src', title: sourceName(id) }, sourceName(id));
}

function button(iconName, text, onclick, cls = 'btn') {
  return h('button', { class: cls, type: 'button', onclick }, withIcon(iconName, text));
}

function statusChip(item, state) {
  if (state === 'running') return chip('Обновляется', 'accent', h('span', { class: 'dot' }));
  if (state === 'queued') return chip('Ждёт', 'muted');
  const fin = finished.get(item.key);
  if (fin && fin.ok) {
    return h('span', { class: 'chip tone-ok pop' }, fin.label || (fin.again ? '✓ Переустановлен' : '✓ Обновлён'));
  }
  const { label, tone } = statusView(item.status);
  return chip(label, tone);
}

function actionsFor(item, moreButton) {
  const acts = [];
  switch (item.status) {
    case 'update':
      acts.push(button('download', 'Обновить', () => updateItem(item, false), 'btn primary'));
      break;
    case 'unknown':
      acts.push(button('refresh', 'Переустановить', () => updateItem(item, false)));
      break;
    case 'unlinked':
      acts.push(button('search', 'Найти источник', () => findSource(item)));
      break;
    case 'needkey':
      acts.push(button('key', 'Ввести ключ', () => showView('settings')));
      break;
    case 'blocked':
    case 'waiting':
      if (item.url) acts.push(button('external', 'Открыть страницу', () => openURL(item.url)));
      break;
    default:
  }
  if (item.status !== 'protected') acts.push(moreButton);
  return acts;
}

function row(item, index, slide) {
  const key = item.key;
  const state = page.busy.has(key) ? 'running' : queued.includes(key) ? 'queued' : '';
  const fin = finished.get(key);
  const cls = ['row'];
  if (state) cls.push(state);
  if (fin) cls.push(fin.ok ? 'done-ok' : 'done-err');
  if (item.status === 'update') cls.push('has-update');
  if (slide) cls.push('slide');
  // Effects continue where they were when the list is drawn again.
  const style = [
    `--slide-delay:${Math.min(index, 24) * 35}ms`,
    `--since:-${fin ? now() - fin.at : 0}ms`,
    `--phase:-${now() % 2400}ms`,
  ].join(';');

  const folders = item.folders;
  const sub = [
    item.author,
    folders.length > 1 ? `${folders.length} ${plural(folders.length, 'папка', 'папки', 'папок')}` : '',
    item.message || item.notes,
  ].filter(Boolean).join(' · ');

  const latest = item.latest && item.latest.version;
  let actions;
  let bar = null;
  if (state === 'running') {
    actions = [h('span', { class: 'spinner', 'aria-hidden': 'true' }), opText(key, page.busy.get(key))];
    if (ops.has(key)) bar = opBar(key);
  } else if (state === 'queued') {
    actions = [h('span', { class: 'muted' }, 'В очереди')];
  } else {
    const more = h('button', {
      class: 'btn icon', type: 'button', title: 'Действия', 'aria-label': 'Действия', 'aria-haspopup': 'menu',
      onclick: (e) => toggleMenu(item, e.currentTarget),
    }, icon('more'));
    actions = actionsFor(item, more);
  }

  return h('div', { class: cls.join(' '), style, dataset: { key } },
    h('div', { class: 'col-name' },
      h('div', { class: 'name', title: folders.join(', ') }, item.name || key),
      sub ? h('div', { class: 'sub' }, sub) : null),
    h('div', { class: 'col-ver' },
      h('span', { class: 'ver', title: 'Установленная версия' }, item.version || '—'),
      item.status === 'update' && latest ? h('span', { class: 'latest', title: 'Доступная версия' }, `→ ${latest}`) : null),
    h('div', { class: 'col-src' }, linkedSource(item) ? sourceChip(linkedSource(item)) : null),
    h('div', { class: 'col-status' }, statusChip(item, state)),
    h('div', { class: 'col-actions' }, actions),
    bar);
}

export function renderMine() {
  const refresh = $('btn-refresh');
  refresh.disabled = page.mineLoading;
  setLabel(refresh, page.mineLoading ? 'Проверяю…' : 'Проверить обновления');

  const list = $('mine-list');
  const summary = $('mine-summary');
  const all = $('btn-update-all');
  const badge = $('update-count');
  if (!page.mine) {
    list.replaceChildren(page.mineLoading ? h('div', { class: 'empty' }, 'Читаю папку аддонов и проверяю обновления…') : '');
    summary.hidden = true;
    all.hidden = true;
    badge.hidden = true;
    return;
  }
  const items = page.mine.items;
  const kept = items.filter((it) => matchesFilter(it, $('mine-filter').value));
  summary.hidden = false;
  summary.textContent = `${items.length} ${plural(items.length, 'аддон', 'аддона', 'аддонов')}`;

  const updates = items.filter((it) => it.status === 'update');
  all.hidden = !(updates.length || bulk);
  setLabel(all, bulk ? `Обновлено ${bulk.done} из ${bulk.total}` : `Обновить все (${updates.length})`);
  all.disabled = page.busy.size > 0 || !!bulk;
  all.classList.toggle('sheen', !!bulk);
  badge.textContent = String(updates.length);
  badge.hidden = updates.length === 0;

  if (!kept.length) {
    list.replaceChildren(h('div', { class: 'empty' }, items.length
      ? 'Ничего не найдено по фильтру.'
      : 'В папке AddOns пока пусто. Найдите аддоны во вкладке «Каталог».'));
    return;
  }
  const slide = !filledOnce;
  filledOnce = true;
  list.replaceChildren(...kept.map((it, i) => row(it, i, slide)));
  if (slide) {
    setTimeout(() => {
      for (const r of list.querySelectorAll('.row.slide')) r.classList.remove('slide');
    }, 1800);
  }
}

// ---- progress ----

let polling = false;

export function startOp(key) {
  const id = newOpId();
  ops.set(key, { id, step: { stage: 'find' }, got: false });
  if (!polling) {
    polling = true;
    setTimeout(poll, 100);
  }
  return id;
}

// again: the action put the same version back (a reinstall), not a newer one; label: what the
// row's moment says instead.
export function endOp(key, ok, again = false, label = '') {
  ops.delete(key);
  if (key.startsWith('cat:')) return;
  const at = now();
  finished.set(key, { at, ok, again, label });
  setTimeout(() => {
    const f = finished.get(key);
    if (f && now() - f.at >= 2900) {
      finished.delete(key);
      renderMine();
    }
  }, 3000);
}

const byKey = (attr, key) => document.querySelectorAll(`[data-${attr}="${CSS.escape(key)}"]`);

export function opBar(key) {
  const op = ops.get(key);
  const fill = h('i', { style: `width:${((op ? stepView(op.step).frac : 0.03) * 100).toFixed(1)}%` });
  return h('div', { class: 'op-bar', dataset: { opBar: key } }, fill);
}

export function opText(key, fallback) {
  const op = ops.get(key);
  return h('span', { class: 'op-text', dataset: { opText: key } }, op && op.got ? stepView(op.step).label : fallback);
}

function paint(key, op) {
  const { frac, label } = stepView(op.step);
  for (const el of byKey('op-text', key)) el.textContent = label;
  for (const el of byKey('op-bar', key)) el.firstElementChild.style.width = `${(frac * 100).toFixed(1)}%`;
}

async function poll() {
  if (!ops.size) {
    polling = false;
    return;
  }
  const ids = [...ops.values()].map((o) => o.id);
  try {
    const answer = await api(`/api/progress?ops=${encodeURIComponent(ids.join(','))}`);
    const steps = (answer && answer.steps) || {};
    for (const [key, op] of ops) {
      if (Object.hasOwn(steps, op.id) && steps[op.id]) {
        op.step = steps[op.id];
        op.got = true;
        paint(key, op);
      }
    }
  } catch {
    // the next poll asks again
  }
  if (!ops.size) {
    polling = false;
    return;
  }
  setTimeout(poll, 200);
}

// ---- actions ----

// Runs an installation, and when the program warns that the file may not suit the game (or is
// raw source code), asks the user and runs it again with the warning overridden.
export async function withForce(run, name) {
  try {
    return await run(false);
  } catch (e) {
    let title;
    let why;
    if (e.code === 'incompatible') {
      title = `Нет версии для ${flavorName()}`;
      why = `Аддон «${name}» может не загрузиться в игре или работать с ошибками. Установить всё равно?`;
    } else if (e.code === 'unpackaged') {
      title = `«${name}»: исходный код без сборки`;
      why = 'Собранного релиза здесь нет. Без сборки аддон может показывать ключи вместо текстов, не найти свои '
        + 'библиотеки или не загрузиться. Если аддон есть на другом сайте, лучше поставить его оттуда. '
        + 'Установить исходный код всё равно?';
    } else {
      throw e;
    }
    const agreed = await confirmDialog(title, [`${e.message}.`, why], 'Установить всё равно', false);
    return agreed ? run(true) : null;
  }
}

export async function updateItem(item, quiet) {
  const key = item.key;
  if (page.busy.has(key)) return false;
  queued = queued.filter((k) => k !== key);
  page.busy.set(key, 'Обновляю…');
  const op = startOp(key);
  renderMine();
  const before = item.version;
  let result = null;
  try {
    result = await withForce((force) => api('/api/update', {
      key, source: item.source || '', id: item.id || '', force, op,
    }), item.name);
    if (result) {
      const kept = page.mine && page.mine.items.find((it) => it.key === key);
      if (kept) {
        kept.version = result.version || (kept.latest && kept.latest.version) || kept.version;
        kept.status = 'ok';
        kept.message = '';
      }
      if (result.note) toast(`${item.name} ${result.version} установлен: ${result.note}`, 'info');
      else if (!quiet) toast(`${item.name} ${result.version} установлен`);
    }
  } catch (e) {
    toast(`${item.name}: ${e.message}`, 'error');
  }
  endOp(key, !!result, !!result && (!before || sameVersion(before, result.version)));
  page.busy.delete(key);
  if (quiet) renderMine();
  else loadMine(false, false);
  return !!result;
}

async function updateAll() {
  if (bulk || page.busy.size || !page.mine) return;
  const items = page.mine.items.filter((it) => it.status === 'update');
  if (!items.length) return;
  const total = items.length;
  const todo = new Map(items.map((it) => [it.key, it]));
  bulk = { done: 0, total };
  queued = items.map((it) => it.key);
  renderMine();
  let ok = 0;
  // Two at a time: quick, without hammering the sites.
  const worker = async () => {
    while (queued.length) {
      const item = todo.get(queued.shift());
      if (await updateItem(item, true)) ok++;
      bulk.done++;
      renderMine();
    }
  };
  await Promise.all([worker(), worker()]);
  bulk = null;
  queued = [];
  toast(`Обновлено ${ok} из ${total}`);
  loadMine(false, false);
}

export async function removeItem(item) {
  const agreed = await confirmDialog(`Удалить «${item.name}»?`, [
    'Папки аддона будут перенесены в бэкап, настройки аддона в игре (SavedVariables) останутся.',
    h('p', { class: 'muted' }, item.folders.join(', ')),
  ], 'Удалить', false, { danger: true });
  if (!agreed) return;
  page.busy.set(item.key, 'Удаляю…');
  renderMine();
  try {
    await api('/api/remove', { key: item.key });
    toast(`${item.name} удалён, копия лежит в папке бэкапов`);
  } catch (e) {
    toast(e.message, 'error');
  }
  page.busy.delete(item.key);
  loadMine(false, false);
}

export async function linkItem(key, source, id) {
  try {
    await api('/api/link', { key, source, id });
  } catch (e) {
    toast(e.message, 'error');
    return;
  }
  toast(`Источник изменён: ${sourceName(source)}`);
  loadMine(false, false);
}

export function findSource(item) {
  page.linkTarget = { key: item.key, name: item.name };
  browse.searchFor(item.name, showView);
}

async function quietPost(path, body) {
  try {
    await api(path, body);
  } catch (e) {
    toast(e.message, 'error');
    return;
  }
  loadMine(false, false);
}

// ---- the row menu ----

let menu = null;

export function closeMenu() {
  if (menu) {
    menu.el.remove();
    menu = null;
  }
}

function menuEntries(item) {
  const entries = [];
  if (item.url) entries.push(['Открыть страницу аддона', () => openURL(item.url)]);
  if (item.source && item.id && ['ok', 'update', 'unknown'].includes(item.status)) {
    entries.push(['Переустановить', () => updateItem(item, false)]);
  }
  for (const c of item.candidates) {
    if (c.source === item.source && c.id === item.id) continue;
    entries.push([`Брать обновления с ${c.name}${c.usable ? '' : ' (нужен ключ)'}`, () => linkItem(item.key, c.source, c.id)]);
  }
  entries.push(['Найти на других сайтах…', () => findSource(item)]);
  if (item.pinned && !item.managed) {
    entries.push(['Сбросить выбор источника', () => quietPost('/api/unlink', { key: item.key })]);
  }
  if (item.status === 'ignored') {
    entries.push(['Снова проверять обновления', () => quietPost('/api/ignore', { key: item.key, ignored: false })]);
  } else {
    entries.push(['Не проверять обновления', () => quietPost('/api/ignore', { key: item.key, ignored: true })]);
  }
  entries.push(['Вернуть прежнюю версию…', () => restoreDialog(item)]);
  entries.push(['Удалить аддон…', () => removeItem(item), 'danger']);
  return entries;
}

function toggleMenu(item, anchor) {
  const same = menu && menu.key === item.key;
  closeMenu();
  if (same) return;
  const el = h('div', { class: 'menu', role: 'menu' }, menuEntries(item).map(([text, run, cls]) =>
    h('button', {
      class: `menu-item${cls ? ` ${cls}` : ''}`, type: 'button', role: 'menuitem',
      onclick: () => {
        closeMenu();
        run();
      },
    }, text)));
  document.body.append(el);
  menu = { el, key: item.key };
  const r = anchor.getBoundingClientRect();
  const w = el.offsetWidth;
  const ht = el.offsetHeight;
  let left = r.right - w;
  let top = r.bottom + 4;
  left = Math.max(8, Math.min(left, window.innerWidth - 8 - w));
  if (top + ht > window.innerHeight - 8) top = Math.max(8, window.innerHeight - 8 - ht);
  el.style.left = `${left}px`;
  el.style.top = `${top}px`;
  const first = el.querySelector('button');
  if (first) first.focus();
}

export function initMine() {
  $('btn-refresh').addEventListener('click', () => loadMine(true, false));
  $('btn-update-all').addEventListener('click', updateAll);
  $('mine-filter').addEventListener('input', renderMine);
  document.addEventListener('click', (e) => {
    if (!menu) return;
    if (menu.el.contains(e.target) || e.target.closest('.btn.icon')) return;
    closeMenu();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeMenu();
  });
  window.addEventListener('scroll', closeMenu, true);
  window.addEventListener('resize', closeMenu);
  renderMine();
}

export function anyRowBusy() {
  return page.busy.size > 0;
}
