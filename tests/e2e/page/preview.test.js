// The addon preview and the screenshot viewer in Chromium, with the program's answers and the
// sites' pictures given by the test: when the preview opens and switches, what it asks, which
// pictures it drops, the viewer's keys, and a hostile description that must stay text.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  programPage, STATE, SOURCES, until, png,
} from './support.js';
import { addon, card, CATALOGS } from './addons.js';

const never = () => new Promise(() => {});
const MEDIA = 'https://media.forgecdn.net/attachments';
const CDN = 'https://cdn-wow.mmoui.com/preview';

// Screenshots of "Bag Sort": a good one, a banner, a WoWInterface-sized pair whose full picture
// is too small, a second good one, and one that does not load.
const SHOTS = [
  { url: `${MEDIA}/bags.png`, thumb: `${MEDIA}/bags-t.png`, title: 'Bags' },
  { url: `${MEDIA}/banner.png`, thumb: `${MEDIA}/banner.png` },
  { url: `${CDN}/pvw3.png`, thumb: `${CDN}/tiny/pvw3.png`, title: 'Tiny' },
  { url: `${MEDIA}/options.png`, thumb: `${MEDIA}/options-t.png`, title: 'Options' },
  { url: `${MEDIA}/gone.png`, thumb: `${MEDIA}/gone-t.png` },
];
const PICTURES = {
  [`${MEDIA}/bags.png`]: png(800, 450, [40, 140, 90]),
  [`${MEDIA}/bags-t.png`]: png(160, 90, [40, 140, 90]),
  [`${MEDIA}/banner.png`]: png(728, 90, [200, 200, 0]),
  [`${CDN}/pvw3.png`]: png(120, 90, [90, 40, 140]),
  [`${CDN}/tiny/pvw3.png`]: png(100, 75, [90, 40, 140]),
  [`${MEDIA}/options.png`]: png(640, 480, [140, 40, 90]),
  [`${MEDIA}/options-t.png`]: png(160, 120, [140, 40, 90]),
  'https://media.forgecdn.net/avatars/bags.png': png(64, 64, [60, 90, 200]),
};

// Three cards a row: a preview beside the first card of a row leaves the card below it free.
const ITEMS = [
  card(addon('curseforge', 101, 'Bag Sort', { thumb: 'https://media.forgecdn.net/avatars/bags.png', likes: 57, downloads: 12345 })),
  card(addon('curseforge', 102, 'Quest Log Plus')),
  card(addon('curseforge', 103, 'Map Notes')),
  card(addon('wowi', 201, 'Raid Alert Tools')),
  card(addon('github', 'someone/raid-roll', 'Raid Roll', { summary: 'Rolls for loot.' })),
];

async function setup(t, routes, options = {}) {
  const opened = await programPage(t, {
    'GET /api/state': { ...STATE, sources: SOURCES, catalogs: CATALOGS },
    'GET /api/addons': { items: [], problems: [] },
    'GET /api/links': never,
    'GET /api/categories': { source: 'curseforge,wowi', categories: [] },
    'GET /api/browse': { source: 'curseforge,wowi', items: ITEMS, more: false },
    ...routes,
  }, { pictures: PICTURES, ...options });
  await opened.page.locator('.tab[data-view="browse"]').click();
  await opened.page.locator('#browse-grid .addon-card').first().waitFor();
  return opened;
}

const cardOf = (page, name) => page.locator('#browse-grid .addon-card', { hasText: name });
const preview = (page) => page.locator('.preview');

