// The catalogue tab in Chromium, with the program's answers given by the test: choosing sites,
// sorts and categories, pages of a mixed catalogue, the search with its notices, and installing
// from a card with live progress.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  programPage, STATE, SOURCES, until,
} from './support.js';
import { addon, card, CATALOGS, CATEGORIES } from './addons.js';

const never = () => new Promise(() => {});
const STATE_WITH_CATALOGS = {
  ...STATE, sources: SOURCES, catalogs: CATALOGS, words: { zipPathExample: '/home/me/Addon.zip', copyPathHint: 'скопируйте файл' },
};

async function setup(t, routes, options = {}) {
  const opened = await programPage(t, {
    'GET /api/state': STATE_WITH_CATALOGS, 'GET /api/addons': { items: [], problems: [] }, 'GET /api/links': never,
    'GET /api/categories': { source: 'curseforge,wowi', categories: CATEGORIES },
    ...routes,
  }, options);
  await opened.page.locator('.tab[data-view="browse"]').click();
  return opened;
}

const cardNames = (page) => page.locator('#browse-grid .addon-card .card-name').allTextContents();
const pressed = (page, sel) => page.locator(`${sel} [aria-pressed="true"]`).allTextContents();

// Two pages of the mixed catalogue: the program takes turns between the sites; the second page
// lists "Bag Sort" of WoWInterface whose CurseForge twin came on the first.
const PAGE_1 = [
  card(addon('curseforge', 101, 'Bag Sort', { likes: 9 })),
  card(addon('wowi', 201, 'Raid Alert Tools', { likes: 10 })),
  card(addon('curseforge', 102, 'Hotkey Halo')),
  card(addon('wowi', 202, 'Map Notes')),
];
const PAGE_2 = [
  card(addon('curseforge', 103, 'Quest Log Plus')),
  card(addon('wowi', 203, 'Bag-Sort')),
  card(addon('curseforge', 104, 'Combat Text')),
];

