// The catalogue tab: the sites' catalogues by site, sort and category, page after page, and the
// search across every site, whose results take the catalogue's place until it is closed. The
// same search chooses the site of an installed addon ("Найти источник").
import { api } from './api.js';
import { $, h, withIcon, setLabel, toast, notice, siteIcon } from './dom.js';
import { plural, compactNumber, sourceName } from './format.js';
import {
  settleChoice, toggleSite, siteTitle, browseHint, sortView, mergeItems, orderCategories, isZipPath,
  skippedText, narrowResults, searchSummary, sentence, safeImage,
} from './catalog_rules.js';
import { page, showView, flavorName, words } from './page.js';
import { linkItem } from './mine.js';
import { addonCard, placeholderCard } from './cards.js';
import { hidePreview, initPreview } from './preview.js';
import { checkLocalPath } from './local.js';

// The catalogue.
const cat = {
  sites: [], // chosen site ids, in the order of the state's catalogues
  sort: '',
  sorts: [], // sorts every chosen site offers
  category: '', // "" for all
  catFilter: '',
  items: [],
  more: false,
  cursor: '',
  loading: false,
  trouble: null, // {error, key}: why nothing came
  troubles: {}, // site id -> {error, key}
  cats: new Map(), // chosen ids joined by "," -> {loading, failed, list, error, key, sites}
  loadedFor: '', // the key the items were loaded for (itemsKey)
  seq: 0,
};

// The search; an empty query shows the catalogue.
const find = { query: '', result: null, error: '', searching: false, seq: 0 };

const enc = encodeURIComponent;
const shown = () => !$('view-browse').hidden;
const catalogs = () => (page.state && Array.isArray(page.state.catalogs) ? page.state.catalogs : []);
const allChecked = () => $('browse-all').checked;

function siteName(id) {
  const c = catalogs().find((x) => x.id === id);
  return c && c.name ? c.name : sourceName(id);
}

function stored(key) {
  try {
    return localStorage.getItem(key) || '';
  } catch {
    return '';
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage may be unavailable; the choice is simply not remembered
  }
}

function itemsKey() {
  return [page.state ? page.state.current : '', cat.sites.join(','), cat.sort, cat.category, allChecked() ? '1' : '']
    .join('|');
}

function currentFlavor() {
  const s = page.state;
  const cur = s && (s.installs || []).find((i) => i.client === s.current);
  return cur ? cur.flavor : '';
}

function settle() {
  const next = settleChoice(catalogs(), cat.sites, cat.sort, { sites: stored('browse.sites'), sort: stored('browse.sort') });
  if (next.reset) cat.category = '';
  cat.sites = next.sites;
  cat.sort = next.sort;
  cat.sorts = next.sorts;
}

// ---- entry points ----

export function closePreview() {
  hidePreview();
}

export function openCatalogue() {
  if (!page.state) {
    draw();
    return;
  }
  settle();
  draw();
  if (!cat.sites.length) return;
  loadCategories();
  if (!find.query && cat.loadedFor !== itemsKey()) loadPage(true);
}

// Keys, sites or the client changed: everything read from the sites is forgotten.
export function resetCatalogue() {
  cat.cats.clear();
  cat.items = [];
  cat.cursor = '';
  cat.more = false;
  cat.trouble = null;
  cat.troubles = {};
  cat.loadedFor = '';
  cat.loading = false;
  cat.seq++;
  if (shown()) openCatalogue();
}

export function rerunSearch() {
  if (!find.query) return;
  $('browse-search-input').value = find.query;
  runSearch();
}

export function focusSearch() {
  const box = $('browse-search-input');
  box.focus();
  box.setSelectionRange(box.value.length, box.value.length);
}

// Searches for a name, showing the catalogue tab for it ("Где скачать", "Найти источник").
export function searchFor(name, show = showView) {
  const box = $('browse-search-input');
  box.value = name;
  // The search is shown from the start, so that opening the tab does not read a catalogue page.
  find.query = box.value.trim();
  find.searching = true;
  if (!shown()) show('browse');
  runSearch();
}

// ---- categories ----