test('the preview opens after a rest, switches quickly, and asks the site once it works', async (t) => {
  let release;
  let raidAsked = 0;
  const { page, calls, errors } = await setup(t, {
    'GET /api/details': async (body, q) => {
      if (q.get('source') === 'curseforge') {
        await new Promise((r) => { release = r; });
        return { description: 'Keeps bags tidy.\n\n• Sorts by type\n• Sorts by quality', screenshots: [] };
      }
      raidAsked++;
      return raidAsked === 1 ? { status: 400, json: { error: 'сайт не ответил вовремя' } } : { description: 'Alerts.', screenshots: [] };
    },
  }, { clock: 'paused' });

  await cardOf(page, 'Bag Sort').hover();
  await page.clock.runFor(499);
  assert.equal(await preview(page).count(), 0);
  await page.clock.runFor(1);
  await preview(page).waitFor();
  assert.equal(await preview(page).locator('.pv-by').textContent(), 'Someone · CurseForge');
  assert.equal(await preview(page).locator('.pv-text').textContent(), 'Bag Sort does one thing well.');
  assert.equal((await preview(page).locator('.pv-foot > span').textContent()).replace(/\s/g, ' '),
    '⬇ 12,3 тыс. · ♥ 57 · обновлён 02.11.2026');
  assert.equal(await preview(page).locator('.pv-note').textContent(), ' Загружаю скриншоты и описание…');
  assert.equal(await preview(page).getByRole('button', { name: 'Страница на CurseForge' }).count(), 1);
  await until(() => release, 5000, 'the details were not asked for');
  release();
  await preview(page).locator('.pv-text', { hasText: 'Keeps bags tidy.' }).waitFor();
  assert.equal(await preview(page).locator('.pv-text').innerText(), 'Keeps bags tidy.\n\n• Sorts by type\n• Sorts by quality');
  assert.equal(await preview(page).locator('.pv-note').count(), 0);
  assert.equal(await preview(page).locator('.gallery').isHidden(), true, 'no screenshots, no gallery');

  // The preview stands beside its card, inside the window.
  const [c, p] = await Promise.all([cardOf(page, 'Bag Sort').boundingBox(), preview(page).boundingBox()]);
  assert.equal(Math.round(p.x), Math.round(c.x + c.width + 10));
  assert.equal(Math.round(p.y), Math.round(c.y));

  // From card to card the preview switches after 150 ms.
  await cardOf(page, 'Raid Alert Tools').hover();
  await page.clock.runFor(149);
  assert.equal(await preview(page).locator('.pv-name').textContent(), 'Bag Sort');
  await page.clock.runFor(1);
  await preview(page).locator('.pv-name', { hasText: 'Raid Alert Tools' }).waitFor();
  await preview(page).locator('.pv-note', { hasText: 'Подробности не загрузились: сайт не ответил вовремя' }).waitFor();

  // Leaving closes it after 250 ms; a failure is forgotten, so the next preview asks again.
  await page.mouse.move(5, 700);
  await page.clock.runFor(249);
  assert.equal(await preview(page).count(), 1);
  await page.clock.runFor(1);
  assert.equal(await preview(page).count(), 0);
  await cardOf(page, 'Raid Alert Tools').hover();
  await page.clock.runFor(500);
  await preview(page).locator('.pv-text', { hasText: 'Alerts.' }).waitFor();
  assert.equal(raidAsked, 2);

  // The Bag Sort details are kept; a GitHub addon has nothing more to tell.
  await cardOf(page, 'Bag Sort').hover();
  await page.clock.runFor(150);
  await preview(page).locator('.pv-text', { hasText: 'Keeps bags tidy.' }).waitFor();
  await page.mouse.move(5, 700);
  await page.clock.runFor(250);
  await cardOf(page, 'Raid Roll').hover();
  await page.clock.runFor(500);
  await preview(page).locator('.pv-name', { hasText: 'Raid Roll' }).waitFor();
  assert.equal(await preview(page).locator('.pv-text').textContent(), 'Rolls for loot.');
  assert.equal(await preview(page).locator('.pv-note').count(), 0);

  const asked = calls.filter((x) => x.key === 'GET /api/details').map((x) => `${x.query.get('source')}:${x.query.get('id')}`);
  assert.deepEqual(asked, ['curseforge:101', 'wowi:201', 'wowi:201']);

  // A scroll event can come a frame after the preview opened, for a scroll made before: it leaves
  // the preview. Scrolling the list under it closes it.
  await page.setViewportSize({ width: 1280, height: 420 });
  await cardOf(page, 'Bag Sort').hover();
  await page.clock.runFor(500);
  await preview(page).locator('.pv-name', { hasText: 'Bag Sort' }).waitFor();
  const main = page.locator('main');
  await main.evaluate((m) => m.dispatchEvent(new Event('scroll')));
  assert.equal(await preview(page).count(), 1);
  await main.evaluate((m) => { m.scrollTop += 40; });
  assert.ok(await main.evaluate((m) => m.scrollTop > 0), 'the list cannot scroll');
  await until(async () => (await preview(page).count()) === 0, 5000, 'the preview stayed as its card moved');
  assert.deepEqual(errors, []);
});

