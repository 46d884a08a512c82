// Installing from outside the catalogue, end to end: zip archives from this computer checked by
// the real program with ClamAV (reading a signature database this test makes for a harmless
// file), and a program link handed to the running copy, resolved and installed.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf, until,
  write, artifact, opened,
} from './support.js';

const SAMPLE = 'QUORVANE-HARMLESS-PAGE-SAMPLE\n';

// clamscan on the program's PATH reads only the test's database; the daemon never answers, so the
// program falls back to clamscan as it does on a machine without clamd.
function clamav(root) {
  const dir = path.join(root, 'clamav');
  const sample = write(path.join(dir, 'sample.txt'), SAMPLE);
  const line = execFileSync('sigtool', ['--md5', sample], { encoding: 'utf8' }).trim();
  write(path.join(dir, 'db', 'test.hdb'), `${line.slice(0, line.lastIndexOf(':') + 1)}Quorvane.Test.Page\n`);
  const bin = path.join(root, 'bin');
  write(path.join(bin, 'clamscan'), `#!/bin/sh\nexec /usr/bin/clamscan -d '${path.join(dir, 'db')}' "$@"\n`);
  write(path.join(bin, 'clamdscan'), '#!/bin/sh\necho "ERROR: Could not connect to clamd" >&2\nexit 2\n');
  fs.chmodSync(path.join(bin, 'clamscan'), 0o755);
  fs.chmodSync(path.join(bin, 'clamdscan'), 0o755);
}

function addon(folder, title, version, extra = {}) {
  return {
    [`${folder}/${folder}.toc`]: `## Interface: 110005\n## Title: ${title}\n## Version: ${version}\n${folder}.lua\n`,
    [`${folder}/${folder}.lua`]: `-- ${title} ${version}\n`,
    ...extra,
  };
}

// The program on a fake game, with a fake WoWInterface site offering one addon.
async function program(t) {
  const root = sandbox(t);
  clamav(root);
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), {
    _retail_: { OldBars: { Interface: '110005', Title: 'Old Bars', Version: '1.0' } },
  });
  const zip = zipOf(addon('LinkedLoot', 'Linked Loot', '3.2'));
  const entry = {
    UID: '4242', UICATID: '19', UIVersion: '3.2', UIDate: 1790000000000, UIName: 'Linked Loot',
    UIAuthorName: 'Someone', UIFileInfoURL: 'https://www.wowinterface.com/downloads/info4242',
    UIDownloadTotal: '100', UIDownloadMonthly: '10', UIFavoriteTotal: '1',
    UICompatibility: [{ version: '11.0.5', name: 'The War Within' }], UIDir: ['LinkedLoot'],
    UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
  };
  const details = {
    4242: {
      ...entry, UIMD5: crypto.createHash('md5').update(zip).digest('hex'), UIFileName: 'LinkedLoot-3.2.zip',
      UIDownload: 'https://cdn.wowinterface.com/downloads/getfile.php?id=4242', UIPending: '0', UIDescription: '',
      UIChangeLog: '',
    },
  };
  const site = await fakeWoWInterface(t, root, { list: [entry], details, files: { 4242: zip } });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: site.env });
  const imports = path.join(p.dataDir, 'cache', 'imports');
  return { ...p, root, addons: path.join(game, '_retail_', 'Interface', 'AddOns'), imports };
}

const staged = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir) : []);

// Drops files on the page as the desktop's file manager would.
async function drop(page, files) {
  await page.evaluate((list) => {
    const dt = new DataTransfer();
    for (const f of list) dt.items.add(new File([Uint8Array.from(atob(f.data), (c) => c.charCodeAt(0))], f.name));
    const fire = (type) => document.querySelector('main').dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    fire('dragenter');
    fire('dragover');
    window.overlayShown = !document.getElementById('drop-overlay').hidden;
    fire('drop');
  }, files.map((f) => ({ name: f.name, data: Buffer.from(f.bytes).toString('base64') })));
}

