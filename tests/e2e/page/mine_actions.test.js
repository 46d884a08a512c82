// The installed view's actions in Chromium, with the program's answers given by the test: the
// refusal that asks for force, live progress, updating all, the row menu and the background check.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  startProgram, browser, sandbox, programPage, fakeRoutes, fixture, STATE, until,
} from './support.js';

const never = () => new Promise(() => {});

async function setup(t, routes, options) {
  const opened = await programPage(t, { 'GET /api/state': STATE, 'GET /api/links': never, ...routes }, options);
  await opened.page.locator('#mine-list .row').first().waitFor();
  return opened;
}

const row = (page, key) => page.locator(`#mine-list .row[data-key="${key}"]`);

test('an update the program warns about asks first; the row shows live progress', async (t) => {
  let release;
  const steps = {};
  const updates = [];
  const { page, calls, errors } = await setup(t, {
    'GET /api/addons': fixture('list.json'),
    'POST /api/update': async (body) => {
      updates.push(body);
      if (!body.force) return { status: 409, json: { error: 'в архиве нет версии для Retail', code: 'incompatible' } };
      await new Promise((r) => { release = r; });
      return { name: 'Hotkey Halo', version: '2.8.3', folders: ['HotkeyHalo'] };
    },
    'GET /api/progress': (body, q) => {
      const out = {};
      for (const id of q.get('ops').split(',')) if (steps[id]) out[id] = steps[id];
      return { steps: out };
    },
  }, { clock: 'running', record: true });
  const r = row(page, 'hotkeyhalo');
  await r.getByRole('button', { name: 'Обновить' }).click();
  const dialog = page.locator('#dialog');
  await dialog.waitFor();
  assert.equal(await page.locator('#dialog-title').textContent(), 'Нет версии для Retail');
  assert.deepEqual(await page.locator('#dialog-body p').allTextContents(), [
    'в архиве нет версии для Retail.',
    'Аддон «Hotkey Halo» может не загрузиться в игре или работать с ошибками. Установить всё равно?',
  ]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dialog-cancel');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(updates.length, 1);
  assert.equal(await page.locator('.toast').count(), 0, 'declining shows no toast');

  await r.getByRole('button', { name: 'Обновить' }).click();
  await page.locator('#dialog-ok', { hasText: 'Установить всё равно' }).click();
  await page.waitForFunction(() => document.querySelector('[data-key="hotkeyhalo"] .op-text'));
  assert.equal(updates.length, 3);
  assert.deepEqual(updates.map((u) => u.force), [false, false, true]);
  const op = updates[2].op;
  assert.match(op, /^[A-Za-z0-9_-]{1,40}$/);
  assert.equal(await r.locator('.op-text').textContent(), 'Обновляю…', 'the busy label until a step comes');
  assert.equal(await r.locator('.chip').last().textContent(), 'Обновляется');

  steps[op] = { stage: 'download', source: 'wowi', done: 3 * 1048576, total: 4 * 1048576 };
  await r.locator('.op-text', { hasText: 'Скачиваю 75%' }).waitFor();
  const width = await r.locator('.op-bar > i').evaluate((e) => e.style.width);
  assert.equal(width, `${((0.1 + 0.7 * 0.75) * 100).toFixed(1)}%`);
  steps[op] = { stage: 'unpack' };
  await r.locator('.op-text', { hasText: 'Распаковываю' }).waitFor();
  assert.ok(calls.some((c) => c.key === 'GET /api/progress' && c.query.get('ops') === op));

  release();
  await page.locator('.toast', { hasText: 'Hotkey Halo 2.8.3 установлен' }).waitFor();
  await r.locator('.chip', { hasText: '✓ Обновлён' }).waitFor();
  // Polling stops with the last operation: time stands still but for the test, and the page
  // notes each request as it sends it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
  const polls = () => page.evaluate(() => window.sent.filter((r) => r.path.startsWith('/api/progress')).length);
  const before = await polls();
  await page.clock.runFor(5000);
  assert.equal(await polls(), before);
  assert.deepEqual(errors, []);
});

test('updating all runs two at a time and counts', async (t) => {
  const list = fixture('list.json');
  list.items = ['a', 'b', 'c', 'd', 'e'].map((k) => ({
    key: k, name: `Addon ${k.toUpperCase()}`, folders: [`Addon${k}`], version: '1.0', source: 'wowi', id: k,
    candidates: [], status: 'update', latest: { version: '2.0' },
  }));
  let running = 0;
  let started = 0;
  let most = 0;
  let release;
  const looked = new Promise((r) => { release = r; });
  t.after(release);
  const { page, calls } = await setup(t, {
    'GET /api/addons': list,
    'POST /api/update': async (body) => {
      running++;
      started++;
      most = Math.max(most, running);
      // The first two wait until the test has looked at the queue; each later one until a second
      // runs beside it (or none is left to start), so that a third sent too early would be seen.
      if (started <= 2) await looked;
      else await until(() => running >= 2 || started === list.items.length, 10000, 'no second update came');
      running--;
      return body.key === 'c' ? { status: 400, json: { error: 'сайт не отвечает' } } : { name: body.key, version: '2.0' };
    },
    'GET /api/progress': { steps: {} },
  });
  const all = page.locator('#btn-update-all');
  assert.equal(await all.textContent(), 'Обновить все (5)');
  assert.equal(await page.locator('#update-count').textContent(), '5');
  await all.click();
  assert.equal(await all.textContent(), 'Обновлено 0 из 5');
  assert.equal(await all.isDisabled(), true);
  assert.equal(await page.locator('.row.queued .col-actions').first().textContent(), 'В очереди');
  assert.equal(await page.locator('.row.queued .chip').last().textContent(), 'Ждёт');
  await until(() => running === 2, 10000, 'the first two updates were not sent');
  assert.equal(await page.locator('.row.queued').count(), 3);
  release();
  await page.locator('.toast', { hasText: 'Обновлено 4 из 5' }).waitFor();
  await page.locator('.toast.error', { hasText: 'Addon C: сайт не отвечает' }).waitFor();
  assert.equal(most, 2);
  assert.equal(calls.filter((c) => c.key === 'POST /api/update').length, 5);
  assert.equal(await page.locator('.toast', { hasText: 'установлен' }).count(), 0, 'quiet updates toast only at the end');
});

test('the row menu offers what fits the addon', async (t) => {
  const { page, calls } = await setup(t, {
    'GET /api/addons': fixture('list.json'),
    'POST /api/link': { ok: true },
    'POST /api/ignore': { ok: true },
  });
  const entries = async (key) => {
    await page.keyboard.press('Escape');
    await row(page, key).getByRole('button', { name: 'Действия' }).click();
    const texts = await page.locator('.menu .menu-item').allTextContents();
    return texts;
  };
  assert.deepEqual(await entries('hotkeyhalo'), [
    'Открыть страницу аддона', 'Переустановить', 'Брать обновления с CurseForge (нужен ключ)',
    'Найти на других сайтах…', 'Не проверять обновления', 'Вернуть прежнюю версию…', 'Удалить аддон…',
  ]);
  // Its only candidate is its own source: nothing to switch to.
  assert.deepEqual(await entries('questlogplus'), [
    'Переустановить', 'Найти на других сайтах…', 'Не проверять обновления', 'Вернуть прежнюю версию…',
    'Удалить аддон…',
  ]);
  await page.mouse.click(5, 300);
  assert.equal(await page.locator('.menu').count(), 0, 'a click elsewhere closes it');
  // A development copy has neither buttons nor a menu.
  assert.equal(await row(page, 'mydev').locator('button').count(), 0);

  await entries('hotkeyhalo');
  await page.locator('.menu-item', { hasText: 'Брать обновления с CurseForge' }).click();
  await page.locator('.toast', { hasText: 'Источник изменён: CurseForge' }).waitFor();
  assert.deepEqual(calls.find((c) => c.key === 'POST /api/link').body, { key: 'hotkeyhalo', source: 'curseforge', id: '3358' });
  await entries('bagsort');
  const reads = calls.filter((c) => c.key === 'GET /api/addons').length;
  await page.locator('.menu-item', { hasText: 'Не проверять обновления' }).click();
  await until(() => calls.filter((c) => c.key === 'GET /api/addons').length > reads, 5000, 'the list was not read again');
  assert.deepEqual(calls.find((c) => c.key === 'POST /api/ignore').body, { key: 'bagsort', ignored: true });
  assert.ok(calls.filter((c) => c.key === 'GET /api/addons').length > reads, 'the list is read again');

  // Removal asks, naming the folders, and may be declined.
  await entries('questlogplus');
  await page.locator('.menu-item', { hasText: 'Удалить аддон…' }).click();
  assert.equal(await page.locator('#dialog-title').textContent(), 'Удалить «Quest Log Plus»?');
  assert.equal(await page.locator('#dialog-body p.muted').textContent(), 'QuestLogPlus');
  await page.locator('#dialog-cancel').click();
  assert.equal(calls.filter((c) => c.key === 'POST /api/remove').length, 0);
});

test('the background check announces new updates to the window once', async (t) => {
  const list = fixture('list.json');
  let fresh = 0;
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  const context = await b.newContext({ reducedMotion: 'reduce' });
  await context.addInitScript(() => {
    window.posted = [];
    window.chrome = { webview: { postMessage: (m) => window.posted.push(m), addEventListener() {} } };
  });
  const page = await context.newPage();
  await page.clock.install();
  // No links route: its refusals must neither break the page nor make it spin.
  const calls = await fakeRoutes(page, {
    'GET /api/state': { ...STATE, checkEvery: 15 },
    'GET /api/addons': (body, q) => {
      if (q.get('fresh') !== '1') return list;
      fresh++;
      const next = structuredClone(list);
      next.items[1].status = 'update';
      next.items[1].latest = { version: '4.2.0' };
      return next;
    },
  });
  await page.goto(p.url);
  await page.locator('#mine-list .row').first().waitFor();
  const count = (key) => calls.filter((c) => c.key === key).length;
  // The page tells the program it is still open every 20 s.
  await page.clock.runFor(19000);
  assert.equal(count('GET /api/ping'), 0);
  await page.clock.runFor(2000);
  await until(() => count('GET /api/ping'), 5000, 'no ping after 20 s');
  assert.equal(count('GET /api/ping'), 1);
  await page.clock.runFor(14 * 60000 - 21000);
  assert.equal(fresh, 0, 'nothing before the interval');
  assert.ok(count('GET /api/links') <= (14 * 60) / 3 + 2, `link requests: ${count('GET /api/links')}`);
  await page.clock.runFor(2 * 60000);
  await page.locator('.toast.info', { hasText: 'Вышло обновление: Quest Log Plus 4.2.0' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.posted), ['ready', 'attention:Вышло обновление: Quest Log Plus 4.2.0']);
  await page.clock.runFor(16 * 60000);
  await until(() => fresh >= 2, 5000, 'no second fresh check');
  await page.locator('#btn-refresh:not([disabled])').waitFor();
  assert.equal(fresh, 2);
  assert.equal((await page.evaluate(() => window.posted)).length, 2, 'an update is announced once');
});

test('a client switch during a list read ends with the new client\'s list', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  const context = await b.newContext({ reducedMotion: 'reduce' });
  const page = await context.newPage();
  let current = '_retail_';
  let hold = null;
  const retail = fixture('list.json');
  const classic = {
    install: { client: '_classic_era_' },
    items: [{ key: 'quickloot', name: 'Quick Loot', folders: ['QuickLoot'], version: '1.0', candidates: [], status: 'ok' }],
    problems: [],
  };
  await fakeRoutes(page, {
    'GET /api/state': () => ({ ...STATE, current }),
    'GET /api/links': never,
    'POST /api/settings': (body) => {
      current = body.client;
      return { ...STATE, current };
    },
    'GET /api/addons': async () => {
      if (current === '_classic_era_') return classic;
      // The read of Retail is slow: it answers only after the switch.
      await new Promise((r) => { hold = r; });
      return retail;
    },
  });
  await page.goto(p.url);
  await until(() => hold, 10000, 'the list of Retail was never asked for');
  const switched = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/settings');
  await page.locator('#client-select').selectOption('_classic_era_');
  await switched;
  hold();
  await page.locator('#mine-list .row[data-key="quickloot"]').waitFor();
  // Nothing is being read any more, so nothing can draw Retail's list over it.
  await page.locator('#btn-refresh:not([disabled])').waitFor();
  assert.deepEqual(await page.locator('#mine-list .row .name').allTextContents(), ['Quick Loot']);
});
