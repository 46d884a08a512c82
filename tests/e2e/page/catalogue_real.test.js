// The catalogue's cards against the real program: installing a search result from a chosen site
// into a fake game, and giving an unlinked addon its site through "Найти источник". The archives
// come from the fake WoWInterface site; the search answer is the test's own.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf, wowiProject,
  PASS,
} from './support.js';
import { addon, card } from './addons.js';

// What the site offers: Raid Cooldowns to install, and Raid Marks, whose folder is installed
// under another name than the site knows, so that nothing links it by itself.
const PROJECTS = [
  { uid: '3105', name: 'Raid Cooldowns', folders: ['RaidCooldowns'], version: '2.1' },
  { uid: '3110', name: 'Raid Marks', folders: ['RaidMarks_Core'], version: '2.1' },
];

function site(t, root) {
  const list = [];
  const details = {};
  const files = {};
  PROJECTS.forEach((a, i) => {
    const toc = `## Interface: 110005\n## Title: ${a.name}\n## Version: ${a.version}\n## X-WoWI-ID: ${a.uid}\n`;
    files[a.uid] = zipOf(Object.fromEntries(a.folders.flatMap((f) => [[`${f}/${f}.toc`, `${toc}${f}.lua\n`], [`${f}/${f}.lua`, `-- ${a.name}\n`]])));
    const { entry, details: d } = wowiProject(a, files[a.uid], i);
    list.push(entry);
    details[a.uid] = d;
  });
  return fakeWoWInterface(t, root, { list, details, files });
}

// The search's answer as the program gives it: cards by name, the installed addon marked.
function searchAnswer(q) {
  const cooldowns = card(addon('curseforge', 301, 'Raid Cooldowns'), addon('wowi', 3105, 'Raid Cooldowns', { version: '2.1' }));
  const marks = { ...card(addon('wowi', 3110, 'Raid Marks', { version: '2.1' })), installed: 'raidmarks' };
  const items = q === 'Raid Marks' ? [marks] : [card(addon('wowi', 201, 'Raid Alert Tools')), cooldowns, marks];
  return { items, errors: {}, keyErrors: [], skipped: {}, hidden: 0 };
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
  const { page, errors } = await openPage(b, p.url, {
    routes: { 'GET /api/search': (body, q) => searchAnswer(q.get('q')), '*': PASS },
  });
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
