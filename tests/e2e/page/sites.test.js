// The five sites through the page and the real program, against the fake-sites program: a player
// enters a CurseForge key, sees it checked live, and the installed view follows the sites.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  startProgram, startFakeSites, browser, openPage, sandbox, fakeGame, call, tokenOf, settingsFile, until, artifact,
} from './support.js';

const CF_KEY = 'cf-page-key-41d7';
const WAGO_KEY = 'wago-page-key-93ab';
const GITHUB_TOKEN = 'ghp-page-token-77c1';

const SCENARIO = {
  curseforge: {
    key: CF_KEY,
    projects: [
      { id: 345678, name: 'Satchel Sorter', slug: 'satchel-sorter', files: [{ id: 7301234, displayName: '3.4.1' }] },
      { id: 345679, name: 'Map Pins', slug: 'map-pins', files: [{ id: 7301300, displayName: '2.0' }] },
    ],
  },
  wago: {
    key: WAGO_KEY,
    projects: [{
      id: 'rNkq7z6L', slug: 'hotkey-halo', name: 'Hotkey Halo', folders: ['HotkeyHalo'],
      files: { retail: { stable: { label: 'v2.8.3' } } },
    }],
  },
  tukui: {
    packages: [{
      id: -2, slug: 'elvui', name: 'ElvUI', version: '16.01', patch: ['11.0.5'], directories: ['ElvUI', 'ElvUI_Options'],
    }],
  },
  wowi: {
    projects: [{ id: '24871', name: 'Quest Log Plus', version: 'r112', compatibility: ['11.0.5'], folders: ['QuestLogPlus'] }],
  },
  github: {
    token: 'ghp-a-token-of-someone-else',
    repos: [{
      fullName: 'brindle/RaidMarks',
      releases: [{
        tag: 'v1.2', assets: [{ name: 'RaidMarks-v1.2.zip', folders: ['RaidMarks'] }],
        releaseJson: { 'RaidMarks-v1.2.zip': ['mainline'] },
      }],
    }],
  },
};

const toc = (title, version, more = {}) => ({
  Interface: '110005', Title: title, Version: version, Author: 'Brindlewick', ...more,
});
const ADDONS = {
  SatchelSorter: toc('Satchel Sorter', '3.4.0', { 'X-Curse-Project-ID': '345678' }),
  MapPins: toc('Map Pins', '2.0', { 'X-Curse-Project-ID': '345679' }),
  HotkeyHalo: toc('Hotkey Halo', 'v2.8.1', { 'X-Wago-ID': 'rNkq7z6L' }),
  ElvUI: toc('ElvUI', '16.00', { 'X-Tukui-ProjectID': '-2' }),
  ElvUI_Options: toc('ElvUI Options', '16.00', { 'X-Tukui-ProjectID': '-2', Dependencies: 'ElvUI' }),
  QuestLogPlus: toc('Quest Log Plus', 'r111'),
  RaidMarks: toc('Raid Marks', 'v1.1', { 'X-GitHub': 'https://github.com/brindle/RaidMarks' }),
  MyNotes: toc('My Notes', '1.0'),
};