async function loadCategories() {
  const key = cat.sites.join(',');
  const had = cat.cats.get(key);
  if (had && !had.failed) return;
  const entry = { loading: true, failed: false, list: [], error: '', key: false, sites: {} };
  cat.cats.set(key, entry);
  drawCats();
  try {
    const r = await api(`/api/categories?source=${enc(key)}`);
    entry.list = Array.isArray(r.categories) ? r.categories : [];
    entry.sites = r.sites && typeof r.sites === 'object' ? r.sites : {};
    entry.error = r.error || '';
    entry.key = !!r.key;
  } catch (e) {
    entry.failed = true;
    entry.error = e.message;
  }
  entry.loading = false;
  if (cat.cats.get(key) === entry && !find.query) drawCats();
}

function chooseCategory(id) {
  if (id === cat.category) return;
  cat.category = id;
  document.querySelector('main').scrollTop = 0;
  loadPage(true);
}

function catIcon(c) {
  const dot = () => h('span', { class: 'cat-dot', 'aria-hidden': 'true' });
  if (!safeImage(c.icon)) return dot();
  const img = h('img', { class: 'cat-icon', src: safeImage(c.icon), width: 16, height: 16, alt: '', referrerpolicy: 'no-referrer', loading: 'lazy' });
  img.addEventListener('error', () => img.replaceWith(dot()), { once: true });
  return img;
}

function drawCats() {
  const entry = cat.cats.get(cat.sites.join(','));
  const ordered = entry ? orderCategories(entry.list) : [];
  const filter = cat.catFilter.trim().toLowerCase();
  const kept = ordered.filter(({ cat: c }) => String(c.name ?? '').toLowerCase().includes(filter));
  const several = cat.sites.length > 1;
  const item = (id, depth, ...content) => h('button', {
    class: 'cat-item', type: 'button', 'aria-current': id === cat.category ? 'true' : null,
    style: depth ? `padding-left:${10 + depth * 16}px` : null, onclick: () => chooseCategory(id),
  }, content);

  const rows = [item('', 0, h('span', { class: 'cat-name' }, 'Все категории'))];
  if (entry && entry.loading) {
    rows.push(h('div', { class: 'cat-note muted' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }), ' Загружаю категории…'));
  } else if (entry && entry.error && !entry.key && !entry.list.length) {
    rows.push(h('div', { class: 'cat-note err' }, `Категории не загрузились: ${entry.error}`));
  } else if (entry && ordered.length && !kept.length) {
    rows.push(h('div', { class: 'cat-note muted' }, 'Нет такой категории.'));
  }
  if (entry && entry.list.length) {
    for (const [id, t] of Object.entries(entry.sites)) {
      if (t && t.error && !t.key) rows.push(h('div', { class: 'cat-note err' }, `Категории ${siteName(id)} не загрузились: ${t.error}`));
    }
  }
  for (const { cat: c, depth } of kept) {
    const only = several && Array.isArray(c.sites) && c.sites.length === 1 ? c.sites[0] : '';
    const row = item(String(c.id), depth, catIcon(c), h('span', { class: 'cat-name' }, c.name),
      only ? siteIcon(only, 14) : null,
      Number(c.count) > 0 ? h('span', { class: 'cat-count muted' }, compactNumber(c.count)) : null);
    if (only) row.title = `${c.name}: только на ${siteName(only)}`;
    rows.push(row);
  }
  $('browse-cats').replaceChildren(...rows);
  $('browse-cat-filter').hidden = ordered.length < 8;

  const select = $('browse-cat-select');
  select.replaceChildren(h('option', { value: '' }, 'Все категории'),
    ...ordered.map(({ cat: c, depth }) => h('option', { value: String(c.id) }, `${'\u2003'.repeat(depth)}${c.name}`)));
  select.value = cat.category;
  if (select.value !== cat.category) select.value = '';
}

// ---- pages ----

