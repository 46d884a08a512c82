// The installed view's actions end to end: the real program updates, removes, ignores and resumes
// addons of a fake game, downloading real archives from the fake WoWInterface site, and the page
// shows each step as it happens.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf, until,
  wowiProject,
} from './support.js';

// What is installed, and what the site offers for it.
const ADDONS = [
  { uid: '24871', name: 'Hotkey Halo', folders: ['HotkeyHalo', 'HotkeyHalo_Config'], installed: 'v2.8.1', latest: 'v2.8.3' },
  { uid: '3101', name: 'Aura Bars', folders: ['AuraBars'], installed: '1.0', latest: '1.1' },
  { uid: '3102', name: 'Bag Count', folders: ['BagCount'], installed: '2.0', latest: '2.1' },
  { uid: '3103', name: 'Cast Time', folders: ['CastTime', 'CastTime_Options'], installed: '0.9', latest: '1.0' },
  { uid: '3104', name: 'Damage Log', folders: ['DamageLog'], installed: '5.4', latest: '5.5' },
  { uid: '9034', name: 'Quest Log Plus', folders: ['QLP_Core'], installed: 'r112', latest: 'r112' },
];
const keyOf = (a) => a.folders[0].toLowerCase();
const code = (a, folder) => `-- ${folder} of ${a.name} ${a.latest}\n`;

// The released archive: every folder with its .toc and a file whose text names the version.
function archive(a) {
  const files = {};
  a.folders.forEach((folder, i) => {
    const toc = [`## Interface: 110005`, `## Title: ${i ? `${a.name} ${folder}` : a.name}`, `## Version: ${a.latest}`];
    if (!i) toc.push(`## X-WoWI-ID: ${a.uid}`);
    files[`${folder}/${folder}.toc`] = `${toc.join('\n')}\n${folder}.lua\n`;
    files[`${folder}/${folder}.lua`] = code(a, folder);
  });
  return zipOf(files);
}

async function program(t, pace) {
  const root = sandbox(t);
  const retail = {};
  for (const a of ADDONS) {
    a.folders.forEach((folder, i) => {
      retail[folder] = i
        ? { Interface: '110005', Title: `${a.name} ${folder}`, Version: a.installed, Dependencies: a.folders[0] }
        : { Interface: '110005', Title: a.name, Version: a.installed, Author: 'Someone', 'X-WoWI-ID': a.uid };
    });
  }
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), { _retail_: retail });
  const list = [];
  const details = {};
  const files = {};
  ADDONS.forEach((a, i) => {
    files[a.uid] = archive(a);
    const { entry, details: d } = wowiProject({ ...a, version: a.latest }, files[a.uid], i);
    list.push(entry);
    details[a.uid] = d;
  });
  const site = await fakeWoWInterface(t, root, { list, details, files, pace });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: site.env });
  return { ...p, site, addons: path.join(game, '_retail_', 'Interface', 'AddOns') };
}

