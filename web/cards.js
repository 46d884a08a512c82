// An addon card of the catalogue and the search: the addon, every site it was found on (a click
// on a site picks where to install from), its compatibility, and installing it with live progress.
import { api } from './api.js';
import { h, icon, withIcon, toast, siteIcon } from './dom.js';
import { compactNumber, fmtDate, sourceName } from './format.js';
import { chooseSource, cardChip, likesShown } from './catalog_rules.js';
import { page, openURL } from './page.js';
import { startOp, endOp, opBar, opText, withForce, loadMine } from './mine.js';
import { thumbFor, withPreview } from './preview.js';

const keyOf = (s) => `${s.source}:${s.id}`;

// Cards being installed, by "source:id".
export const installing = new Set();

// The source the user picked on a card, kept across redraws of the grid.
const picked = new WeakMap();

function chosenOf(item, preferred) {
  const want = picked.get(item);
  return (want && (item.sources || []).find((s) => keyOf(s) === want)) || chooseSource(item, preferred);
}

async function install(item, chosen, changed) {
  const key = keyOf(chosen);
  if (installing.has(key)) return;
  installing.add(key);
  const opKey = `cat:${key}`;
  const op = startOp(opKey);
  changed();
  let result = null;
  try {
    result = await withForce((force) => api('/api/install', {
      source: chosen.source, id: chosen.id, force, op,
    }), item.name);
    if (result) {
      const what = [item.name, result.version].filter(Boolean).join(' ');
      if (result.note) toast(`${what} установлен: ${result.note}`, 'info');
      else toast(`${what} установлен`);
      const folder = Array.isArray(result.folders) && result.folders[0];
      item.installed = folder ? String(folder).toLowerCase() : item.installed || String(item.name).toLowerCase();
      loadMine(false, false);
    }
  } catch (e) {
    toast(`${item.name}: ${e.message}`, 'error');
  }
  endOp(opKey, !!result);
  installing.delete(key);
  changed();
}

function statsOf(item) {
  const stat = (text, title) => h('span', { title }, text);
  return [
    Number(item.downloads) > 0 ? stat(`⬇ ${compactNumber(item.downloads)}`, 'Загрузок') : null,
    likesShown(item.likes) ? stat(`♥ ${compactNumber(item.likes)}`, 'В избранном') : null,
    Number(item.stars) > 0 ? stat(`★ ${compactNumber(item.stars)}`, 'Звёзд на GitHub') : null,
    fmtDate(item.updated) ? stat(`⟳ ${fmtDate(item.updated)}`, 'Обновлён') : null,
  ].filter(Boolean);
}

function sourcesOf(item, chosen, choose) {
  const sources = item.sources || [];
  if (sources.length === 1) {
    const s = sources[0];
    return h('span', { class: 'card-src', title: `С сайта ${sourceName(s.source)}` }, siteIcon(s.source, 14), sourceName(s.source));
  }
  return h('span', { class: 'card-srcs', role: 'group', 'aria-label': 'Сайты' }, sources.map((s) => {
    const site = sourceName(s.source);
    const title = s.noDownload ? `Автор запретил программам скачивать с ${site}`
      : `Ставить с ${site}${s.version ? `, версия ${s.version}` : ''}`;
    return h('button', {
      class: `src-btn${s.noDownload ? ' forbidden' : ''}`,
      type: 'button',
      title,
      'aria-pressed': s === chosen ? 'true' : 'false',
      dataset: { source: s.source },
      onclick: () => {
        if (s !== chosen) choose(s);
      },
    }, siteIcon(s.source, 14), site);
  }));
}

function actionsOf(item, chosen, opts, changed) {
  const site = sourceName(chosen.source);
  const opKey = `cat:${keyOf(chosen)}`;
  if (installing.has(keyOf(chosen))) {
    return [h('span', { class: 'spinner', 'aria-hidden': 'true' }), opText(opKey, 'Ставлю…')];
  }
  const acts = [];
  const target = opts.inSearch ? page.linkTarget : null;
  if (target) {
    acts.push(h('button', {
      class: 'btn primary', type: 'button', title: `Брать обновления «${target.name}» отсюда`,
      onclick: () => opts.onLink(target, chosen),
    }, withIcon('link', 'Привязать')));
  } else if (chosen.noDownload) {
    // Nothing to install from here: outside the search, the other sites are one click away.
    if (!opts.inSearch && !item.installed) {
      acts.push(h('button', {
        class: 'btn', type: 'button', title: 'Найти этот аддон на других сайтах', onclick: () => opts.onElsewhere(item.name),
      }, withIcon('search', 'Где скачать')));
    }
  } else if (item.installed) {
    acts.push(h('button', {
      class: 'btn icon', type: 'button', title: `Переустановить с ${site}`, 'aria-label': 'Переустановить',
      onclick: () => install(item, chosen, changed),
    }, icon('refresh')));
  } else {
    acts.push(h('button', {
      class: 'btn primary', type: 'button', title: `Установить с ${site}`, onclick: () => install(item, chosen, changed),
    }, withIcon('download', 'Установить')));
  }
  if (chosen.url) {
    acts.push(h('button', {
      class: 'btn icon', type: 'button', title: `Открыть страницу на ${site}`, 'aria-label': 'Открыть страницу',
      onclick: () => openURL(chosen.url),
    }, icon('external')));
  }
  return acts;
}

// A card for a search or catalogue item, preferring the given sites. opts: inSearch (the card is
// a search result), onLink(target, source) (the installed addon being linked takes that source),
// onElsewhere(name) (look for the addon on other sites), changed() (the cards must be drawn again).
export function addonCard(item, preferred = [], opts = {}) {
  const chosen = chosenOf(item, preferred);
  if (!chosen) return h('article', { class: 'addon-card' }, h('div', { class: 'card-name' }, item.name));
  const changed = opts.changed || (() => {});
  let el = null;
  const choose = (s) => {
    picked.set(item, keyOf(s));
    const next = addonCard(item, preferred, opts);
    if (el.isConnected) el.replaceWith(next);
  };
  const chip = cardChip(item, chosen);
  const thumb = thumbFor(item);
  const line = [item.author, chosen.version].filter(Boolean).join(' · ');
  const opKey = `cat:${keyOf(chosen)}`;
  el = h('article', { class: `addon-card${installing.has(keyOf(chosen)) ? ' running' : ''}`, dataset: { card: keyOf(chosen) } },
    h('div', { class: 'card-head' },
      thumb,
      h('div', { class: 'card-title' },
        h('div', { class: 'card-name', title: String(item.name ?? '') }, item.name),
        line ? h('div', { class: 'card-by muted' }, line) : null)),
    item.summary ? h('p', { class: 'card-sum' }, item.summary) : null,
    h('div', { class: 'card-stats muted' }, statsOf(item)),
    h('div', { class: 'card-where' }, sourcesOf(item, chosen, choose)),
    h('div', { class: 'card-foot' },
      h('span', { class: `chip tone-${chip.tone}`, title: chip.title }, chip.label),
      h('div', { class: 'card-acts' }, actionsOf(item, chosen, opts, changed))),
    installing.has(keyOf(chosen)) ? opBar(opKey) : null);
  withPreview(el, thumb, item, () => chosenOf(item, preferred));
  return el;
}

// A grey stand-in for a card while a page or a search is on its way.
export function placeholderCard() {
  return h('div', { class: 'addon-card ghost', 'aria-hidden': 'true' },
    h('div', { class: 'card-head' }, h('span', { class: 'thumb' }), h('div', { class: 'card-title' }, h('i'), h('i'))),
    h('i'), h('i'));
}
