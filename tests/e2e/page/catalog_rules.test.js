// The catalogue's rules checked without a browser: choosing sites and sort, merging pages into
// cards, the order of categories, the source a card installs from, zip paths in the search box
// and the links made of a description.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  nameKey, settleChoice, toggleSite, siteTitle, browseHint, mergeItems, chooseSource, cardChip, orderCategories,
  isZipPath, skippedText, narrowResults, searchSummary, linkRuns, safeImage,
} from '../../../web/catalog_rules.js';
import { addon, card, CATALOGS } from './addons.js';

const cf = CATALOGS[0];
const wowi = CATALOGS[1];

test('sites and sort are settled against the catalogues the program offers', () => {
  const cases = [
    { name: 'both kept, sorts in the first site\'s order that both offer', catalogs: [cf, wowi], chosen: ['wowi', 'curseforge'],
      sort: '', want: { sites: ['curseforge', 'wowi'], sort: 'popular', sorts: ['popular', 'trending', 'new', 'updated'], reset: false } },
    { name: 'a remembered sort one site lacks falls back to the first common one', catalogs: [cf, wowi], chosen: [],
      sort: '', remembered: { sites: 'curseforge,wowi', sort: 'liked' }, want: { sites: ['curseforge', 'wowi'], sort: 'popular' } },
    { name: 'the sort in use stays', catalogs: [cf, wowi], chosen: ['wowi'], sort: 'liked', want: { sites: ['wowi'], sort: 'liked' } },
    { name: 'a site that went falls out, and the remembered ones come back', catalogs: [wowi], chosen: ['curseforge'],
      sort: 'new', remembered: { sites: 'wowi' }, want: { sites: ['wowi'], sort: 'new', reset: true } },
    { name: 'nothing remembered: every ready catalogue', catalogs: [{ ...cf, ready: false }, wowi], chosen: [],
      sort: '', want: { sites: ['wowi'], reset: true } },
    { name: 'none ready: the first', catalogs: [{ ...cf, ready: false }, { ...wowi, ready: false }], chosen: [],
      sort: '', want: { sites: ['curseforge'] } },
    { name: 'no catalogue at all', catalogs: [], chosen: ['wowi'], sort: 'new', want: { sites: [], sort: '', sorts: [] } },
  ];
  for (const c of cases) {
    const got = settleChoice(c.catalogs, c.chosen, c.sort, c.remembered);
    for (const [k, v] of Object.entries(c.want)) assert.deepEqual(got[k], v, `${c.name}: ${k}`);
  }
});

test('the site switch: one click keeps one site, the next brings both back, the last stays', () => {
  const all = ['curseforge', 'wowi'];
  assert.deepEqual(toggleSite(all, all, 'wowi'), ['wowi']);
  assert.deepEqual(toggleSite(all, ['wowi'], 'curseforge'), ['curseforge', 'wowi']);
  assert.deepEqual(toggleSite(all, ['wowi'], 'wowi'), ['wowi']);
  assert.deepEqual(toggleSite(['a', 'b', 'c'], ['a', 'b'], 'a'), ['b']);
  const titles = [
    [cf, all, 'Оставить только CurseForge'],
    [cf, ['curseforge'], 'Показан только CurseForge. Щёлкните другой сайт, чтобы видеть оба'],
    [wowi, ['curseforge'], 'Добавить WoWInterface'],
    [{ ...cf, ready: false, reason: 'нужен API-ключ CurseForge' }, all, 'CurseForge: нужен API-ключ CurseForge'],
    [{ ...cf, ready: false }, ['wowi'], 'CurseForge: нужен ключ'],
  ];
  for (const [site, chosen, want] of titles) assert.equal(siteTitle(site, all, chosen), want);
  assert.equal(siteTitle(wowi, ['curseforge', 'wowi', 'x'], ['curseforge', 'wowi']), 'Убрать WoWInterface');
  assert.equal(browseHint('popular', ['curseforge', 'wowi'], 'retail'),
    'Больше всего загрузок за всё время. Сайты идут вперемешку, место за местом.');
  assert.equal(browseHint('updated', ['curseforge', 'wowi'], 'retail'), 'Недавно обновлённые аддоны. Оба сайта по дате обновления.');
  assert.match(browseHint('new', ['wowi'], 'forever'), /^Недавно появившиеся аддоны\. WoWInterface не отмечает аддоны для WoW Forever.*при установке\.$/);
});

test('pages merge into cards by name, across punctuation, script and case', () => {
  assert.equal(nameKey('Bag-Sort (BS)'), 'bagsortbs');
  assert.equal(nameKey('Карта: Заметки'), 'картазаметки');
  assert.equal(nameKey(' !? '), '');
  const items = [];
  mergeItems(items, [card(addon('curseforge', 1, 'Bag Sort')), card(addon('curseforge', 2, '???'))]);
  mergeItems(items, [
    card(addon('wowi', 11, 'bag-sort'), addon('curseforge', 1, 'Bag Sort')),
    card(addon('wowi', 12, '!!!')), // no name key: never merged
    card(addon('wowi', 13, 'Raid Alert Tools')),
    card(addon('curseforge', 14, 'Raid Alert Tools (RAT)')),
  ]);
  assert.deepEqual(items.map((i) => [i.name, i.sources.map((s) => `${s.source}:${s.id}`)]), [
    ['Bag Sort', ['curseforge:1', 'wowi:11']],
    ['???', ['curseforge:2']],
    ['!!!', ['wowi:12']],
    ['Raid Alert Tools', ['wowi:13']],
    ['Raid Alert Tools (RAT)', ['curseforge:14']],
  ]);
});

