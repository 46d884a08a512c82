// The rules of the catalogue, the search and the addon cards that need no document: which sites
// and sort are chosen, how pages merge into cards, the order of categories, which source a card
// installs from, and the texts that follow from them. Kept apart so that they can be checked on
// their own.
import { plural, sourceName } from './format.js';

// ---- names ----

// One addon on several sites gives one key: lower case, letters and digits of any script only
// (the program groups by the same rule).
export function nameKey(text) {
  return String(text ?? '').toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
}

// ---- sorts and compatibility ----

export const SORTS = {
  popular: ['Популярные', 'Больше всего загрузок за всё время'],
  trending: ['В тренде', 'Больше всего загрузок за последнее время'],
  liked: ['Любимые', 'Чаще всего добавляют в избранное'],
  new: ['Новые', 'Недавно появившиеся аддоны'],
  updated: ['Обновлённые', 'Недавно обновлённые аддоны'],
};

export function sortView(id) {
  const [label, hint] = Object.hasOwn(SORTS, id) ? SORTS[id] : [String(id), ''];
  return { label, hint };
}

const COMPAT = {
  yes: ['Есть для игры', 'ok', 'Сайт указывает, что есть версия для этой игры'],
  unknown: ['Не указано', 'warn', 'Сайт не указывает, есть ли версия для этой игры: это проверится при установке'],
  unlikely: ['Скорее нет', 'muted', 'Скорее всего, версии для этой игры нет'],
  no: ['Нет для игры', 'muted', 'Сайт указывает, что версии для этой игры нет'],
};

// The label, tone and tooltip of a compatibility verdict; anything unknown counts as "unknown".
export function compatView(compat) {
  const [label, tone, title] = COMPAT[Object.hasOwn(COMPAT, compat) ? compat : 'unknown'];
  return { label, tone, title };
}

// Likes below 10 are never shown: one site hardly counts them.
export const likesShown = (n) => Number(n) >= 10;

// ---- choosing sites and sort ----

// The chosen catalogue sites and sort, settled against the catalogues the program offers now.
// remembered: {sites: "id,id", sort} from local storage. Returns {sites, sort, sorts, reset}:
// reset tells that the chosen sites had to be chosen anew (the category goes with them).
export function settleChoice(catalogs, chosen, sort, remembered = {}) {
  const ids = catalogs.map((c) => c.id);
  let sites = chosen.filter((id) => ids.includes(id));
  let reset = false;
  if (!sites.length && ids.length) {
    reset = true;
    const kept = String(remembered.sites || '').split(',').filter((id) => ids.includes(id));
    const ready = catalogs.filter((c) => c.ready).map((c) => c.id);
    sites = kept.length ? kept : ready.length ? ready : [ids[0]];
  }
  sites = ids.filter((id) => sites.includes(id));
  const sortsOf = (id) => {
    const c = catalogs.find((x) => x.id === id);
    return c && Array.isArray(c.sorts) ? c.sorts : [];
  };
  const sorts = sites.length ? sortsOf(sites[0]).filter((s) => sites.every((id) => sortsOf(id).includes(s))) : [];
  const pick = sorts.includes(sort) ? sort : sorts.includes(remembered.sort) ? remembered.sort : sorts[0] || '';
  return { sites, sort: pick, sorts, reset };
}

// A click on a site of the switch: with every site chosen it keeps only that one; a site not
// chosen joins; a chosen one leaves unless it is the last.
export function toggleSite(all, chosen, id) {
  if (chosen.length === all.length && all.length > 1) return [id];
  if (!chosen.includes(id)) return all.filter((x) => chosen.includes(x) || x === id);
  if (chosen.length === 1) return chosen;
  return chosen.filter((x) => x !== id);
}

