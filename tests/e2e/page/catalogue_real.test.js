// The catalogue's cards against the real program: a search of the fake WoWInterface and Tukui
// sites, one of its results installed from a chosen site into a fake game, and an unlinked addon
// given its site through "Найти источник".
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf, wowiProject,
  until, png,
} from './support.js';

// What WoWInterface offers, most downloaded first: Raid Alert Tools, Raid Cooldowns to install
// (Tukui has it too), and Raid Marks, whose folder is installed under another name than the site
// knows, so that nothing links it by itself.
const PROJECTS = [
  { uid: '3101', name: 'Raid Alert Tools', folders: ['RaidAlertTools'], version: '1.4', downloads: 5000 },
  { uid: '3105', name: 'Raid Cooldowns', folders: ['RaidCooldowns'], version: '2.1', downloads: 3000 },
  { uid: '3110', name: 'Raid Marks', folders: ['RaidMarks_Core'], version: '2.1', downloads: 100 },
];

const TUKUI = [{
  id: 114, slug: 'raid-cooldowns', author: 'Someone', name: 'Raid Cooldowns', version: '2.1',
  url: 'https://api.tukui.org/v1/download/raid-cooldowns/T', changelog_url: '', ticket_url: '', git_url: '',
  patch: ['11.0.5'], last_update: '2026-09-30', web_url: 'https://tukui.org/addon/raid-cooldowns', donate_url: '',
  small_desc: 'Cooldowns for raids.', desc: '', screenshot_url: '', gallery_url: [], logo_url: '', logo_square_url: '',
  directories: ['RaidCooldowns'], downloads: 10,
}];

function site(t, root) {
  const list = [];
  const details = {};
  const files = {};
  PROJECTS.forEach((a, i) => {
    const toc = `## Interface: 110005\n## Title: ${a.name}\n## Version: ${a.version}\n## X-WoWI-ID: ${a.uid}\n`;
    files[a.uid] = zipOf(Object.fromEntries(a.folders.flatMap((f) => [[`${f}/${f}.toc`, `${toc}${f}.lua\n`], [`${f}/${f}.lua`, `-- ${a.name}\n`]])));
    const { entry, details: d } = wowiProject(a, files[a.uid], i);
    entry.UIDownloadTotal = String(a.downloads);
    list.push(entry);
    details[a.uid] = { ...d, UIDownloadTotal: entry.UIDownloadTotal };
  });
  return fakeWoWInterface(t, root, { list, details, files, tukui: TUKUI });
}

test('search results install and link through the real program', async (t) => {
  const root = sandbox(t);
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), {
    _retail_: { RaidMarks: { Interface: '110005', Title: 'Raid Marks', Version: '2.0', Author: 'Someone' } },
  });
  const fake = await site(t, root);
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: fake.env });
  const token = await tokenOf(p.url);
  const addons = path.join(game, '_retail_', 'Interface', 'AddOns');
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  const row = (key) => page.locator(`#mine-list .row[data-key="${key}"]`);
  const status = (key) => row(key).locator('.col-status .chip');
  await row('raidmarks').waitFor({ timeout: 30000 });

  await t.test('"raid": the second result installs from the site chosen on its card', async () => {
    await page.locator('.tab[data-view="browse"]').click();
    await page.locator('#browse-search-input').fill('raid');
    await page.locator('#browse-search-input').press('Enter');
    await page.locator('#search-summary', { hasText: 'Найдено 3 аддона по запросу «raid»' }).waitFor();
    const second = page.locator('#browse-grid .addon-card').nth(1);
    assert.equal(await second.locator('.card-name').textContent(), 'Raid Cooldowns');
    assert.deepEqual((await second.locator('.src-btn').allTextContents()).sort(), ['Tukui', 'WoWInterface']);
    await second.locator('.src-btn', { hasText: 'WoWInterface' }).click();
    const chosen = page.locator('#browse-grid .addon-card').nth(1);
    assert.equal(await chosen.getByRole('button', { name: 'Установить' }).getAttribute('title'), 'Установить с WoWInterface');
    await chosen.getByRole('button', { name: 'Установить' }).click();
    await page.locator('.toast', { hasText: 'Raid Cooldowns 2.1 установлен' }).waitFor({ timeout: 30000 });
    await chosen.locator('.chip', { hasText: 'Установлен' }).waitFor();
    assert.equal(fs.readFileSync(path.join(addons, 'RaidCooldowns', 'RaidCooldowns.lua'), 'utf8'), '-- Raid Cooldowns\n');
    assert.ok(fake.requests.some((r) => r.includes('getfile.php?id=3105')));

    await page.locator('.tab[data-view="mine"]').click();
    await status('raidcooldowns').filter({ hasText: 'Актуален' }).waitFor({ timeout: 30000 });
    assert.equal(await row('raidcooldowns').locator('.col-src').textContent(), 'WoWInterface');
    assert.equal(await row('raidcooldowns').locator('.ver').textContent(), '2.1');
  });

  await t.test('"Найти источник" links an unlinked addon without reinstalling it', async () => {
    await status('raidmarks').filter({ hasText: 'Источник не найден' }).waitFor();
    const toc = fs.readFileSync(path.join(addons, 'RaidMarks', 'RaidMarks.toc'), 'utf8');
    await row('raidmarks').getByRole('button', { name: 'Найти источник' }).click();
    assert.equal(await page.locator('#view-browse').isVisible(), true);
    assert.equal(await page.locator('#browse-search-input').inputValue(), 'Raid Marks');
    await page.locator('#browse-notice .notice.info', {
      hasText: 'Выберите, откуда обновлять «Raid Marks». Аддон не будет переустановлен.',
    }).waitFor();
    const marks = page.locator('#browse-grid .addon-card', { hasText: 'Raid Marks' });
    const link = marks.getByRole('button', { name: 'Привязать' });
    assert.equal(await link.getAttribute('title'), 'Брать обновления «Raid Marks» отсюда');
    await link.click();
    assert.equal(await page.locator('#view-mine').isVisible(), true);
    await page.locator('.toast', { hasText: 'Источник изменён: WoWInterface' }).waitFor();
    await status('raidmarks').filter({ hasText: 'Есть обновление' }).waitFor({ timeout: 30000 });
    assert.equal(await row('raidmarks').locator('.latest').textContent(), '→ 2.1');
    assert.equal(fs.readFileSync(path.join(addons, 'RaidMarks', 'RaidMarks.toc'), 'utf8'), toc, 'nothing was reinstalled');
    const item = (await call(p.url, token, '/api/addons')).json.items.find((i) => i.key === 'raidmarks');
    assert.deepEqual([item.source, item.id, item.status], ['wowi', '3110', 'update']);
    // Back in the catalogue the search is gone, and with it the choosing of a source.
    await page.locator('.tab[data-view="browse"]').click();
    assert.equal(await page.locator('#search-head').isHidden(), true);
    assert.equal(await page.locator('#browse-search-input').inputValue(), '');
  });
  assert.deepEqual(errors, []);
});