test('the catalogue: sites, sorts, categories and two pages of a mixed list', async (t) => {
  const asked = [];
  const { page, errors } = await setup(t, {
    'GET /api/browse': (body, q) => {
      asked.push(Object.fromEntries(q));
      if (q.get('category')) return { source: q.get('source'), items: [], more: false };
      if (!q.get('cursor')) return { source: q.get('source'), items: PAGE_1, more: true, cursor: 'curseforge:2,wowi:2' };
      return { source: q.get('source'), items: PAGE_2, more: true, cursor: 'curseforge:4,wowi:3' };
    },
  });
  await page.locator('#browse-grid .addon-card').first().waitFor();

  await t.test('both catalogues mixed, with the sorts both offer', async () => {
    assert.deepEqual(await pressed(page, '#browse-sites'), ['CurseForge', 'WoWInterface']);
    assert.deepEqual(await page.locator('#browse-sorts button').allTextContents(), ['Популярные', 'В тренде', 'Новые', 'Обновлённые']);
    assert.deepEqual(await pressed(page, '#browse-sorts'), ['Популярные']);
    assert.equal(await page.locator('#browse-hint').textContent(), 'Больше всего загрузок за всё время. Сайты идут вперемешку, место за местом.');
    assert.deepEqual(asked[0], { source: 'curseforge,wowi', sort: 'popular' });
    assert.deepEqual(await cardNames(page), ['Bag Sort', 'Raid Alert Tools', 'Hotkey Halo', 'Map Notes']);
    const likes = page.locator('#browse-grid .addon-card .card-stats [title="В избранном"]');
    assert.deepEqual(await likes.allTextContents(), ['♥ 10'], '9 likes are not shown, 10 are');
  });

  await t.test('categories: children under their parent, one-site categories marked, a filter for long lists', async () => {
    const rows = page.locator('#browse-cats .cat-item');
    assert.deepEqual(await rows.locator('.cat-name').allTextContents(), ['Все категории', 'Action Bars', 'Auction & Economy',
      'Bags & Inventory', 'Boss Encounters', 'Chat & Communication', 'Combat', 'Compilations', 'Map & Minimap', 'Unit Frames',
      'Raid Frames']);
    const indent = async (name) => rows.filter({ hasText: name }).evaluate((e) => parseFloat(getComputedStyle(e).paddingLeft));
    assert.ok(await indent('Raid Frames') > await indent('Unit Frames'));
    assert.equal(await rows.filter({ hasText: 'Compilations' }).getAttribute('title'), 'Compilations: только на WoWInterface');
    assert.equal((await rows.filter({ hasText: 'Compilations' }).locator('.cat-count').textContent()).replace(/\s/g, ' '), '1,3 тыс.');
    await page.locator('#browse-cat-filter').fill('фрейм');
    assert.equal(await page.locator('#browse-cats .cat-note').textContent(), 'Нет такой категории.');
    await page.locator('#browse-cat-filter').fill('frames');
    assert.deepEqual(await rows.locator('.cat-name').allTextContents(), ['Все категории', 'Unit Frames', 'Raid Frames']);
    await page.locator('#browse-cat-filter').fill('');
  });

  await t.test('the next page adds its cards; a twin of a listed addon joins its card', async () => {
    await page.locator('#browse-more').click();
    await until(async () => (await cardNames(page)).length === 6, 5000, 'the second page did not come');
    assert.deepEqual(asked[1], { source: 'curseforge,wowi', sort: 'popular', cursor: 'curseforge:2,wowi:2' });
    assert.deepEqual(await cardNames(page), ['Bag Sort', 'Raid Alert Tools', 'Hotkey Halo', 'Map Notes', 'Quest Log Plus', 'Combat Text']);
    const bags = page.locator('#browse-grid .addon-card', { hasText: 'Bag Sort' });
    assert.deepEqual(await bags.locator('.src-btn').allTextContents(), ['CurseForge', 'WoWInterface']);
    // Scrolling to the end brings the next page by itself.
    await page.setViewportSize({ width: 1180, height: 420 });
    const before = asked.length;
    await page.locator('main').evaluate((m) => m.scrollTo(0, m.scrollHeight));
    await until(() => asked.length === before + 1, 5000, 'scrolling to the end read no page');
    assert.equal(asked.at(-1).cursor, 'curseforge:4,wowi:3');
    await page.setViewportSize({ width: 1180, height: 760 });
  });

  await t.test('a category reloads from the first page and says when it is empty', async () => {
    await page.locator('#browse-cats .cat-item', { hasText: 'Raid Frames' }).click();
    await page.locator('#browse-grid .empty', { hasText: 'В этой категории пока нет аддонов для Retail.' }).waitFor();
    assert.deepEqual(asked.at(-1), { source: 'curseforge,wowi', sort: 'popular', category: 'curseforge:1021+wowi:58' });
    assert.equal(await page.locator('#browse-more').isHidden(), true);
  });

  await t.test('the site switch keeps one site, brings both back, never empties', async () => {
    await page.locator('#browse-sites button', { hasText: 'WoWInterface' }).click();
    assert.deepEqual(await pressed(page, '#browse-sites'), ['WoWInterface']);
    await until(() => asked.at(-1).source === 'wowi', 5000, 'WoWInterface alone was not read');
    assert.equal(asked.at(-1).category, undefined, 'the category goes with the sites');
    assert.deepEqual(await page.locator('#browse-sorts button').allTextContents(),
      ['Популярные', 'В тренде', 'Любимые', 'Новые', 'Обновлённые']);
    await page.locator('#browse-sorts button', { hasText: 'Любимые' }).click();
    await until(() => asked.at(-1).sort === 'liked', 5000, 'the sort was not asked for');
    await page.locator('#browse-sites button', { hasText: 'WoWInterface' }).click();
    assert.deepEqual(await pressed(page, '#browse-sites'), ['WoWInterface'], 'the last site stays');
    await page.locator('#browse-sites button', { hasText: 'CurseForge' }).click();
    assert.deepEqual(await pressed(page, '#browse-sites'), ['CurseForge', 'WoWInterface']);
    // CurseForge has no "liked": the remembered sort gives way to the first common one.
    await until(() => asked.at(-1).source === 'curseforge,wowi', 5000, 'both sites were not read');
    assert.equal(asked.at(-1).sort, 'popular');
    await page.reload();
    await page.locator('#browse-grid .addon-card').first().waitFor();
    assert.deepEqual(await pressed(page, '#browse-sites'), ['CurseForge', 'WoWInterface']);
  });
  assert.deepEqual(errors, []);
});