test('archives from this computer: report, antivirus verdict, install', async (t) => {
  const p = await program(t);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await page.locator('#mine-list').getByText('Old Bars').waitFor();
  const dialog = page.locator('#dialog');

  await t.test('a clean archive dropped on the window is reported and installed after the click', async () => {
    const zip = zipOf(addon('OldBars', 'Old Bars', '2.0', { 'Install.bat': 'echo\n' }));
    await drop(page, [{ name: 'OldBars-2.0.zip', bytes: zip }]);
    assert.equal(await page.evaluate(() => window.overlayShown), true);
    await dialog.getByText('ClamAV: угроз не найдено').waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#drop-overlay').isHidden(), true);
    assert.equal(await page.locator('#dialog-title').textContent(), 'Заменить «Old Bars» из файла?');
    const body = await page.locator('#dialog-body').innerText();
    assert.match(body, /SHA-256 [0-9a-f]{12}…/);
    assert.match(body, /Что встанет в Interface\\AddOns \(Retail\)/);
    assert.match(body, /заменит версию 1\.0, старая уйдёт в бэкап/);
    assert.match(body, /Вне папок аддонов и не ставится: 1 файл \(Install\.bat\)/);
    // Nothing is installed before the user answers.
    assert.match(fs.readFileSync(path.join(p.addons, 'OldBars', 'OldBars.toc'), 'utf8'), /Version: 1\.0/);
    assert.equal(staged(p.imports).length, 1);
    await dialog.screenshot({ path: artifact('archive-dialog-clean.png') });
    await page.locator('#dialog-ok').click();
    await page.getByText('Old Bars 2.0 установлен из файла; прежняя версия в папке бэкапов').waitFor();
    await page.locator('#mine-list').getByText('2.0').first().waitFor();
    assert.match(fs.readFileSync(path.join(p.addons, 'OldBars', 'OldBars.toc'), 'utf8'), /Version: 2\.0/);
    assert.deepEqual(staged(p.imports), []);
  });

  await t.test('an archive with a threat, typed as a path, is shown and never offered', async () => {
    const file = write(path.join(p.root, 'Downloads', 'Sneaky.zip'), zipOf(addon('Sneaky', 'Sneaky', '1.0', { 'Sneaky/readme.txt': SAMPLE })));
    await page.locator('.tab[data-view="browse"]').click();
    await page.locator('#browse-search-input').fill(`"${file}"`);
    await page.locator('#browse-search-input').press('Enter');
    await dialog.getByText('ClamAV нашёл угрозу: Quorvane.Test.Page').waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#dialog-title').textContent(), '«Sneaky.zip» не установить');
    assert.match(await page.locator('#dialog-body').innerText(), /Установка невозможна: антивирус нашёл в архиве угрозу\./);
    assert.equal(await page.locator('#dialog-ok').isHidden(), true);
    await dialog.screenshot({ path: artifact('archive-dialog-threat.png') });
    await page.locator('#dialog-cancel').click();
    assert.equal(fs.existsSync(path.join(p.addons, 'Sneaky')), false);
    assert.deepEqual(staged(p.imports), []);
  });

  await t.test('a declined archive is discarded; what is not a zip is refused where the user acted', async () => {
    await page.locator('#browse-file-input').setInputFiles({ name: 'Fresh.zip', mimeType: 'application/zip', buffer: zipOf(addon('Fresh', 'Fresh', '0.1')) });
    await dialog.getByText('новая папка').waitFor({ timeout: 60000 });
    assert.equal(await page.locator('#dialog-title').textContent(), 'Установить «Fresh» из файла?');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dialog-ok');
    await page.locator('#dialog-cancel').click();
    await until(() => staged(p.imports).length === 0, 10000, 'the declined archive was never discarded');
    assert.equal(fs.existsSync(path.join(p.addons, 'Fresh')), false);

    await drop(page, [{ name: 'notes.txt', bytes: Buffer.from('x') }]);
    await page.getByText('Перетащите zip-архив с аддоном').waitFor();
    await page.locator('#browse-file-input').setInputFiles({ name: 'broken.zip', mimeType: 'application/zip', buffer: Buffer.from('not a zip') });
    await page.getByText(/^broken\.zip: /).waitFor();
    assert.equal(await page.locator('#browse-file').textContent(), 'Из zip-файла…');
  });
  assert.deepEqual(errors, []);
});

