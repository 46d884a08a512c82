// The installed view against the real program, on a fake game whose addons the fake WoWInterface
// site knows.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, artifact, until,
  opened,
} from './support.js';

const LIST = [
  {
    UID: '24871', UICATID: '19', UIVersion: 'v2.8.3', UIDate: 1793564625000, UIName: 'Hotkey Halo &amp; Friends',
    UIAuthorName: 'Brindlewick', UIFileInfoURL: 'https://www.wowinterface.com/downloads/info24871-HotkeyHalo.html',
    UIDownloadTotal: '48213', UIDownloadMonthly: '311', UIFavoriteTotal: '92',
    UICompatibility: [{ version: '11.0.5', name: 'The War Within' }], UIDir: ['HotkeyHalo', 'HotkeyHalo_Config'],
    UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
  },
  {
    UID: '9034', UICATID: '53', UIVersion: 'r112', UIDate: 1756000000000, UIName: 'Quest Log Plus',
    UIAuthorName: 'Orrin', UIFileInfoURL: 'https://www.wowinterface.com/downloads/info9034-QuestLogPlus.html',
    UIDownloadTotal: '120004', UIDownloadMonthly: '55', UIFavoriteTotal: '10',
    UICompatibility: [{ version: '11.0.5', name: 'The War Within' }], UIDir: ['QLP_Core'],
    UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
  },
];

const details = (entry, file) => ({
  UID: entry.UID, UICATID: entry.UICATID, UIVersion: entry.UIVersion, UIDate: entry.UIDate, UIMD5: '',
  UIFileName: file, UIDownload: `https://cdn.wowinterface.com/downloads/getfile.php?id=${entry.UID}`,
  UIPending: '0', UIName: entry.UIName, UIAuthorName: entry.UIAuthorName, UIDescription: '', UIChangeLog: '',
});

async function program(t) {
  const root = sandbox(t);
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), {
    _retail_: {
      HotkeyHalo: { Interface: '110005', Title: 'Hotkey Halo', Version: 'v2.8.1', Author: 'Brindlewick', 'X-WoWI-ID': '24871' },
      HotkeyHalo_Config: { Interface: '110005', Title: 'Hotkey Halo Config', Version: 'v2.8.1', Dependencies: 'HotkeyHalo' },
      QLP_Core: { Interface: '110005', Title: 'Quest Log Plus', Version: 'r112', Author: 'Orrin', 'X-WoWI-ID': '9034' },
      MapNotes: { Interface: '110005', Title: '<b>Map</b> Notes <img src=x onerror=alert(1)>', Version: '1.0', Author: '<i>Cartographer</i>' },
      Broken: { Interface: '110005', Title: 'Broken Thing', Version: '1.0', 'X-WoWI-ID': '7777' },
    },
    _classic_era_: {
      ClassicThing: { Interface: '11504', Title: 'Classic Thing', Version: '3.0', Author: 'Old Timer' },
    },
  });
  // A development copy: a git working copy is never touched.
  fs.mkdirSync(path.join(game, '_retail_', 'Interface', 'AddOns', 'MyDev', '.git'), { recursive: true });
  fs.writeFileSync(path.join(game, '_retail_', 'Interface', 'AddOns', 'MyDev', 'MyDev.toc'), '## Interface: 110005\n## Title: My Dev\n');

  const site = await fakeWoWInterface(t, root, {
    list: LIST,
    details: { 24871: details(LIST[0], 'HotkeyHalo-v2.8.3.zip'), 9034: details(LIST[1], 'QuestLogPlus-r112.zip') },
    fail: { 7777: 500 },
  });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: site.env });
  return { ...p, root, game, site };
}