test('a card installs from a site that allows it, preferring the chosen sites', () => {
  const free = (source, id) => addon(source, id, 'X');
  const shut = (source, id) => addon(source, id, 'X', { noDownload: true });
  const cases = [
    [[shut('curseforge', 1), free('wowi', 2)], [], 'wowi:2'],
    [[free('curseforge', 1), free('wowi', 2)], ['wowi'], 'wowi:2'],
    [[free('curseforge', 1), shut('wowi', 2)], ['wowi'], 'curseforge:1'],
    [[shut('curseforge', 1), shut('wowi', 2)], ['wowi'], 'wowi:2'],
    [[shut('curseforge', 1), shut('wowi', 2)], [], 'curseforge:1'],
  ];
  for (const [sources, preferred, want] of cases) {
    const s = chooseSource({ sources }, preferred);
    assert.equal(`${s.source}:${s.id}`, want, JSON.stringify([sources.map((x) => x.noDownload), preferred]));
  }

  const note = addon('wowi', 2, 'X', { compat: 'unknown', compatNote: 'сайт не отмечает версии игры' });
  assert.deepEqual(cardChip({ compat: 'yes', sources: [note] }, note), {
    label: 'Не указано', tone: 'warn',
    title: 'Сайт не указывает, есть ли версия для этой игры: это проверится при установке. сайт не отмечает версии игры',
  });
  assert.equal(cardChip({ compat: 'nonsense', sources: [] }, null).label, 'Не указано');
  assert.equal(cardChip({ installed: 'x', sources: [note] }, note).label, 'Установлен');
  const blocked = shut('curseforge', 1);
  assert.deepEqual(cardChip({ sources: [blocked, free('wowi', 2)] }, blocked), {
    label: 'Скачать нельзя', tone: 'warn',
    title: 'Автор запретил программам скачивать аддон с CurseForge: выберите другой сайт на карточке',
  });
  assert.equal(cardChip({ sources: [blocked] }, blocked).title, 'Автор запретил программам скачивать аддон с CurseForge');
});

test('categories: each parent followed by its children, whatever the order of the list', () => {
  const list = [
    { id: 'c', name: 'Child', parent: 'p' },
    { id: 'g', name: 'Grandchild', parent: 'c' },
    { id: 'o', name: 'Orphan', parent: 'gone' },
    { id: 'p', name: 'Parent' },
    { id: 'x', name: 'Loop X', parent: 'y' },
    { id: 'y', name: 'Loop Y', parent: 'x' },
  ];
  assert.deepEqual(orderCategories(list).map(({ cat, depth }) => `${depth}${cat.id}`), ['0o', '0p', '1c', '2g', '0x', '1y']);
});

test('search box: a zip path goes to the archive dialog, anything else is searched', () => {
  const cases = [
    ['C:\\Users\\me\\Downloads\\Addon.zip', true],
    ['  "C:\\Users\\me\\Downloads\\Addon.zip"  ', true],
    ["'D:/addons/Bag Sort.ZIP'", true],
    ['\\\\nas\\share\\Addon.zip', true],
    ['file:///home/me/Addon.zip', true],
    ['/home/me/Загрузки/Addon.zip', true],
    ['Addon.zip', false],
    ['raid frames', false],
    ['C:\\Users\\me\\Addon.zip.txt', false],
    ['https://www.curseforge.com/wow/addons/addon.zip', false],
  ];
  for (const [text, want] of cases) assert.equal(isZipPath(text), want, text);
});

test('search notices and summary', () => {
  assert.equal(skippedText({ curseforge: 'нужен ключ', wago: 'нужен ключ' }), 'CurseForge не участвует в поиске: нужен API-ключ.');
  assert.equal(skippedText({ curseforge: 'a', github: 'b' }), 'CurseForge и GitHub не участвуют в поиске: нужен API-ключ.');
  assert.equal(skippedText({ wago: 'нужен ключ' }), '');
  const items = [card(addon('wowi', 1, 'A')), card(addon('curseforge', 2, 'B'), addon('wowi', 3, 'B')), card(addon('github', 'o/c', 'C'))];
  assert.deepEqual(narrowResults(items, ['curseforge', 'wowi'], ['curseforge']).elsewhere, 2);
  assert.deepEqual(narrowResults(items, ['curseforge', 'wowi'], ['curseforge', 'wowi']), { shown: items, elsewhere: 0, narrowed: false });
  assert.equal(searchSummary(2, 'raid', ['WoWInterface']), 'Найдено 2 аддона по запросу «raid» на WoWInterface');
  assert.equal(searchSummary(0, 'x'), 'Ничего не найдено по запросу «x»');
});

test('a description becomes text and web links, nothing else', () => {
  const cases = [
    ['See https://a.test/x.', [['See '], ['https://a.test/x', 'https://a.test/x'], ['.']]],
    ['(https://a.test/x), then', [['('], ['https://a.test/x', 'https://a.test/x'], ['), then']]],
    ['https://en.test/wiki/Foo_(bar)', [['https://en.test/wiki/Foo_(bar)', 'https://en.test/wiki/Foo_(bar)']]],
    ['javascript:alert(1) <a href="javascript:x">y</a>', [['javascript:alert(1) <a href="javascript:x">y</a>']]],
    ['HTTP://A.TEST/«q»', [['HTTP://A.TEST/', 'HTTP://A.TEST/'], ['«q»']]],
    ['https://', [['https://']]],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(linkRuns(text).map((r) => (r.url ? [r.text, r.url] : [r.text])), want, text);
  }
  for (const [url, want] of [['https://media.test/a.png', 'https://media.test/a.png'], ['http://media.test/a.png', ''],
    ['javascript:alert(1)', ''], ['data:image/png;base64,AAAA', ''], ['//media.test/a.png', ''], ['https:///x', '']]) {
    assert.equal(safeImage(url), want, url);
  }
});
