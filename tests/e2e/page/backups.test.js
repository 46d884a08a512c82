// Putting back an earlier version and carrying the addon list, in Chromium against the real
// program: the restore dialog of a row, the settings card that brings a removed addon back, the
// saved list, and its import with the plan shown first.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf,
  artifact, write,
} from './support.js';

const ADDONS = [
  { uid: '24871', name: 'Hotkey Halo', folder: 'HotkeyHalo', installed: 'v2.8.1', latest: 'v2.8.3' },
  { uid: '3102', name: 'Bag Count', folder: 'BagCount', installed: '2.1', latest: '2.1' },
];
const code = (a, version) => `-- ${a.name} ${version}\n`;

async function program(t) {
  const root = sandbox(t);
  const retail = {};
  for (const a of ADDONS) {
    retail[a.folder] = { Interface: '110005', Title: a.name, Version: a.installed, Author: 'Someone', 'X-WoWI-ID': a.uid };
  }
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), { _retail_: retail });
  const addons = path.join(game, '_retail_', 'Interface', 'AddOns');
  for (const a of ADDONS) write(path.join(addons, a.folder, `${a.folder}.lua`), code(a, a.installed));
  const list = [];
  const details = {};
  const files = {};
  ADDONS.forEach((a, i) => {
    files[a.uid] = zipOf({
      [`${a.folder}/${a.folder}.toc`]: `## Interface: 110005\n## Title: ${a.name}\n## Version: ${a.latest}\n## X-WoWI-ID: ${a.uid}\n`,
      [`${a.folder}/${a.folder}.lua`]: code(a, a.latest),
    });
    const entry = {
      UID: a.uid, UICATID: '19', UIVersion: a.latest, UIDate: 1790000000000 + i * 86400000, UIName: a.name,
      UIAuthorName: 'Someone', UIFileInfoURL: `https://www.wowinterface.com/downloads/info${a.uid}`,
      UIDownloadTotal: '100', UIDownloadMonthly: '10', UIFavoriteTotal: '1',
      UICompatibility: [{ version: '11.0.5', name: 'The War Within' }], UIDir: [a.folder],
      UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
    };
    list.push(entry);
    details[a.uid] = {
      ...entry, UIMD5: crypto.createHash('md5').update(files[a.uid]).digest('hex'), UIFileName: `${a.folder}.zip`,
      UIDownload: `https://cdn.wowinterface.com/downloads/getfile.php?id=${a.uid}`,
      UIPending: '0', UIDescription: '', UIChangeLog: '',
    };
  });
  const site = await fakeWoWInterface(t, root, { list, details, files });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: site.env });
  return { ...p, root, addons, token: await tokenOf(p.url) };
}