async function loadPage(reset) {
  const seq = ++cat.seq;
  if (reset) {
    cat.items = [];
    cat.cursor = '';
    cat.more = false;
    cat.trouble = null;
    cat.troubles = {};
  }
  cat.loading = true;
  const key = itemsKey();
  const q = new URLSearchParams({ source: cat.sites.join(','), sort: cat.sort });
  if (!reset && cat.cursor) q.set('cursor', cat.cursor);
  if (cat.category) q.set('category', cat.category);
  if (allChecked()) q.set('all', '1');
  if (!find.query) draw();
  let answer = null;
  let failure = null;
  try {
    answer = await api(`/api/browse?${q}`);
  } catch (e) {
    failure = e;
  }
  if (seq !== cat.seq) return;
  cat.loading = false;
  if (failure) {
    cat.trouble = { error: failure.message, key: false };
  } else {
    cat.loadedFor = key;
    cat.troubles = answer.sites && typeof answer.sites === 'object' ? answer.sites : {};
    cat.trouble = answer.error ? { error: answer.error, key: !!answer.key } : null;
    cat.more = !!answer.more;
    cat.cursor = answer.cursor || '';
    mergeItems(cat.items, Array.isArray(answer.items) ? answer.items : []);
  }
  if (!find.query) draw();
}

function loadMore() {
  if (cat.loading || !cat.more || find.query || !cat.items.length) return;
  loadPage(false);
}

// ---- drawing ----

function draw() {
  drawSites();
  const searching = !!find.query;
  $('view-browse').classList.toggle('searching', searching);
  $('search-head').hidden = !searching;
  $('browse-sortrow').hidden = searching || !cat.sites.length;
  if (searching) drawSearch();
  else drawCatalogue();
}

function drawSites() {
  const all = catalogs().map((c) => c.id);
  $('browse-sites').replaceChildren(...catalogs().map((c) => h('button', {
    class: `site-btn${c.ready ? '' : ' not-ready'}`, type: 'button', 'aria-pressed': cat.sites.includes(c.id) ? 'true' : 'false',
    title: siteTitle(c, all, cat.sites), dataset: { site: c.id }, onclick: () => pickSite(c.id),
  }, siteIcon(c.id), h('span', null, c.name || sourceName(c.id)), c.ready ? null : h('small', null, 'нужен ключ'))));
}

function pickSite(id) {
  const next = toggleSite(catalogs().map((c) => c.id), cat.sites, id);
  if (next.join(',') === cat.sites.join(',')) return;
  chooseSites(next);
}

function chooseSites(ids) {
  cat.sites = ids;
  store('browse.sites', ids.join(','));
  cat.category = '';
  cat.catFilter = '';
  $('browse-cat-filter').value = '';
  settle();
  draw();
  if (!cat.sites.length) return;
  loadCategories();
  if (!find.query) loadPage(true);
}

function drawSorts() {
  $('browse-sorts').replaceChildren(...cat.sorts.map((id) => {
    const { label, hint } = sortView(id);
    return h('button', {
      class: 'sort-btn', type: 'button', title: hint || null, 'aria-pressed': id === cat.sort ? 'true' : 'false',
      onclick: () => {
        if (id === cat.sort) return;
        cat.sort = id;
        store('browse.sort', id);
        loadPage(true);
      },
    }, label);
  }));
  $('browse-hint').textContent = browseHint(cat.sort, cat.sites, currentFlavor());
}

function settingsButton(text, iconName) {
  return h('button', { class: 'btn', type: 'button', onclick: () => showView('settings') }, withIcon(iconName, text));
}

function catalogueNotices() {
  const out = [];
  const failed = Object.entries(cat.troubles).filter(([, t]) => t && t.error);
  for (const [id, t] of failed) {
    const acts = [];
    if (t.key) acts.push(settingsButton('Ввести ключ', 'key'));
    if (cat.sites.length > 1) {
      acts.push(h('button', {
        class: 'btn', type: 'button', onclick: () => chooseSites(cat.sites.filter((x) => x !== id)),
      }, withIcon('close', `Убрать ${siteName(id)}`)));
    } else if (t.key) {
      const other = catalogs().find((c) => c.id !== id && c.ready);
      if (other) {
        acts.push(h('button', { class: 'btn', type: 'button', onclick: () => chooseSites([other.id]) },
          withIcon('globe', `Открыть ${other.name || sourceName(other.id)}`)));
      }
    }
    out.push(notice(t.key ? 'warn' : 'err', `${siteName(id)}: ${sentence(t.error)}`, acts));
  }
  if (!failed.length && cat.trouble && cat.trouble.error) out.push(notice('err', cat.trouble.error));
  return out;
}