// The tooltip of a site's button in the switch.
export function siteTitle(cat, all, chosen) {
  const name = cat.name || sourceName(cat.id);
  if (!cat.ready) return `${name}: ${cat.reason || 'нужен ключ'}`;
  if (all.length > 1 && chosen.length === all.length) return `Оставить только ${name}`;
  if (chosen.length === 1 && chosen[0] === cat.id && all.length > 1) {
    return `Показан только ${name}. Щёлкните другой сайт, чтобы видеть оба`;
  }
  if (chosen.includes(cat.id)) return `Убрать ${name}`;
  return `Добавить ${name}`;
}

// The hint beside the sorts.
export function browseHint(sort, sites, flavor) {
  const parts = [];
  const { hint } = sortView(sort);
  if (hint) parts.push(hint);
  if (sites.length > 1) parts.push(sort === 'updated' ? 'Оба сайта по дате обновления' : 'Сайты идут вперемешку, место за местом');
  if (sites.includes('wowi') && flavor === 'forever') {
    parts.push('WoWInterface не отмечает аддоны для WoW Forever, поэтому с него здесь те, что обновлялись после его '
      + 'выхода; подойдёт ли аддон, проверяется при установке');
  }
  return parts.length ? `${parts.join('. ')}.` : '';
}

// ---- pages and cards ----

const sourceKey = (s) => `${s.source}:${s.id}`;

function cardKey(item) {
  const key = nameKey(item.name);
  if (key) return key;
  const first = (item.sources || [])[0];
  return first ? `=${sourceKey(first)}` : '';
}

// Adds a page of items to those shown: an item whose name key is already listed brings its
// sources that card lacks to it; any other is appended. Works in place on `items`.
export function mergeItems(items, page) {
  const byKey = new Map();
  for (const it of items) {
    const k = cardKey(it);
    if (k && !byKey.has(k)) byKey.set(k, it);
  }
  for (const raw of page) {
    const it = { ...raw, sources: Array.isArray(raw.sources) ? [...raw.sources] : [] };
    const k = cardKey(it);
    const have = k ? byKey.get(k) : null;
    if (!have) {
      items.push(it);
      if (k) byKey.set(k, it);
      continue;
    }
    const known = new Set(have.sources.map(sourceKey));
    for (const s of it.sources) {
      if (!known.has(sourceKey(s))) {
        have.sources.push(s);
        known.add(sourceKey(s));
      }
    }
  }
  return items;
}

// The source a card installs from: the first preferred one that may be downloaded, else the first
// that may, else the first preferred, else the first.
export function chooseSource(item, preferred = []) {
  const sources = item.sources || [];
  const pref = (s) => preferred.includes(s.source);
  return sources.find((s) => pref(s) && !s.noDownload) || sources.find((s) => !s.noDownload)
    || sources.find(pref) || sources[0] || null;
}

// The chip of a card for its chosen source: compatibility, or that the addon is installed, or
// that this site may not be downloaded from (the last that applies wins).
export function cardChip(item, chosen) {
  const compat = (chosen && chosen.compat) || item.compat || 'unknown';
  let { label, tone, title } = compatView(compat);
  if (item.installed) {
    label = 'Установлен';
    tone = 'ok';
    title = 'Аддон уже стоит в папке AddOns';
  }
  if (chosen && chosen.noDownload) {
    const other = (item.sources || []).some((s) => s !== chosen && !s.noDownload);
    return {
      label: 'Скачать нельзя',
      tone: 'warn',
      title: `Автор запретил программам скачивать аддон с ${sourceName(chosen.source)}`
        + (other ? ': выберите другой сайт на карточке' : ''),
    };
  }
  if (chosen && chosen.compatNote) title = `${title}. ${chosen.compatNote}`;
  return { label, tone, title };
}

// ---- categories ----