test('an earlier version comes back, and the addon list travels', async (t) => {
  const p = await program(t);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await page.locator('#mine-list .row').first().waitFor({ timeout: 30000 });
  const [halo, bags] = ADDONS;
  const row = (a) => page.locator(`#mine-list .row[data-key="${a.folder.toLowerCase()}"]`);
  const chip = (a) => row(a).locator('.col-status .chip');
  const choose = async (a, entry) => {
    await row(a).getByRole('button', { name: 'Действия' }).click();
    await page.locator('.menu .menu-item', { hasText: entry }).click();
  };
  const onDisk = (a) => fs.readFileSync(path.join(p.addons, a.folder, `${a.folder}.lua`), 'utf8');
  const dialog = page.locator('#dialog');

  await t.test('the row menu lists the addon\'s backups and puts the chosen one back', async () => {
    await choose(halo, 'Вернуть прежнюю версию…');
    // The dialog is filled once the backups have been read.
    await page.locator('#dialog-title', { hasText: 'Вернуть прежнюю версию «Hotkey Halo»' }).waitFor();
    await page.locator('#dialog-body', { hasText: 'копий этого аддона пока нет' }).waitFor();
    await page.locator('#dialog-cancel').click();

    await row(halo).getByRole('button', { name: 'Обновить' }).click();
    await chip(halo).filter({ hasText: 'Актуален' }).waitFor({ timeout: 30000 });
    assert.equal(onDisk(halo), code(halo, halo.latest));

    await choose(halo, 'Вернуть прежнюю версию…');
    const entry = dialog.locator('.backup-row');
    await entry.waitFor();
    assert.equal(await entry.count(), 1);
    assert.equal(await entry.locator('.backup-ver').textContent(), halo.installed);
    assert.match(await entry.locator('.backup-date').textContent(), /^\d\d\.\d\d\.\d{4} \d\d:\d\d$/);
    assert.equal(await entry.locator('.backup-size').textContent(), '1 КБ');
    await page.screenshot({ path: artifact('restore-dialog.png') });
    await entry.getByRole('button', { name: 'Вернуть' }).click();
    await dialog.waitFor({ state: 'hidden' });
    await page.locator('.toast', { hasText: `Hotkey Halo ${halo.installed} возвращён из бэкапа` }).waitFor();
    // Back to the old version, which the next check offers to update again.
    await chip(halo).filter({ hasText: 'Есть обновление' }).waitFor();
    assert.equal(await row(halo).locator('.ver').textContent(), halo.installed);
    assert.equal(onDisk(halo), code(halo, halo.installed));
    const item = (await call(p.url, p.token, '/api/addons')).json.items.find((i) => i.key === 'hotkeyhalo');
    assert.equal(item.source, 'wowi');
  });

  await t.test('a removed addon comes back from the settings card', async () => {
    await choose(bags, 'Удалить аддон…');
    await page.locator('#dialog-ok', { hasText: 'Удалить' }).click();
    await row(bags).waitFor({ state: 'detached' });
    await page.locator('.tab[data-view="settings"]').click();
    const card = page.locator('#backups-list .backup-row', { hasText: 'Bag Count' });
    await card.waitFor();
    assert.equal(await card.locator('.chip').textContent(), 'удалён');
    assert.match(await page.locator('#backups-size').textContent(), /^3 копии, \d+ КБ$/);
    await card.getByRole('button', { name: 'Вернуть' }).click();
    await page.locator('.toast', { hasText: 'Bag Count 2.1 возвращён из бэкапа' }).waitFor();
    await page.locator('#backups-list .backup-row', { hasText: 'Bag Count' }).locator('.chip').waitFor({ state: 'detached' });
    await page.locator('.tab[data-view="mine"]').click();
    await chip(bags).filter({ hasText: 'Актуален' }).waitFor();
    assert.equal(onDisk(bags), code(bags, bags.installed));
  });

  let saved = '';
  await t.test('the list is saved as a file named after the client and the day', async () => {
    await page.locator('.tab[data-view="settings"]').click();
    const download = page.waitForEvent('download');
    await page.locator('#btn-export').click();
    const file = await download;
    assert.match(file.suggestedFilename(), /^quorvane-retail-\d{4}-\d\d-\d\d\.json$/);
    saved = path.join(p.root, file.suggestedFilename());
    await file.saveAs(saved);
    const doc = JSON.parse(fs.readFileSync(saved, 'utf8'));
    assert.equal(doc.format, 'quorvane-addons');
    assert.deepEqual(doc.addons.map((a) => [a.name, a.source, a.id]),
      [['Hotkey Halo', 'wowi', '24871'], ['Bag Count', 'wowi', '3102']]);
  });

  await t.test('importing shows the plan, then installs what is missing', async () => {
    assert.equal((await call(p.url, p.token, '/api/remove', { key: 'bagcount' })).status, 200);
    await page.locator('#import-file').setInputFiles(saved);
    await page.locator('#dialog-title', { hasText: 'Импорт списка аддонов' }).waitFor();
    assert.equal(await page.locator('#dialog-body > p').first().textContent(),
      'В списке 2 аддона: установится 1, уже есть 1, недоступно 0.');
    assert.deepEqual(await dialog.locator('.plan-row').evaluateAll((rows) => rows.map((r) => r.textContent)),
      ['Hotkey HaloWoWInterfaceУже есть', 'Bag CountWoWInterfaceУстановится']);
    await page.screenshot({ path: artifact('import-dialog.png') });
    await page.locator('#dialog-ok', { hasText: 'Установить (1)' }).click();
    // The installed view, where the new row appears when its installation ends.
    await page.locator('#view-mine').waitFor();
    await chip(bags).filter({ hasText: 'Актуален' }).waitFor({ timeout: 30000 });
    await page.locator('.toast', { hasText: 'Импорт закончен: установлено 1 из 1' }).waitFor();
    assert.match(await page.locator('#mine-import').textContent(), /Импорт списка закончен: установлено 1 из 1/);
    assert.equal(onDisk(bags), code(bags, bags.latest));
  });

  await t.test('a dropped file that is no list is refused and changes nothing', async () => {
    const before = (await call(p.url, p.token, '/api/addons')).json.items.length;
    const drop = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([JSON.stringify({ format: 'something-else', addons: [] })], 'other.json', { type: 'application/json' }));
      return dt;
    });
    await page.dispatchEvent('main', 'drop', { dataTransfer: drop });
    await page.locator('.toast.error', { hasText: 'это не список аддонов Quorvane' }).waitFor();
    assert.equal(await dialog.isVisible(), false);
    assert.equal((await call(p.url, p.token, '/api/addons')).json.items.length, before);
  });
  assert.deepEqual(errors, []);
});