test('a failing site is named beside the other\'s cards, with its remedy', async (t) => {
  const { page } = await setup(t, {
    'GET /api/browse': (body, q) => (q.get('source') === 'curseforge,wowi'
      ? { source: 'curseforge,wowi', items: PAGE_1.filter((i) => i.sources[0].source === 'wowi'), more: false,
        sites: { curseforge: { error: 'нужен API-ключ CurseForge', key: true } } }
      : { source: q.get('source'), items: [], more: false, sites: { curseforge: { error: 'нужен API-ключ CurseForge', key: true } },
        error: 'нужен API-ключ CurseForge', key: true }),
  });
  const note = page.locator('#browse-notice .notice.warn');
  await note.waitFor();
  assert.equal(await note.locator('.notice-text').textContent(), 'CurseForge: нужен API-ключ CurseForge.');
  assert.deepEqual(await note.locator('button').allTextContents(), ['Ввести ключ', 'Убрать CurseForge']);
  assert.deepEqual(await cardNames(page), ['Raid Alert Tools', 'Map Notes']);
  // CurseForge alone: nothing to show but the notice, and the way to the other catalogue.
  await page.locator('#browse-sites button', { hasText: 'CurseForge' }).click();
  await page.locator('#browse-notice button', { hasText: 'Открыть WoWInterface' }).waitFor();
  assert.equal(await page.locator('#browse-notice .notice').count(), 1, 'the general trouble repeats no site\'s');
  assert.equal(await page.locator('#browse-grid').textContent(), '');
  await page.locator('#browse-notice button', { hasText: 'Ввести ключ' }).click();
  assert.equal(await page.locator('#view-settings').isVisible(), true);
});

// What the search finds for "raid": four addons of four sites, one of them on two.
const RAID = {
  items: [
    card(addon('wowi', 201, 'Raid Alert Tools')),
    card(addon('curseforge', 301, 'Raid Cooldowns', { noDownload: true }), addon('wowi', 3105, 'Raid Cooldowns', { version: '2.1' })),
    card(addon('tukui', 12, 'Raid Marks')),
    card(addon('github', 'someone/raid-roll', 'Raid Roll', { stars: 42 })),
  ],
  errors: { wago: 'сайт не ответил вовремя', github: 'GitHub отказал: лимит запросов исчерпан' },
  keyErrors: ['github'],
  skipped: { curseforge: 'нужен API-ключ CurseForge', wago: 'нужен ключ подписчика Wago' },
  hidden: 2,
};