// Top-level categories in the list's order, each followed by its children (recursively), with
// their depth. A parent that is not in the list makes a category top-level; a loop of parents is
// cut where it closes.
export function orderCategories(list) {
  const ids = new Set(list.map((c) => String(c.id)));
  const children = new Map();
  const tops = [];
  for (const c of list) {
    const parent = c.parent ? String(c.parent) : '';
    if (parent && ids.has(parent) && parent !== String(c.id)) {
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(c);
    } else {
      tops.push(c);
    }
  }
  const out = [];
  const seen = new Set();
  const walk = (c, depth) => {
    if (seen.has(String(c.id))) return;
    seen.add(String(c.id));
    out.push({ cat: c, depth });
    for (const child of children.get(String(c.id)) || []) walk(child, depth + 1);
  };
  for (const c of tops) walk(c, 0);
  // Categories caught in a loop of parents have no way down from the top; show them at the top.
  for (const c of list) walk(c, 0);
  return out;
}

// ---- search ----

// A path of a zip file on this computer, as it is typed or pasted: optionally quoted, an absolute
// path (from the root folder, with a drive letter, a network share or a file address), ending in
// ".zip".
const ZIP_PATH = /^\s*["']?(?:\/|[A-Za-z]:[\\/]|\\\\|file:)[^]*\.zip["']?\s*$/i;

export function isZipPath(text) {
  return ZIP_PATH.test(String(text ?? ''));
}

// The sites skipped for want of a key, as one notice text; Wago is left out (its key is for
// paying subscribers only, so searching without it is the usual case). Empty when none.
export function skippedText(skipped) {
  const ids = Object.keys(skipped || {}).filter((id) => id !== 'wago');
  if (!ids.length) return '';
  const names = ids.map(sourceName).join(' и ');
  return `${names} не участву${ids.length === 1 ? 'ет' : 'ют'} в поиске: нужен API-ключ.`;
}

// Which results of a search are shown when only some catalogue sites are chosen: those found on
// a chosen site. Returns {shown, elsewhere, narrowed}.
export function narrowResults(items, catalogIds, chosen) {
  const narrowed = chosen.length > 0 && chosen.length < catalogIds.length;
  if (!narrowed) return { shown: items, elsewhere: 0, narrowed };
  const shown = items.filter((it) => (it.sources || []).some((s) => chosen.includes(s.source)));
  return { shown, elsewhere: items.length - shown.length, narrowed };
}

export function searchSummary(count, query, narrowedTo) {
  const head = count ? `Найдено ${count} ${plural(count, 'аддон', 'аддона', 'аддонов')}` : 'Ничего не найдено';
  const where = narrowedTo && narrowedTo.length ? ` на ${narrowedTo.join(' и ')}` : '';
  return `${head} по запросу «${query}»${where}`;
}

// A message with a full stop, unless it already ends a sentence.
export function sentence(text) {
  const t = String(text ?? '');
  return /[.!?]$/.test(t) ? t : `${t}.`;
}

// ---- descriptions ----

// A description as runs of plain text and web addresses, so that addresses become links and
// nothing else becomes anything but text. Only http and https addresses count; the punctuation
// that closes a sentence or a bracket is left out of an address.
export function linkRuns(text) {
  const runs = [];
  const s = String(text ?? '');
  const re = /\bhttps?:\/\/[^\s<>"'«»]+/gi;
  let last = 0;
  for (let m = re.exec(s); m; m = re.exec(s)) {
    let url = m[0];
    const trail = url.match(/[.,;:!?)\]}]+$/);
    if (trail) {
      // A closing bracket that has its opening one inside the address belongs to it.
      let cut = trail[0].length;
      while (cut > 0 && url[url.length - cut] === ')' && url.slice(0, url.length - cut).includes('(')) cut--;
      url = url.slice(0, url.length - cut);
    }
    if (url.length <= 'https://'.length) continue;
    if (m.index > last) runs.push({ text: s.slice(last, m.index) });
    runs.push({ text: url, url });
    last = m.index + url.length;
    re.lastIndex = last;
  }
  if (last < s.length) runs.push({ text: s.slice(last) });
  return runs;
}

// An address of a picture from a site, when the page may show it: https only (the page's
// policy admits nothing else from outside).
export function safeImage(url) {
  const s = String(url ?? '').trim();
  return /^https:\/\/[^\s/]/i.test(s) ? s : '';
}
