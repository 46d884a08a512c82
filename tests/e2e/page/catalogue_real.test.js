// The catalogue's cards against the real program: a search of the fake WoWInterface and Tukui
// sites, one of its results installed from a chosen site into a fake game, and an unlinked addon
// given its site through "Найти источник".
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf, wowiProject,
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