test('the search: results from every site, its notices, narrowing, and back to the catalogue', async (t) => {
  const searches = [];
  const checked = [];
  let hold = null;
  const { page, errors } = await setup(t, {
    'GET /api/browse': { source: 'curseforge,wowi', items: PAGE_1, more: false },
    'POST /api/local/check': (body) => {
      checked.push(body);
      return { status: 400, json: { error: 'нет такого файла' } };
    },
    'GET /api/search': async (body, q) => {
      searches.push(Object.fromEntries(q));
      if (q.get('q') === 'slow') await new Promise((r) => { hold = r; });
      if (q.get('q') === 'nothing') return { items: [], errors: {}, keyErrors: [], skipped: {}, hidden: 0 };
      return RAID;
    },
  });
  await page.locator('#browse-grid .addon-card').first().waitFor();
  const box = page.locator('#browse-search-input');
  const summary = page.locator('#search-summary');
  const notices = () => page.locator('#browse-notice .notice-text').allTextContents();

  await t.test('a search that is overtaken shows only the later one', async () => {
    await box.fill('slow');
    await box.press('Enter');
    await summary.filter({ hasText: 'Ищу «slow» на всех сайтах…' }).waitFor();
    assert.equal(await page.locator('#browse-grid .addon-card.ghost').count(), 6);
    assert.equal(await page.locator('#browse-sortrow').isHidden(), true);
    await until(() => hold, 5000, 'the first search was not sent');
    await box.fill('raid');
    await box.press('Enter');
    await summary.filter({ hasText: 'Найдено 4 аддона по запросу «raid»' }).waitFor();
    // The first answer arrives last; once the page has read it, the later search still stands.
    const late = page.waitForEvent('requestfinished', (r) => r.url().includes('q=slow'));
    hold();
    await late;
    await page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
    assert.equal(await summary.textContent(), 'Найдено 4 аддона по запросу «raid»');
  });

  await t.test('the notices say what was skipped, what failed and what was hidden', async () => {
    assert.deepEqual(await notices(), [
      'CurseForge не участвует в поиске: нужен API-ключ.',
      'Wago: сайт не ответил вовремя',
      'GitHub: GitHub отказал: лимит запросов исчерпан',
      'Скрыто 2 результата без версии для Retail.',
    ]);
    assert.deepEqual(await page.locator('#browse-notice .notice').evaluateAll((ns) => ns.map((n) => n.className)),
      ['notice warn', 'notice err', 'notice warn', 'notice muted']);
    assert.deepEqual(await cardNames(page), ['Raid Alert Tools', 'Raid Cooldowns', 'Raid Marks', 'Raid Roll']);
    // The card whose first site forbids downloads starts with the one that allows them.
    const cooldowns = page.locator('#browse-grid .addon-card', { hasText: 'Raid Cooldowns' });
    assert.deepEqual(await cooldowns.locator('.src-btn[aria-pressed="true"]').allTextContents(), ['WoWInterface']);
    assert.equal(await cooldowns.locator('.src-btn.forbidden').getAttribute('title'), 'Автор запретил программам скачивать с CurseForge');
    await cooldowns.locator('.src-btn', { hasText: 'CurseForge' }).click();
    const chip = page.locator('#browse-grid .addon-card', { hasText: 'Raid Cooldowns' }).locator('.chip');
    assert.equal(await chip.textContent(), 'Скачать нельзя');
    assert.equal(await chip.getAttribute('title'), 'Автор запретил программам скачивать аддон с CurseForge: выберите другой сайт на карточке');
    assert.equal(await page.locator('#browse-grid .addon-card', { hasText: 'Raid Cooldowns' }).getByRole('button', { name: 'Установить' }).count(), 0);
    await page.locator('#browse-notice button', { hasText: 'Показать' }).click();
    await until(() => searches.at(-1).all === '1', 5000, 'the hidden results were not asked for');
    assert.equal(await page.locator('#browse-all').isChecked(), true);
  });

  await t.test('one site chosen: its results, and a count of the others', async () => {
    await page.locator('#browse-sites button', { hasText: 'WoWInterface' }).click();
    await summary.filter({ hasText: 'на WoWInterface' }).waitFor();
    assert.equal(await summary.textContent(), 'Найдено 2 аддона по запросу «raid» на WoWInterface');
    assert.ok((await notices()).includes('Ещё 2 аддона найдено на других сайтах.'));
    await page.locator('#browse-notice button', { hasText: 'Показать все сайты' }).click();
    await summary.filter({ hasText: /^Найдено 4 аддона по запросу «raid»$/ }).waitFor();
    assert.deepEqual(await pressed(page, '#browse-sites'), ['CurseForge', 'WoWInterface']);
  });

  await t.test('nothing found, and a zip path is not searched for', async () => {
    await box.fill('nothing');
    await box.press('Enter');
    await summary.filter({ hasText: 'Ничего не найдено по запросу «nothing»' }).waitFor();
    assert.match(await page.locator('#browse-grid .empty').textContent(), /^Попробуйте другое название/);
    const sent = searches.length;
    await box.fill('"C:\\Users\\me\\Downloads\\Addon.zip"');
    await box.press('Enter');
    // The path goes to the archive check, never to the search.
    await until(() => checked.length === 1, 5000, 'the archive was not checked');
    assert.deepEqual(checked, [{ path: '"C:\\Users\\me\\Downloads\\Addon.zip"' }]);
    assert.equal(searches.length, sent);
  });

  await t.test('Escape goes back to the catalogue without reading it again', async () => {
    await box.fill('raid');
    await box.press('Enter');
    await summary.filter({ hasText: 'Найдено' }).waitFor();
    await box.press('Escape');
    await page.locator('#browse-sortrow').waitFor();
    assert.equal(await page.locator('#search-head').isHidden(), true);
    assert.equal(await box.inputValue(), '');
    assert.deepEqual(await cardNames(page), ['Bag Sort', 'Raid Alert Tools', 'Hotkey Halo', 'Map Notes']);
  });

  await t.test('the help tells what the search takes', async () => {
    await page.locator('#search-help').click();
    const pop = page.locator('#search-help-pop');
    await pop.waitFor();
    assert.match(await pop.textContent(), /Поиск идёт сразу по всем включённым сайтам: CurseForge, Wago Addons, GitHub, WoWInterface\./);
    assert.match(await pop.textContent(), /например \/home\/me\/Addon\.zip \(скопируйте файл\)\./);
    await page.locator('main').click({ position: { x: 5, y: 300 } });
    await pop.waitFor({ state: 'hidden' });
  });
  assert.deepEqual(errors, []);
});

