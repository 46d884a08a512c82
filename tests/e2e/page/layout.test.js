// The page in narrow and wide windows: nothing reaches past the window, no text of a control is
// cut, and the tabs neither wrap nor move. Screenshots of both tabs are kept for each look.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  startProgram, browser, openPage, sandbox, fixture, artifact, png, STATE, SOURCES,
} from './support.js';
import { addon, card, CATALOGS, CATEGORIES } from './addons.js';

const never = () => new Promise(() => {});

// What does not fit, described for a failure message.
function misfits() {
  const problems = [];
  const describe = (e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${e.className && typeof e.className === 'string' ? `.${e.className.split(' ').join('.')}` : ''} "${e.textContent.trim().slice(0, 40)}"`;
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  const width = document.documentElement.clientWidth;
  if (document.documentElement.scrollWidth > width) {
    problems.push(`the page scrolls sideways: ${document.documentElement.scrollWidth} > ${width}`);
  }
  const main = document.querySelector('main');
  if (main.scrollWidth > main.clientWidth) problems.push(`main scrolls sideways: ${main.scrollWidth} > ${main.clientWidth}`);
  for (const e of document.querySelectorAll('header *, main *')) {
    if (!visible(e) || e.closest('.tabs')) continue; // the tab strip may scroll by itself
    const r = e.getBoundingClientRect();
    if (r.width > 0 && (r.left < -0.5 || r.right > width + 0.5)) {
      problems.push(`${describe(e)} reaches from ${Math.round(r.left)} to ${Math.round(r.right)}`);
    }
  }
  for (const e of document.querySelectorAll('.chip, .btn, .tab, .source-name')) {
    if (visible(e) && e.scrollWidth > e.clientWidth + 1) problems.push(`${describe(e)} is cut (${e.scrollWidth} > ${e.clientWidth})`);
  }

  // The chosen client reads whole: its text fits the box beside the arrow.
  const select = document.getElementById('client-select');
  const probe = document.createElement('span');
  const cs = getComputedStyle(select);
  probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font:${cs.font}`;
  probe.textContent = select.selectedOptions[0].textContent;
  document.body.append(probe);
  const room = select.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 16;
  if (probe.getBoundingClientRect().width > room) {
    problems.push(`the client selector cuts "${probe.textContent}" (${probe.getBoundingClientRect().width} > ${room})`);
  }
  probe.remove();

  // The tabs: one line each, side by side; a strip too narrow for them scrolls by itself.
  const tabs = [...document.querySelectorAll('.tab')];
  if (new Set(tabs.map((tab) => Math.round(tab.getBoundingClientRect().top))).size !== 1) problems.push('the tabs are on several lines');
  for (const tab of tabs) {
    const walker = document.createTreeWalker(tab, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(text);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size > 1) problems.push(`the tab ${describe(tab)} wraps`);
    }
  }
  const strip = document.querySelector('.tabs');
  if (strip.scrollWidth > strip.clientWidth && !['auto', 'scroll'].includes(getComputedStyle(strip).overflowX)) {
    problems.push('the tabs are cut off without scrolling');
  }
  return problems;
}

const tabPlaces = (page) => page.locator('.tab').evaluateAll((tabs) => tabs.map((tab) => {
  const r = tab.getBoundingClientRect();
  return [Math.round(r.left * 10) / 10, Math.round(r.width * 10) / 10];
}));

// The catalogue: cards with long names and several sites, one with pictures for its preview.
const SHOT = 'https://media.forgecdn.net/attachments/1/2/shot.png';
const LOGO = 'https://media.forgecdn.net/avatars/6/32/logo.png';
const PICTURES = { [SHOT]: png(960, 540, [52, 120, 170]), [LOGO]: png(64, 64, [200, 140, 40]) };
const CARDS = [
  card(addon('curseforge', 345678, 'Satchel Sorter', { thumb: LOGO, likes: 57, downloads: 1520000, summary: 'Keeps your bags tidy: sorts by type, quality and the order you like.' }),
    addon('wowi', 24871, 'Satchel Sorter', { version: '3.0.1' })),
  card(addon('wowi', 3105, 'Raid Cooldowns Extended Edition With A Very Long Name', { compat: 'unknown', compatNote: 'сайт не отмечает версии игры' })),
  card(addon('curseforge', 301, 'Hotkey Halo', { noDownload: true }), addon('wowi', 3106, 'Hotkey Halo'), addon('github', 'someone/hotkeyhalo', 'Hotkey Halo', { stars: 420 })),
  card(addon('curseforge', 302, 'Quest Log Plus', { compat: 'no' })),
  card(addon('wowi', 3107, 'Map Notes')),
  card(addon('curseforge', 303, 'Combat Text')),
];
const SEARCH = {
  items: [...CARDS, card(addon('tukui', 12, 'Raid Marks')), card(addon('github', 'someone/raid-roll', 'Raid Roll', { stars: 12 }))],
  errors: { wago: 'сайт не ответил вовремя' }, keyErrors: [], skipped: {}, hidden: 3,
};
const DETAILS = {
  description: 'Satchel Sorter keeps your bags tidy.\n\n• Sorts by type and quality\n• Remembers the order you like\n\nGuide: https://example.test/satchel',
  screenshots: [{ url: SHOT, thumb: SHOT, title: 'The bags, sorted' }, { url: SHOT.replace('shot', 'shot2'), thumb: SHOT }],
};
PICTURES[SHOT.replace('shot', 'shot2')] = png(800, 600, [120, 60, 150]);

// A screenshot of the whole view, however long: the window is made as tall as the page.
async function shot(page, name, width) {
  const height = await page.evaluate(() => document.querySelector('header').offsetHeight
    + document.querySelector('main').scrollHeight);
  await page.setViewportSize({ width, height: Math.max(height, 600) });
  await page.screenshot({ path: artifact(name) });
  await page.setViewportSize({ width, height: 800 });
}