test('the installed view\'s actions against the real program', async (t) => {
  // How a download is held half-way; each step sets its own.
  let hold = async () => {};
  const p = await program(t, (id) => hold(id));
  const token = await tokenOf(p.url);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await page.locator('#mine-list .row').first().waitFor({ timeout: 30000 });

  const row = (a) => page.locator(`#mine-list .row[data-key="${keyOf(a)}"]`);
  const chip = (a) => row(a).locator('.col-status .chip');
  const item = async (a) => (await call(p.url, token, '/api/addons')).json.items.find((i) => i.key === keyOf(a));
  const choose = async (a, entry) => {
    await row(a).getByRole('button', { name: 'Действия' }).click();
    await page.locator('.menu .menu-item', { hasText: entry }).click();
  };
  const onDisk = (a) => a.folders.map((folder) => fs.readFileSync(path.join(p.addons, folder, `${folder}.lua`), 'utf8'));
  const [halo, auras, , , , quests] = ADDONS;
  const updates = ADDONS.filter((a) => a.installed !== a.latest);

  await t.test('the list comes from the game and the site', async () => {
    for (const a of updates) assert.equal(await chip(a).textContent(), 'Есть обновление', a.name);
    assert.equal(await chip(quests).textContent(), 'Актуален');
    assert.equal(await page.locator('#update-count').textContent(), String(updates.length));
  });

  await t.test('updating one addon shows its download and then the updated moment', async () => {
    let release;
    hold = () => new Promise((r) => { release = r; });
    await row(halo).getByRole('button', { name: 'Обновить' }).click();
    try {
      // Some of the archive is in: the row reports the share that arrived, on its bar too.
      const text = row(halo).locator('.op-text', { hasText: /^Скачиваю [1-9]\d?%$/ });
      await text.waitFor();
      assert.equal(await chip(halo).textContent(), 'Обновляется');
      const percent = Number((await text.textContent()).match(/\d+/)[0]);
      const width = parseFloat(await row(halo).locator('.op-bar > i').evaluate((e) => e.style.width));
      // The download owns the bar from 10% to 80% of its length (drawn to a tenth of a percent).
      const [low, high] = [10 + 0.7 * percent - 0.05, 10 + 0.7 * (percent + 1) + 0.05];
      assert.ok(width >= low && width <= high, `${percent}% with the bar at ${width}%`);
      assert.equal(await page.locator('#btn-update-all').isDisabled(), true, 'no updating all during a row action');
      assert.deepEqual(onDisk(halo), ['-- addon\n', '-- addon\n'], 'nothing is replaced before the archive is in');
    } finally {
      release();
    }
    await chip(halo).filter({ hasText: '✓ Обновлён' }).waitFor();
    await page.locator('.toast', { hasText: 'v2.8.3 установлен' }).waitFor();
    assert.deepEqual(onDisk(halo), halo.folders.map((f) => code(halo, f)));
    // After its moment the row shows what the program read back from the folder.
    await chip(halo).filter({ hasText: 'Актуален' }).waitFor();
    assert.equal(await row(halo).locator('.ver').textContent(), 'v2.8.3');
    assert.equal(await row(halo).locator('.latest').count(), 0);
    assert.equal(await row(halo).locator('.op-bar').count(), 0);
    assert.equal(await page.locator('#update-count').textContent(), String(updates.length - 1));
    const got = await item(halo);
    assert.equal(got.status, 'ok');
    assert.equal(got.version, 'v2.8.3');
    assert.equal(p.site.downloads.done, 1);
  });

  await t.test('an ignored addon is skipped until checks resume', async () => {
    await choose(auras, 'Не проверять обновления');
    await chip(auras).filter({ hasText: 'Пропускается' }).waitFor();
    assert.equal((await item(auras)).status, 'ignored');
    // Not looked up, and still shown with the site its checks go to.
    assert.equal(await row(auras).locator('.col-src').textContent(), 'WoWInterface');
    assert.equal(await row(auras).getByRole('button', { name: 'Обновить' }).count(), 0);
    assert.equal(await page.locator('#update-count').textContent(), String(updates.length - 2));

    await choose(auras, 'Снова проверять обновления');
    await chip(auras).filter({ hasText: 'Есть обновление' }).waitFor();
    assert.equal((await item(auras)).status, 'update');
    assert.equal(await page.locator('#update-count').textContent(), String(updates.length - 1));
  });

  await t.test('updating all runs two updates at a time and installs every one', async () => {
    const rest = updates.filter((a) => a !== halo);
    assert.ok(rest.length >= 3);
    // The page's update requests in flight, as the browser sends them to the program.
    const inFlight = new Set();
    let most = 0;
    const isUpdate = (req) => req.method() === 'POST' && new URL(req.url()).pathname === '/api/update';
    page.on('request', (req) => {
      if (!isUpdate(req)) return;
      inFlight.add(req);
      most = Math.max(most, inFlight.size);
    });
    const over = (req) => inFlight.delete(req);
    page.on('requestfinished', over);
    page.on('requestfailed', over);

    // The first download waits for the test; each later one until the page has two updates going,
    // or only one left, so that a third sent too early would be seen.
    const before = p.site.downloads.done;
    let release;
    const first = new Promise((r) => { release = r; });
    hold = async () => {
      if (p.site.downloads.done === before) await first;
      else {
        await until(() => inFlight.size >= 2 || p.site.downloads.done - before >= rest.length - 1, 30000,
          'the page did not keep two updates going');
      }
    };
    const all = page.locator('#btn-update-all');
    assert.equal(await all.textContent(), `Обновить все (${rest.length})`);
    await all.click();
    try {
      await page.locator('#mine-list .row.running').nth(1).waitFor();
      await until(() => p.site.downloads.started > before, 30000, 'no download started');
      assert.equal(await all.textContent(), `Обновлено 0 из ${rest.length}`);
      assert.equal(await page.locator('#mine-list .row.running').count(), 2);
      assert.equal(await page.locator('#mine-list .row.queued').count(), rest.length - 2);
      assert.deepEqual(await page.locator('#mine-list .row.queued .col-status .chip').allTextContents(),
        Array(rest.length - 2).fill('Ждёт'));
    } finally {
      release();
    }

    await page.locator('.toast', { hasText: `Обновлено ${rest.length} из ${rest.length}` }).waitFor({ timeout: 60000 });
    assert.equal(most, 2, 'two updates at a time');
    assert.ok(p.site.downloads.most <= 2, `${p.site.downloads.most} downloads at once`);
    assert.equal(p.site.downloads.done - before, rest.length);
    for (const a of rest) {
      await chip(a).filter({ hasText: 'Актуален' }).waitFor();
      assert.equal(await row(a).locator('.ver').textContent(), a.latest, a.name);
      assert.deepEqual(onDisk(a), a.folders.map((f) => code(a, f)), a.name);
      assert.equal((await item(a)).status, 'ok', a.name);
    }
    assert.equal(await page.locator('#update-count').isHidden(), true);
    assert.equal(await all.isHidden(), true);
  });

  await t.test('reinstalling the same version says so', async () => {
    await choose(quests, 'Переустановить');
    await chip(quests).filter({ hasText: '✓ Переустановлен' }).waitFor();
    await page.locator('.toast', { hasText: 'Quest Log Plus r112 установлен' }).waitFor();
    assert.deepEqual(onDisk(quests), quests.folders.map((f) => code(quests, f)));
    await chip(quests).filter({ hasText: 'Актуален' }).waitFor();
  });

  await t.test('removing asks first, then moves the folders into a backup', async () => {
    const folder = path.join(p.addons, 'QLP_Core');
    const toc = fs.readFileSync(path.join(folder, 'QLP_Core.toc'), 'utf8');
    await choose(quests, 'Удалить аддон…');
    await page.locator('#dialog').waitFor();
    assert.equal(await page.locator('#dialog-title').textContent(), 'Удалить «Quest Log Plus»?');
    assert.equal(await page.locator('#dialog-body p.muted').textContent(), 'QLP_Core');
    assert.ok(fs.existsSync(folder), 'nothing is removed while the dialog asks');
    // The button that removes looks dangerous, unlike the one that updates.
    const look = (el) => getComputedStyle(el).backgroundColor;
    const err = await page.evaluate(() => {
      const probe = document.createElement('i');
      probe.style.color = 'var(--err)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    assert.equal(await page.locator('#dialog-ok').evaluate(look), err);
    const answer = page.waitForResponse((res) => new URL(res.url()).pathname === '/api/remove');
    await page.locator('#dialog-ok', { hasText: 'Удалить' }).click();
    const { backup } = await (await answer).json();
    await row(quests).waitFor({ state: 'detached' });
    await page.locator('.toast', { hasText: 'Quest Log Plus удалён, копия лежит в папке бэкапов' }).waitFor();
    assert.equal(fs.existsSync(folder), false);
    assert.equal(fs.readFileSync(path.join(backup, 'QLP_Core', 'QLP_Core.toc'), 'utf8'), toc);
    assert.equal(await item(quests), undefined);
    assert.equal(await page.locator('#mine-list .row').count(), ADDONS.length - 1);
  });
  assert.deepEqual(errors, []);
});