test('screenshots: banners and broken pictures dropped, and the full-window viewer', async (t) => {
  const { page, errors } = await setup(t, {
    'GET /api/details': { description: '', screenshots: SHOTS },
  });
  const bags = cardOf(page, 'Bag Sort');
  await bags.locator('.thumb').click();
  const pv = preview(page);
  await pv.waitFor();
  assert.equal(await bags.locator('.thumb').getAttribute('title'), 'Скриншоты и описание');
  assert.equal(await pv.getByRole('button', { name: 'Закрыть' }).count(), 1, 'a pinned preview has its own close button');
  // The banner goes as a thumbnail and the broken picture too; the small thumbnail stays.
  const count = pv.locator('.pv-count');
  await count.filter({ hasText: /^3 скриншота$/ }).waitFor();
  assert.equal(await pv.locator('.pv-thumb').count(), 3);
  assert.equal(await pv.locator('.pv-text').textContent(), 'Bag Sort does one thing well.', 'an empty description keeps the summary');
  for (const img of await pv.locator('img').all()) assert.equal(await img.getAttribute('referrerpolicy'), 'no-referrer');
  await pv.locator('.pv-shot.ready').waitFor();

  // The small full picture is dropped when it is shown; the next one takes its place.
  await pv.locator('.pv-thumb').nth(1).click();
  await count.filter({ hasText: /^2 скриншота$/ }).waitFor();
  await until(async () => (await pv.locator('.pv-shot.ready').getAttribute('src')) === `${MEDIA}/options.png`, 5000,
    'the next picture did not come');
  await pv.getByRole('button', { name: 'Дальше' }).click();
  assert.equal(await pv.locator('.pv-shot').getAttribute('src'), `${MEDIA}/bags.png`, 'the arrows wrap around');
  await pv.locator('.pv-shot.ready').waitFor();

  // The viewer: the picture in full, its place and title, arrows and keys.
  await pv.locator('.pv-shot').click();
  const lb = page.locator('.lightbox');
  await lb.waitFor();
  assert.equal(await pv.count(), 0, 'the viewer closes the preview');
  const place = () => lb.locator('.lb-count').textContent();
  assert.equal(await place(), '1 / 2 · Bags');
  assert.equal(await lb.locator('.lb-close').getAttribute('title'), 'Закрыть (Esc)');
  await page.keyboard.press('ArrowRight');
  assert.equal(await place(), '2 / 2 · Options');
  await page.keyboard.press('ArrowRight');
  assert.equal(await place(), '1 / 2 · Bags');
  await lb.locator('.lb-prev').click();
  assert.equal(await place(), '2 / 2 · Options');
  assert.equal(await lb.locator('.lb-img').getAttribute('src'), `${MEDIA}/options.png`);
  await page.keyboard.press('Escape');
  await lb.waitFor({ state: 'detached' });
  assert.equal(await page.locator('#view-browse').isVisible(), true);

  // A click on the dark area closes the viewer; a click outside a pinned preview (opened from the
  // keyboard this time) closes it.
  await bags.locator('.thumb').click();
  await pv.locator('.pv-shot.ready').click();
  await lb.waitFor();
  await page.mouse.click(8, 380);
  await lb.waitFor({ state: 'detached' });
  await bags.locator('.thumb').focus();
  await page.keyboard.press('Enter');
  await pv.waitFor();
  await page.locator('#browse-hint').click();
  await pv.waitFor({ state: 'detached' });
  assert.deepEqual(errors, []);
});

test('a hostile description and name stay text; only web addresses become links', async (t) => {
  const hostile = [
    '<script>window.pwned = "script"</script>',
    '<img src=x onerror="window.pwned = \'img\'">',
    '[click me](javascript:window.pwned=\'md\')',
    '<a href="javascript:window.pwned=\'a\'">link</a> javascript:window.pwned=1',
    'Guide: https://example.test/guide.',
    'A'.repeat(5 * 1024 * 1024),
  ].join('\n');
  const name = '<img src=x onerror="window.pwned=\'name\'">Evil';
  const opens = [];
  const { page, errors } = await setup(t, {
    'GET /api/browse': {
      source: 'curseforge,wowi', more: false,
      items: [card(addon('wowi', 666, name, {
        summary: '<b onclick="window.pwned=1">bold</b>', thumb: 'javascript:window.pwned=\'thumb\'', author: '<i>x</i>',
      }))],
    },
    'GET /api/details': {
      description: hostile,
      screenshots: [{ url: 'javascript:window.pwned=\'shot\'', thumb: 'http://insecure.test/a.png' }, { url: 'data:image/png;base64,AA==' }],
    },
    'POST /api/open': (body) => {
      opens.push(body);
      return { ok: true };
    },
  });
  const evil = page.locator('#browse-grid .addon-card').first();
  assert.equal(await evil.locator('.card-name').textContent(), name);
  assert.equal(await evil.locator('.card-sum').textContent(), '<b onclick="window.pwned=1">bold</b>');
  assert.equal(await evil.locator('.thumb .letter').textContent(), '<');
  await evil.locator('.thumb').click();
  const text = preview(page).locator('.pv-text');
  await text.filter({ hasText: 'Guide:' }).waitFor();
  const drawn = await text.evaluate((e) => ({
    tags: [...e.querySelectorAll('*')].map((x) => `${x.tagName}:${x.getAttribute('href')}`),
    length: e.textContent.length,
    start: e.textContent.slice(0, 40),
  }));
  assert.deepEqual(drawn.tags, ['A:https://example.test/guide']);
  assert.ok(drawn.length <= 20001, `${drawn.length} characters drawn`);
  assert.equal(drawn.start, '<script>window.pwned = "script"</script>');
  assert.equal(await preview(page).locator('.gallery').isHidden(), true, 'no picture of another scheme is loaded');
  await text.locator('a').click();
  await until(() => opens.length === 1, 5000, 'the link was not opened through the program');
  assert.deepEqual(opens[0], { target: 'url', url: 'https://example.test/guide' });
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.deepEqual(errors, []);
});