// The WoWInterface catalogue as the program reads it from the site's list: 45 projects, two pages
// of them, and the preview of one whose description on the site is hostile.
test('the real catalogue: two pages, a preview with the site\'s description kept inert, and the viewer', async (t) => {
  const root = sandbox(t);
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), { _retail_: {} });
  const CDN = 'https://cdn-wow.mmoui.com/preview';
  const list = [];
  const details = {};
  for (let i = 0; i < 45; i++) {
    const uid = String(4000 + i);
    const { entry, details: d } = wowiProject({ uid, name: `Bar Mod ${i}`, folders: [`BarMod${i}`], version: '1.0' }, Buffer.from('zip'), i);
    entry.UIDownloadTotal = String(10000 - i);
    list.push(entry);
    details[uid] = d;
  }
  list[0].UIIMGs = [`${CDN}/pvw1.png`, `${CDN}/pvw2.png`];
  list[0].UIIMG_Thumbs = [`${CDN}/tiny/pvw1.png`, `${CDN}/tiny/pvw2.png`];
  details['4000'].UIDescription = [
    '[b]Bar Mod[/b] moves your bars.',
    '<script>window.pwned = "script"</script>',
    '<img src=x onerror="window.pwned = \'img\'">',
    '[url=javascript:window.pwned=\'bb\']click me[/url]',
    'Guide: https://example.test/guide.',
    'B'.repeat(5 * 1024 * 1024),
  ].join('\r\n');
  const fake = await fakeWoWInterface(t, root, { list, details });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: fake.env });
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url, {
    pictures: {
      [`${CDN}/pvw1.png`]: png(800, 450, [40, 140, 90]),
      [`${CDN}/tiny/pvw1.png`]: png(160, 90, [40, 140, 90]),
      [`${CDN}/pvw2.png`]: png(640, 480, [140, 40, 90]),
      [`${CDN}/tiny/pvw2.png`]: png(160, 120, [140, 40, 90]),
    },
  });
  await page.locator('.tab[data-view="browse"]').click();
  const cards = page.locator('#browse-grid .addon-card');

  await t.test('the first page, then the second as the list is scrolled to its end', async () => {
    await until(async () => (await cards.count()) === 40, 30000, 'the first page did not come');
    assert.equal(await cards.first().locator('.card-name').textContent(), 'Bar Mod 0');
    await page.locator('#browse-more').scrollIntoViewIfNeeded();
    await until(async () => (await cards.count()) === 45, 30000, 'the second page did not come');
    assert.equal(await cards.last().locator('.card-name').textContent(), 'Bar Mod 44');
    assert.equal(await page.locator('#browse-more').isHidden(), true);
  });

  await t.test('the preview shows the description as text and the screenshots in the viewer', async () => {
    await cards.first().locator('.thumb').click();
    const pv = page.locator('.preview');
    const text = pv.locator('.pv-text');
    await text.filter({ hasText: 'moves your bars' }).waitFor({ timeout: 30000 });
    const drawn = await text.evaluate((e) => ({
      links: [...e.querySelectorAll('*')].filter((x) => x.tagName !== 'BR').map((x) => `${x.tagName}:${x.getAttribute('href')}`),
      length: e.textContent.length,
    }));
    assert.deepEqual(drawn.links, ['A:https://example.test/guide'], 'only the web address is a link');
    assert.match(await text.evaluate((e) => e.textContent.slice(0, 60)), /^Bar Mod moves your bars\.\n\nclick me\nGuide: https/);
    assert.ok(drawn.length <= 20001, `${drawn.length} characters drawn`);
    await pv.locator('.pv-count').filter({ hasText: /^2 скриншота$/ }).waitFor();
    await pv.locator('.pv-shot.ready').click();
    const lb = page.locator('.lightbox');
    await lb.waitFor();
    assert.equal(await lb.locator('.lb-count').textContent(), '1 / 2');
    await page.keyboard.press('ArrowRight');
    assert.equal(await lb.locator('.lb-img').getAttribute('src'), `${CDN}/pvw2.png`);
    await page.keyboard.press('Escape');
    await lb.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });
  assert.deepEqual(errors, []);
});