test('installing from a card shows its progress and marks it installed', async (t) => {
  let release;
  const steps = {};
  const installs = [];
  const { page, errors } = await setup(t, {
    'GET /api/browse': { source: 'curseforge,wowi', items: PAGE_1, more: false },
    'POST /api/install': async (body) => {
      installs.push(body);
      if (!body.force) return { status: 409, json: { error: 'в архиве нет версии для Retail', code: 'incompatible' } };
      await new Promise((r) => { release = r; });
      return { name: 'Map Notes', version: '3.2', folders: ['MapNotes', 'MapNotes_Data'] };
    },
    'GET /api/progress': (body, q) => {
      const out = {};
      for (const id of q.get('ops').split(',')) if (steps[id]) out[id] = steps[id];
      return { steps: out };
    },
  });
  const notes = page.locator('#browse-grid .addon-card', { hasText: 'Map Notes' });
  await notes.getByRole('button', { name: 'Установить' }).click();
  await page.locator('#dialog-title', { hasText: 'Нет версии для Retail' }).waitFor();
  await page.locator('#dialog-ok').click();
  await notes.locator('.op-text').waitFor();
  assert.deepEqual(installs.map((i) => [i.source, i.id, i.force]), [['wowi', '202', false], ['wowi', '202', true]]);
  assert.equal(await notes.locator('.op-text').textContent(), 'Ставлю…');
  steps[installs[1].op] = { stage: 'download', source: 'wowi', done: 1, total: 2 };
  await notes.locator('.op-text', { hasText: 'Скачиваю 50%' }).waitFor();
  assert.equal(parseFloat(await notes.locator('.op-bar > i').evaluate((e) => e.style.width)), 45);
  release();
  await page.locator('.toast', { hasText: 'Map Notes 3.2 установлен' }).waitFor();
  await notes.locator('.chip', { hasText: 'Установлен' }).waitFor();
  assert.equal(await notes.getByRole('button', { name: 'Переустановить' }).getAttribute('title'), 'Переустановить с WoWInterface');
  assert.deepEqual(errors, []);
});