test('a link handed to the running copy opens its dialog and installs', async (t) => {
  const p = await program(t);
  const token = await tokenOf(p.url);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await page.locator('#mine-list').getByText('Old Bars').waitFor();
  // The addon as the link's resolution names it; everything else is the program's own.
  const link = 'quorvane://install?source=wowi&id=4242';
  let asked = '';
  await page.route('**/api/resolve?**', (route) => {
    asked = new URL(route.request().url()).searchParams.get('link');
    route.fulfill({
      status: 200, contentType: 'application/json',
      body: JSON.stringify({
        link: { source: 'wowi', id: '4242' },
        item: {
          name: 'Linked Loot', summary: 'Loot, linked.', author: 'Someone', compat: 'yes',
          sources: [{ source: 'wowi', id: '4242', version: '3.2', compat: 'yes', url: 'https://www.wowinterface.com/downloads/info4242' }],
        },
      }),
    });
  });
  assert.equal((await call(p.url, token, '/api/handoff', { link })).status, 200);
  await page.locator('#dialog-title').getByText('Установить «Linked Loot»?').waitFor();
  assert.equal(asked, link);
  const body = await page.locator('#dialog-body').innerText();
  assert.match(body, /Someone · версия 3\.2/);
  assert.match(body, /Сайт указывает, что есть версия для этой игры\./);
  await page.locator('#dialog').screenshot({ path: artifact('link-dialog.png') });
  await page.locator('#dialog-ok').click();
  await page.getByText('Linked Loot 3.2 установлен').waitFor({ timeout: 30000 });
  await page.locator('#mine-list').getByText('Linked Loot').waitFor();
  assert.ok(fs.existsSync(path.join(p.addons, 'LinkedLoot', 'LinkedLoot.toc')));

  // Links that cannot be installed say why, with the one answer that helps.
  const forbidden = { source: 'curseforge', id: '77', noDownload: true, url: 'https://www.curseforge.com/wow/addons/shut' };
  const cases = [
    { name: 'site switched off', answer: { link: { source: 'wago', id: 'x' }, error: 'Wago Addons выключен в настройках, в разделе «Источники»' },
      title: 'Аддон по ссылке не открылся', text: 'Wago Addons выключен в настройках, в разделе «Источники».', ok: 'ОК' },
    { name: 'key needed', answer: { link: { source: 'curseforge', id: '77' }, error: 'CurseForge: нужен ключ', key: true },
      title: 'Аддон по ссылке не открылся', text: 'CurseForge: нужен ключ.', ok: 'Открыть настройки', view: 'settings' },
    { name: 'only forbidden sources', answer: { link: { source: 'curseforge', id: '77' }, item: { name: 'Shut', sources: [forbidden] } },
      title: '«Shut» нельзя скачать программой', text: 'Автор запретил программам скачивать аддон с CurseForge, а на других сайтах его нет.',
      ok: 'Открыть страницу' },
    { name: 'resolution refused', status: 400, answer: { error: 'неверный номер проекта "1x"' },
      title: 'Ссылка не открылась', text: 'неверный номер проекта "1x".', ok: 'ОК' },
  ];
  for (const c of cases) {
    await page.unrouteAll();
    await page.route('**/api/resolve?**', (route) => route.fulfill({ status: c.status || 200, contentType: 'application/json', body: JSON.stringify(c.answer) }));
    await call(p.url, token, '/api/handoff', { link });
    await page.locator('#dialog-title').getByText(c.title).waitFor();
    assert.equal(await page.locator('#dialog-body').innerText(), c.text, c.name);
    assert.equal(await page.locator('#dialog-ok').textContent(), c.ok, c.name);
    assert.equal(await page.locator('#dialog-cancel').isHidden(), true, c.name);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'dialog-ok', c.name);
    await page.locator('#dialog-ok').click();
    if (c.view) await page.locator('#view-settings').waitFor();
  }
  await until(() => opened(p.root).includes(forbidden.url), 10000, 'the forbidden addon\'s page was never opened');
  assert.deepEqual(errors, []);
});