function cardOptions(inSearch) {
  return { inSearch, onLink: linkChosen, onElsewhere: (name) => searchFor(name), changed: drawGrid };
}

function catalogueGrid(explained) {
  if (cat.loading && !cat.items.length) return Array.from({ length: 9 }, placeholderCard);
  if (!cat.items.length) {
    if (explained || cat.loading) return [];
    return [h('div', { class: 'empty' }, cat.category
      ? `В этой категории пока нет аддонов для ${flavorName()}.` : 'Здесь пока пусто.')];
  }
  return cat.items.map((it) => addonCard(it, cat.sites, cardOptions(false)));
}

function drawCatalogue() {
  const more = $('browse-more');
  if (!cat.sites.length) {
    $('browse-notice').replaceChildren();
    $('browse-grid').replaceChildren(h('div', { class: 'empty' }, page.state
      ? 'Сайты с каталогом выключены. Включите CurseForge или WoWInterface в настройках, в разделе «Источники».'
      : 'Загружаю…'));
    $('browse-cats').replaceChildren();
    $('view-browse').classList.add('no-sites');
    more.hidden = true;
    return;
  }
  $('view-browse').classList.remove('no-sites');
  drawSorts();
  drawCats();
  const notes = catalogueNotices();
  $('browse-notice').replaceChildren(...notes);
  $('browse-grid').replaceChildren(...catalogueGrid(notes.length > 0));
  more.hidden = !(cat.more && cat.items.length);
  more.disabled = cat.loading;
  setLabel(more, cat.loading && cat.items.length ? 'Загружаю…' : 'Показать ещё');
}

function drawGrid() {
  if (find.query) {
    drawSearch();
    return;
  }
  $('browse-grid').replaceChildren(...catalogueGrid($('browse-notice').childElementCount > 0));
}

// ---- search ----

function searchNotices(r, elsewhere) {
  const out = [];
  const target = page.linkTarget;
  if (target) {
    out.push(notice('info', `Выберите, откуда обновлять «${target.name}». Аддон не будет переустановлен.`,
      h('button', { class: 'btn', type: 'button', onclick: closeSearch }, withIcon('close', 'Отмена'))));
  }
  const skipped = skippedText(r.skipped);
  if (skipped) out.push(notice('warn', skipped, settingsButton('Ввести ключ', 'key')));
  const keyErrors = Array.isArray(r.keyErrors) ? r.keyErrors : [];
  for (const [id, message] of Object.entries(r.errors || {})) {
    const key = keyErrors.includes(id);
    out.push(notice(key ? 'warn' : 'err', `${sourceName(id)}: ${message}`, key ? settingsButton('Открыть настройки', 'settings') : null));
  }
  const hidden = Number(r.hidden) || 0;
  if (hidden > 0) {
    out.push(notice('muted', `Скрыто ${hidden} ${plural(hidden, 'результат', 'результата', 'результатов')} без версии для ${flavorName()}.`,
      h('button', {
        class: 'btn', type: 'button', onclick: () => {
          $('browse-all').checked = true;
          runSearch();
        },
      }, withIcon('eye', 'Показать'))));
  }
  if (elsewhere > 0) {
    out.push(notice('muted', `Ещё ${elsewhere} ${plural(elsewhere, 'аддон найден', 'аддона найдено', 'аддонов найдено')} на других сайтах.`,
      h('button', { class: 'btn', type: 'button', onclick: () => chooseSites(catalogs().map((c) => c.id)) },
        withIcon('globe', 'Показать все сайты'))));
  }
  return out;
}