test('narrow and wide windows: nothing spills over, nothing is cut, the tabs stay put', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  const state = {
    ...STATE,
    sources: SOURCES,
    pages: {
      curseforgeConsole: 'https://console.example.test/', wagoSubscribe: 'https://wago.example.test/',
      githubTokenPage: 'https://github.example.test/settings/tokens',
    },
  };
  const routes = {
    'GET /api/state': { ...state, catalogs: CATALOGS },
    'GET /api/categories': { source: 'curseforge,wowi', categories: CATEGORIES },
    'GET /api/browse': { source: 'curseforge,wowi', items: CARDS, more: true, cursor: 'curseforge:3,wowi:3' },
    'GET /api/search': SEARCH,
    'GET /api/details': DETAILS,
    'GET /api/addons': fixture('list.json'),
    'GET /api/links': never,
    // A newer program: the header carries its update button too.
    'GET /api/appupdate': { current: '0.1.12', latest: '0.2.0', newer: true },
    // Backups with long titles and a removed addon's among them, for the settings card.
    'GET /api/backups': {
      backups: [
        { name: '2026-12-05_21-05-09_Очень длинное название аддона для проверки переноса', date: '2026-12-05T18:05:09Z', title: 'Очень длинное название аддона для проверки переноса строк', version: 'v10.2.7-release-candidate', folders: ['LongName'], size: 3565158, key: 'longname', installed: false },
        { name: '2026-12-01_10-00-00_HotkeyHalo', date: '2026-12-01T07:00:00Z', title: 'Hotkey Halo', version: 'v2.8.1', folders: ['HotkeyHalo'], size: 48213, key: 'hotkeyhalo', installed: true },
      ],
    },
    'GET /api/keycheck': (body, q) => (q.get('source') === 'curseforge'
      ? { level: 'bad', message: 'сайт отклонил ключ (403)' } : { level: 'ok', message: 'токен принят' }),
  };
  // 820 px: the narrowest window whose rows keep five columns and whose header names the brand.
  const looks = [[360, 'dark'], [360, 'light'], [420, 'dark'], [820, 'dark'], [1400, 'dark'], [1400, 'light']];
  for (const [width, colorScheme] of looks) {
    await t.test(`${width} px, ${colorScheme}`, async (st) => {
      // The dialog «Что нового» of that version was seen already: only the header button stays.
      const { page, context, errors } = await openPage(b, p.url, {
        colorScheme, viewport: { width, height: 800 }, routes, pictures: PICTURES, storage: { appNewSeen: '0.2.0' },
      });
      st.after(() => context.close());
      await page.locator('#mine-list .row').first().waitFor();
      await page.locator('#app-update-btn').waitFor();
      assert.deepEqual(await page.evaluate(misfits), [], 'installed view');
      const places = await tabPlaces(page);
      await page.locator('.tab[data-view="settings"]').click();
      await page.locator('#key-status-curseforge', { hasText: 'Не работает' }).waitFor();
      await page.locator('#backups-list .backup-row').nth(1).waitFor();
      assert.deepEqual(await page.evaluate(misfits), [], 'settings');
      await page.locator('.tab[data-view="browse"]').click();
      assert.deepEqual(await tabPlaces(page), places, 'the tabs moved');
      await page.locator('#browse-grid .addon-card').first().waitFor();
      assert.deepEqual(await page.evaluate(misfits), [], 'catalogue');
      const keep = width === 360 || width === 1400;
      if (keep) await shot(page, `catalogue-${width}-${colorScheme}.png`, width);
      await page.locator('#browse-search-input').fill('raid');
      await page.locator('#browse-search-input').press('Enter');
      await page.locator('#search-summary', { hasText: 'Найдено 8 аддонов' }).waitFor();
      await page.locator('#browse-grid .thumb img').first().evaluate((img) => img.decode());
      assert.deepEqual(await page.evaluate(misfits), [], 'search');
      if (keep) await shot(page, `search-${width}-${colorScheme}.png`, width);

      // The preview and the viewer stay inside the window.
      await page.locator('#browse-grid .addon-card .thumb').first().click();
      await page.locator('.preview .pv-shot.ready').waitFor();
      const inside = await page.locator('.preview').evaluate((e) => {
        const r = e.getBoundingClientRect();
        return r.left >= 8 && r.top >= 8 && r.right <= innerWidth - 8 && r.bottom <= innerHeight - 8 && e.scrollWidth <= e.clientWidth;
      });
      assert.ok(inside, 'the preview reaches past the window');
      if (keep) await page.screenshot({ path: artifact(`preview-${width}-${colorScheme}.png`) });
      await page.locator('.preview .pv-shot').click();
      await page.locator('.lightbox .lb-img').evaluate((img) => img.decode());
      const fits = await page.locator('.lightbox').evaluate((lb) => [...lb.querySelectorAll('button, img, .lb-count')]
        .every((e) => { const r = e.getBoundingClientRect(); return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; }));
      assert.ok(fits, 'the viewer reaches past the window');
      if (keep) await page.screenshot({ path: artifact(`viewer-${width}-${colorScheme}.png`) });
      await page.keyboard.press('Escape');
      await page.locator('#search-close').click();

      await page.locator('.tab[data-view="mine"]').click();
      assert.deepEqual(await tabPlaces(page), places, 'the tabs moved');
      if (keep) {
        await shot(page, `installed-${width}-${colorScheme}.png`, width);
        await page.locator('.tab[data-view="settings"]').click();
        await shot(page, `settings-${width}-${colorScheme}.png`, width);
      }
      assert.deepEqual(errors, []);
    });
  }
});