test('the five sites in the page: a CurseForge key checked live, the view following the sites', async (t) => {
  const root = sandbox(t);
  const sites = await startFakeSites(t, SCENARIO);
  const game = fakeGame(path.join(root, 'World of Warcraft'), { _retail_: ADDONS });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: sites.env });
  const token = await tokenOf(p.url);
  const keyed = await call(p.url, token, '/api/settings', { keys: { wago: WAGO_KEY } });
  assert.equal(keyed.status, 200, keyed.text);

  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  const row = (key) => page.locator(`#mine-list .row[data-key="${key}"]`);
  const status = (key) => row(key).locator('.col-status .chip');
  const settingsTab = () => page.locator('.tab[data-view="settings"]').click();
  const mineTab = () => page.locator('.tab[data-view="mine"]').click();
  const keyLine = page.locator('#key-status-curseforge');
  const cfChip = page.locator('#set-sources .source-row[data-source="curseforge"] .chip');

  await status('satchelsorter').filter({ hasText: 'Нужен ключ' }).waitFor({ timeout: 30000 });
  assert.equal(await status('hotkeyhalo').textContent(), 'Есть обновление');

  await t.test('the key is saved and checked at once; each answer of the site shows as it is', async () => {
    await settingsTab();
    await page.locator('#key-curseforge').fill(`  ${CF_KEY} `);
    await page.locator('[data-save-key="curseforge"]').click();
    await page.locator('.toast', { hasText: 'Ключ CurseForge сохранён' }).waitFor();
    await keyLine.filter({ hasText: 'Работает. Ключ принят, поиск и обновления работают.' }).waitFor({ timeout: 15000 });
    assert.equal(await page.locator('#key-curseforge').getAttribute('placeholder'), 'ключ сохранён');

    const cases = [
      [{ refuseSearch: true }, /^Работает частично\. Ключ принят: проверка обновлений и установка с CurseForge работают\./,
        'работает частично'],
      [{ refuseSearch: false, key: 'a-key-the-site-dropped' }, /^Не работает\. CurseForge не принимает этот ключ \(403\)/,
        'ключ не принят'],
      [{ key: CF_KEY, fail: 500 }, /^Не проверен\. Не удалось проверить: /, 'готов'],
      [{ fail: null }, /^Работает\. Ключ принят, поиск и обновления работают\.$/, 'готов'],
    ];
    for (const [switches, want, chip] of cases) {
      await sites.apply({ curseforge: switches });
      await page.locator('[data-check-key="curseforge"]').click();
      await until(async () => want.test(await keyLine.textContent()), 15000,
        `${JSON.stringify(switches)}: ${await keyLine.textContent()}`);
      assert.equal(await cfChip.textContent(), chip);
    }
  });

  await t.test('the Wago key and a GitHub token are checked by their own sites', async () => {
    const line = (site) => page.locator(`#key-status-${site}`);
    await line('wago').filter({ hasText: /^Работает\. Ключ принят\.$/ }).waitFor({ timeout: 15000 });
    await page.locator('#key-github').fill(GITHUB_TOKEN);
    await page.locator('[data-save-key="github"]').click();
    await line('github').filter({ hasText: /^Не работает\. / }).waitFor({ timeout: 15000 });
    await sites.apply({ github: { token: GITHUB_TOKEN }, wago: { key: 'a-key-wago-dropped' } });
    for (const site of ['github', 'wago']) await page.locator(`[data-check-key="${site}"]`).click();
    await line('github').filter({ hasText: /^Работает\. Токен принят, лимит 5000 запросов в час\.$/ })
      .waitFor({ timeout: 15000 });
    await line('wago').filter({ hasText: /^Не работает\. Wago Addons не принимает этот ключ \(401\)/ })
      .waitFor({ timeout: 15000 });
    await sites.apply({ wago: { key: WAGO_KEY } });
    await page.locator('[data-check-key="wago"]').click();
    await line('wago').filter({ hasText: /^Работает\./ }).waitFor({ timeout: 15000 });
  });

  await t.test('the installed view shows the CurseForge addons with their statuses', async () => {
    await mineTab();
    await page.locator('#btn-refresh').click();
    await status('satchelsorter').filter({ hasText: 'Есть обновление' }).waitFor({ timeout: 15000 });
    assert.equal(await status('mappins').textContent(), 'Актуален');
    assert.equal(await row('satchelsorter').locator('.col-src').textContent(), 'CurseForge');
    assert.equal(await row('satchelsorter').locator('.latest').textContent(), '→ 3.4.1');
    const bySite = { hotkeyhalo: 'Wago', elvui: 'Tukui', questlogplus: 'WoWInterface', raidmarks: 'GitHub' };
    for (const [key, site] of Object.entries(bySite)) {
      assert.equal(await status(key).textContent(), 'Есть обновление', key);
      assert.equal(await row(key).locator('.col-src').textContent(), site, key);
    }
    assert.equal(await status('mynotes').textContent(), 'Источник не найден');
    assert.equal(await page.locator('#mine-notice .notice').count(), 0);
  });

  await t.test('screenshots of the installed view with every site, dark and light', async () => {
    await until(async () => (await page.locator('.toast').count()) === 0, 20000, 'a toast stayed on the view');
    await page.screenshot({ path: artifact('sites-installed-dark.png'), fullPage: true });
    const light = await openPage(b, p.url, { colorScheme: 'light' });
    await light.page.locator('#mine-list .row[data-key="satchelsorter"] .col-status .chip')
      .filter({ hasText: 'Есть обновление' }).waitFor({ timeout: 30000 });
    await light.page.screenshot({ path: artifact('sites-installed-light.png'), fullPage: true });
    await light.context.close();
  });

  await t.test('a site switched off: the view follows, and comes back with it', async () => {
    const wowi = page.locator('#set-sources .source-row[data-source="wowi"]');
    for (const [on, want] of [[false, 'Источник не найден'], [true, 'Есть обновление']]) {
      await settingsTab();
      await wowi.getByRole('checkbox').setChecked(on);
      await wowi.locator('.chip', { hasText: on ? 'готов' : 'отключён' }).waitFor();
      await mineTab();
      await status('questlogplus').filter({ hasText: want }).waitFor({ timeout: 15000 });
      assert.equal(await status('elvui').textContent(), 'Есть обновление');
    }
  });

  await t.test('each key went to its own site only', async () => {
    for (const [key, hosts] of [
      [CF_KEY, ['api.curseforge.com']], [WAGO_KEY, ['addons.wago.io']], [GITHUB_TOKEN, ['api.github.com']],
    ]) {
      const carried = (await sites.requests()).filter((r) => JSON.stringify([r.headers, r.path, r.query, r.body]).includes(key));
      assert.ok(carried.length > 0, `${key} was never sent`);
      assert.deepEqual([...new Set(carried.map((r) => r.host))].filter((h) => !hosts.includes(h)), [], key);
    }
  });

  assert.deepEqual(errors, []);
});