function drawSearch() {
  const summary = $('search-summary');
  const grid = $('browse-grid');
  $('browse-more').hidden = true;
  const text = find.query;
  if (find.searching) {
    summary.replaceChildren(h('span', { class: 'spinner', 'aria-hidden': 'true' }), ` Ищу «${text}» на всех сайтах…`);
    $('browse-notice').replaceChildren();
    grid.replaceChildren(...Array.from({ length: 6 }, placeholderCard));
    return;
  }
  if (!find.result) {
    summary.textContent = `Поиск «${text}» не удался`;
    $('browse-notice').replaceChildren(notice('err', find.error || 'Нет ответа.'));
    grid.replaceChildren();
    return;
  }
  const r = find.result;
  const { shown: items, elsewhere, narrowed } = narrowResults(r.items, catalogs().map((c) => c.id), cat.sites);
  summary.textContent = searchSummary(items.length, text, narrowed ? cat.sites.map(siteName) : null);
  $('browse-notice').replaceChildren(...searchNotices(r, elsewhere));
  if (!items.length && !elsewhere) {
    grid.replaceChildren(h('div', { class: 'empty' }, 'Попробуйте другое название или вставьте ссылку на страницу аддона: '
      + 'GitHub, CurseForge или WowAce. Подойдёт и номер проекта (Project ID) со страницы на CurseForge.'));
    return;
  }
  grid.replaceChildren(...items.map((it) => addonCard(it, narrowed ? cat.sites : [], cardOptions(true))));
}

function cleanResult(r) {
  return {
    items: Array.isArray(r.items) ? r.items : [],
    errors: r.errors && typeof r.errors === 'object' ? r.errors : {},
    keyErrors: Array.isArray(r.keyErrors) ? r.keyErrors : [],
    skipped: r.skipped && typeof r.skipped === 'object' ? r.skipped : {},
    hidden: Number(r.hidden) || 0,
  };
}

export async function runSearch() {
  const box = $('browse-search-input');
  const text = box.value.trim();
  if (!text) {
    closeSearch();
    return;
  }
  if (isZipPath(text)) {
    closeSearchHelp();
    if (find.query) closeSearch();
    openZipPath(text);
    return;
  }
  const seq = ++find.seq;
  find.query = text;
  find.result = null;
  find.error = '';
  find.searching = true;
  hidePreview();
  draw();
  const q = new URLSearchParams({ q: text });
  if (allChecked()) q.set('all', '1');
  try {
    const r = await api(`/api/search?${q}`);
    if (seq !== find.seq) return;
    find.result = cleanResult(r);
  } catch (e) {
    if (seq !== find.seq) return;
    find.error = e.message;
  }
  find.searching = false;
  draw();
}

export function closeSearch() {
  find.seq++;
  find.query = '';
  find.result = null;
  find.error = '';
  find.searching = false;
  page.linkTarget = null;
  $('browse-search-input').value = '';
  hidePreview();
  if (shown()) openCatalogue();
  else draw();
}

// The installed addon being linked takes the source chosen on a card; nothing is reinstalled.
function linkChosen(target, source) {
  showView('mine');
  closeSearch();
  linkItem(target.key, source.source, source.id);
}

// A zip archive on this computer, typed or pasted as a path: it is not searched for, but checked
// and offered in the archive dialog.
function openZipPath(text) {
  checkLocalPath(text);
}

// ---- the search help ----

const help = { showTimer: 0, hideTimer: 0, pinned: false };