test('the installed view over the real program', async (t) => {
  const p = await program(t);
  const token = await tokenOf(p.url);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await page.locator('#mine-list .row').first().waitFor({ timeout: 30000 });
  const answer = await call(p.url, token, '/api/addons');
  assert.equal(answer.status, 200, answer.text);
  const list = answer.json;

  await t.test('one row per addon with the status the program gave it', async () => {
    const rows = page.locator('#mine-list .row');
    assert.equal(await rows.count(), list.items.length);
    const byKey = Object.fromEntries(list.items.map((i) => [i.key, i]));
    assert.equal(byKey.hotkeyhalo.status, 'update');
    assert.equal(byKey.qlp_core.status, 'ok');
    assert.equal(byKey.mapnotes.status, 'unlinked');
    assert.equal(byKey.mydev.status, 'protected');
    const labels = {
      update: 'Есть обновление', ok: 'Актуален', unlinked: 'Источник не найден', protected: 'Папка разработки',
      error: 'Ошибка проверки', unknown: 'Версия неизвестна',
    };
    for (const item of list.items) {
      const r = page.locator(`#mine-list .row[data-key="${item.key}"]`);
      assert.equal(await r.locator('.col-status .chip').textContent(), labels[item.status] ?? item.status, item.key);
    }
    const halo = page.locator('#mine-list .row[data-key="hotkeyhalo"]');
    assert.equal(await halo.locator('.ver').textContent(), 'v2.8.1');
    assert.equal(await halo.locator('.latest').textContent(), '→ v2.8.3');
    assert.equal(await halo.locator('.col-src').textContent(), 'WoWInterface');
    assert.equal(await halo.locator('.sub').textContent(), 'Brindlewick · 2 папки');
    assert.equal(await halo.locator('.name').getAttribute('title'), 'HotkeyHalo, HotkeyHalo_Config');
    assert.equal(await halo.getByRole('button', { name: 'Обновить' }).count(), 1);
    assert.equal(await page.locator('#mine-list .row[data-key="mydev"] button').count(), 0);
    assert.equal(list.items.length, 5);
    assert.equal(await page.locator('#mine-summary').textContent(), '5 аддонов');
    assert.equal(await page.locator('#update-count').textContent(), '1');
  });

  await t.test('a site that failed is one notice above the list', async () => {
    assert.ok(list.problems.length >= 1, JSON.stringify(list.problems));
    const notices = await page.locator('#mine-notice .notice').allTextContents();
    assert.equal(notices.length, list.problems.length);
    assert.ok(notices[0].startsWith(`${list.problems[0].name}: ${list.problems[0].message}.`), notices[0]);
  });

  await t.test('texts from the addons are shown as text, never as markup', async () => {
    const r = page.locator('#mine-list .row[data-key="mapnotes"]');
    assert.equal(await r.locator('.name').textContent(), '<b>Map</b> Notes <img src=x onerror=alert(1)>');
    assert.equal(await r.locator('b, img, i').count(), 0);
    assert.match(await r.locator('.sub').textContent(), /^<i>Cartographer<\/i>/);
  });

  await t.test('screenshots of the view, dark and light', async () => {
    await page.screenshot({ path: artifact('installed-dark.png') });
    const light = await openPage(b, p.url, { colorScheme: 'light' });
    await light.page.locator('#mine-list .row').first().waitFor({ timeout: 30000 });
    await light.page.screenshot({ path: artifact('installed-light.png') });
    const bg = await light.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(bg, 'rgb(244, 243, 239)');
  });

  await t.test('the filter finds an addon by a folder that is not its name', async () => {
    await page.locator('#mine-filter').fill('CONFIG');
    assert.deepEqual(await page.locator('#mine-list .row .name').allTextContents(), ['Hotkey Halo']);
    await page.locator('#mine-filter').fill('no such addon');
    assert.equal(await page.locator('#mine-list').textContent(), 'Ничего не найдено по фильтру.');
    await page.locator('#mine-filter').fill('');
    assert.equal(await page.locator('#mine-list .row').count(), list.items.length);
  });

  await t.test('the client selector switches the client the program manages', async () => {
    const select = page.locator('#client-select');
    assert.deepEqual(await select.locator('option').allTextContents(), ['Retail 11.0.5', 'Classic Era 1.15.4']);
    assert.equal(await select.inputValue(), '_retail_');
    await select.selectOption('_classic_era_');
    await page.locator('#mine-list .row .name', { hasText: 'Classic Thing' }).waitFor({ timeout: 30000 });
    assert.equal(await page.locator('#mine-list .row').count(), 1);
    const state = await call(p.url, token, '/api/state');
    assert.equal(state.json.current, '_classic_era_');
    await page.reload();
    assert.equal(await page.locator('#client-select').inputValue(), '_classic_era_');
  });

  await t.test('the AddOns button opens the folder through the program', async () => {
    await page.locator('#view-mine button[data-open="addons"]').click();
    const want = `${path.join(p.game, '_classic_era_', 'Interface', 'AddOns')}\n`;
    await until(() => opened(p.root), 5000, 'the folder was not opened');
    assert.equal(opened(p.root), want);
  });
  assert.deepEqual(errors, []);
});