function helpContent() {
  const w = words();
  const enabled = ((page.state && page.state.sources) || []).filter((s) => s.enabled).map((s) => s.name || sourceName(s.id));
  return [
    h('h3', null, 'Как работает поиск'),
    h('p', null, `Поиск идёт сразу по всем включённым сайтам${enabled.length ? `: ${enabled.join(', ')}` : ''}. `
      + 'Аддон, найденный на нескольких сайтах, показывается одной карточкой; сайт для установки выбирается значком на карточке.'),
    h('p', null, 'Можно ввести:'),
    h('ul', null,
      h('li', null, 'название аддона или его часть;'),
      h('li', null, 'ссылку на репозиторий GitHub, даже без релизов;'),
      h('li', null, 'ссылку на страницу аддона на CurseForge или WowAce;'),
      h('li', null, 'номер проекта: Project ID с CurseForge или число из адреса страницы на WoWInterface;'),
      h('li', null, `путь к zip-архиву на этом компьютере, например ${w.zipPathExample} (${w.copyPathHint}). `
        + 'Архив можно выбрать кнопкой «Из zip-файла…» или перетащить в окно: программа покажет, что в нём, '
        + 'проверит антивирусом и установит.')),
    h('p', null, `Показываются аддоны для ${flavorName()}; галочка «показывать без версии для игры» добавляет остальные. `
      + 'Если в переключателе слева выбран один сайт, видны только найденные на нём.'),
    h('p', null, 'Если автор запретил программам скачивать аддон с одного сайта, программа ищет его на других и предлагает тот, где можно.'),
    h('p', { class: 'muted' }, 'Enter — искать. Esc или «Вернуться к каталогу» — снова каталог.'),
  ];
}

function showHelp() {
  clearTimeout(help.hideTimer);
  clearTimeout(help.showTimer);
  const pop = $('search-help-pop');
  if (pop.hidden) pop.replaceChildren(...helpContent());
  pop.hidden = false;
  $('search-help').setAttribute('aria-expanded', 'true');
}

export function closeSearchHelp() {
  clearTimeout(help.hideTimer);
  clearTimeout(help.showTimer);
  help.pinned = false;
  $('search-help-pop').hidden = true;
  $('search-help').setAttribute('aria-expanded', 'false');
}

function helpLeaves() {
  clearTimeout(help.showTimer);
  if (!help.pinned) help.hideTimer = setTimeout(closeSearchHelp, 200);
}

function initHelp() {
  const btn = $('search-help');
  const pop = $('search-help-pop');
  btn.addEventListener('mouseenter', () => {
    clearTimeout(help.hideTimer);
    help.showTimer = setTimeout(showHelp, 120);
  });
  btn.addEventListener('mouseleave', helpLeaves);
  pop.addEventListener('mouseenter', () => clearTimeout(help.hideTimer));
  pop.addEventListener('mouseleave', helpLeaves);
  btn.addEventListener('focus', showHelp);
  btn.addEventListener('blur', () => closeSearchHelp());
  btn.addEventListener('click', () => {
    if (help.pinned) {
      closeSearchHelp();
      return;
    }
    showHelp();
    help.pinned = true;
  });
  document.addEventListener('click', (e) => {
    if (help.pinned && !pop.hidden && !pop.contains(e.target) && !btn.contains(e.target)) closeSearchHelp();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !pop.hidden) closeSearchHelp();
  });
}

// ---- wiring ----

export function initBrowse() {
  initPreview();
  initHelp();
  const box = $('browse-search-input');
  $('browse-search').addEventListener('submit', (e) => {
    e.preventDefault();
    runSearch();
  });
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    if (find.query || box.value) {
      e.preventDefault();
      closeSearch();
    }
  });
  box.addEventListener('input', () => {
    if (!box.value && find.query) closeSearch();
  });
  $('search-close').addEventListener('click', closeSearch);
  $('browse-all').addEventListener('change', () => {
    if (find.query) runSearch();
    else if (cat.sites.length && page.state) loadPage(true);
  });
  $('browse-cat-filter').addEventListener('input', (e) => {
    cat.catFilter = e.target.value;
    drawCats();
  });
  $('browse-cat-select').addEventListener('change', (e) => chooseCategory(e.target.value));
  $('browse-more').addEventListener('click', loadMore);
  // Further pages come by themselves as the grid's end scrolls into view.
  const main = document.querySelector('main');
  let queued = false;
  main.addEventListener('scroll', () => {
    if (queued || !shown() || find.query) return;
    queued = true;
    requestAnimationFrame(() => {
      queued = false;
      const more = $('browse-more');
      if (more.hidden) return;
      if (more.getBoundingClientRect().top < main.getBoundingClientRect().bottom + 300) loadMore();
    });
  }, { passive: true });
  draw();
}

