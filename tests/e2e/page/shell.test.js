// The page's frame in Chromium against the real program: token, start-up, views, errors, opening.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import {
  startProgram, browser, openPage, sandbox, STATE, fixture, call, tokenOf, PROGRAM, pauseClock, until, fakeGame,
  settingsFile, write,
} from './support.js';

const never = () => new Promise(() => {});

test('the page works with the token the program wrote into it', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  const tokens = new Set();
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/')) tokens.add(r.headers()['x-token']);
  });
  await page.reload();
  const meta = await page.locator('meta[name="token"]').getAttribute('content');
  assert.match(meta, /^[0-9a-f]{48}$/);
  // No game on this computer: the state came, so the list was asked for, and its refusal is the
  // program's own message, not "нет доступа".
  const notice = page.locator('#mine-notice .notice.err');
  await notice.waitFor();
  assert.match(await notice.textContent(), /клиент игры не найден: укажите папку World of Warcraft в настройках/);
  assert.deepEqual(await page.locator('#client-select option').allTextContents(), ['Игра не найдена']);
  assert.equal(await page.locator('#client-select').isDisabled(), true);
  await notice.getByRole('button', { name: 'Открыть настройки' }).click();
  assert.equal(await page.locator('#view-settings').isVisible(), true);
  assert.deepEqual([...tokens], [meta]);
  assert.deepEqual(errors, []);
});

test('views: tabs, the remembered view and the address fragment', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  const { page } = await openPage(b, p.url, {
    routes: { 'GET /api/state': STATE, 'GET /api/addons': fixture('list.json'), 'GET /api/links': () => new Promise(() => {}) },
  });
  const shown = () => page.locator('main > .view:not([hidden])').getAttribute('id');
  const selected = () => page.locator('.tab[aria-selected="true"]').getAttribute('data-view');

  assert.equal(await shown(), 'view-mine');
  await page.locator('.tab[data-view="settings"]').click();
  assert.equal(await shown(), 'view-settings');
  assert.equal(await selected(), 'settings');
  await page.reload();
  assert.equal(await shown(), 'view-settings', 'the last view is remembered');

  const cases = [
    ['#browse', 'view-browse', false],
    ['#search', 'view-browse', true],
    ['#mine', 'view-mine', false],
    ['#nonsense', 'view-mine', false], // unknown: the remembered one, which #mine just set
  ];
  for (const [fragment, view, focused] of cases) {
    await page.goto(p.url + fragment);
    await page.reload();
    assert.equal(await shown(), view, fragment);
    assert.equal(await page.evaluate(() => document.activeElement.id === 'browse-search-input'), focused, fragment);
  }
  // Changing the fragment while the page is open switches too.
  await page.evaluate(() => { location.hash = 'settings'; });
  await page.waitForFunction(() => !document.getElementById('view-settings').hidden);
});

test('refusals without a message read "Ошибка" and the status; a gone program has its own text', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  let addons = { status: 400 };
  const { page, errors } = await openPage(b, p.url, {
    routes: {
      'GET /api/state': STATE,
      'GET /api/addons': () => addons,
      'GET /api/links': () => new Promise(() => {}),
    },
  });
  await page.locator('#mine-notice .notice.err', { hasText: 'Ошибка 400' }).waitFor();
  assert.equal(await page.locator('#mine-notice').textContent(), 'Ошибка 400Открыть настройки');

  addons = { status: 409, json: { error: 'что-то не так', code: 'incompatible' } };
  await page.locator('#btn-refresh').click();
  await page.locator('#mine-notice', { hasText: 'что-то не так' }).waitFor();

  await page.unroute('**/api/**');
  await page.route('**/api/addons*', (route) => route.abort('connectionrefused'));
  await page.locator('#btn-refresh').click();
  await page.locator('#mine-notice', { hasText: 'Программа не отвечает. Возможно, она была закрыта.' }).waitFor();
  assert.deepEqual(errors, []);
});

test('the opening animation: played once visible, skipped for reduced motion, never waits on the window', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);

  const reduced = await openPage(b, p.url, { reducedMotion: 'reduce' });
  assert.equal(await reduced.page.locator('#intro').count(), 0);
  assert.equal(await reduced.page.locator('header.top').isVisible(), true);

  const plain = await openPage(b, p.url, { reducedMotion: 'no-preference' });
  assert.equal(await plain.page.locator('#intro').count(), 1);
  await plain.page.locator('#intro').waitFor({ state: 'detached', timeout: 4000 });
  assert.equal(await plain.page.locator('header.top').isVisible(), true);

  // Inside the program's window the page says "ready" at once and waits for the echo; a window
  // that never answers gets the animation 2.5 s after load.
  const context = await b.newContext({ reducedMotion: 'no-preference' });
  await context.addInitScript(() => {
    window.posted = [];
    const listeners = [];
    window.chrome = { webview: { postMessage: (m) => window.posted.push([m, performance.now()]), addEventListener: (n, f) => listeners.push(f) } };
  });
  const page = await context.newPage();
  await pauseClock(page);
  await page.goto(p.url);
  const posted = await page.evaluate(() => window.posted);
  assert.equal(posted[0][0], 'ready');
  await page.clock.runFor(2400);
  assert.equal(await page.locator('body.intro-play').count(), 0, 'not before the fallback');
  await page.clock.runFor(200);
  assert.equal(await page.locator('body.intro-play').count(), 1, 'played by the fallback');
  await page.clock.runFor(1700);
  assert.equal(await page.locator('#intro').count(), 0, 'the splash is gone 1700 ms after it began');
});

test('a start-at-logon refusal comes after the other settings were saved', async (t) => {
  const root = sandbox(t);
  // A copy of the program in the temporary folder may not register itself at logon.
  const copy = path.join(root, 'quorvane');
  fs.copyFileSync(PROGRAM, copy);
  fs.chmodSync(copy, 0o755);
  const p = await startProgram(t, root, { program: copy, env: { TMPDIR: os.tmpdir() } });
  const token = await tokenOf(p.url);
  const reason = 'программа запущена из временной папки; установите её, чтобы она запускалась вместе с системой';
  const before = await call(p.url, token, '/api/state');
  assert.deepEqual(before.json.autostart, { available: false, reason, enabled: false });
  const refused = await call(p.url, token, '/api/settings', { channel: 'beta', autostart: true });
  assert.equal(refused.status, 400);
  assert.deepEqual(refused.json, { error: reason });
  const after = await call(p.url, token, '/api/state');
  assert.equal(after.json.channel, 'beta');
  assert.equal(after.json.autostart.enabled, false);
});

test('a route the program does not have is asked less and less often, and used once it comes', async (t) => {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  let links; // none: the program answers 404 like for any path it has no route for
  const { page, calls } = await openPage(b, p.url, {
    clock: 'paused',
    record: true,
    routes: {
      'GET /api/state': STATE,
      'GET /api/addons': fixture('list.json'),
      'GET /api/ping': { ok: true },
      'GET /api/links': () => (typeof links === 'function' ? links() : links),
    },
  });
  await page.locator('#mine-list .row').first().waitFor();
  const asked = async (route) => (await page.evaluate(() => window.sent)).filter((r) => r.path.split('?')[0] === route);
  // Twenty minutes, two seconds at a time so that each answer comes before the clock moves on.
  for (let s = 0; s < 20 * 60; s += 2) await page.clock.runFor(2000);
  const times = (await asked('/api/links')).map((r) => r.at);
  const gaps = times.slice(1).map((at, i) => (at - times[i]) / 1000);
  const seen = `pauses of ${gaps.join(', ')} s`;
  assert.ok(times.length >= 8 && times.length <= 11, seen);
  assert.ok(gaps[0] >= 3 && gaps[0] <= 10, seen);
  gaps.forEach((gap, i) => assert.ok(i === 0 || gap >= gaps[i - 1] - 3, seen));
  assert.ok(Math.max(...gaps) >= 290 && Math.max(...gaps) <= 305, seen);
  // The program's update state is read at start and then every 5 minutes, whatever it answers.
  assert.ok((await asked('/api/appupdate')).length <= 5, `${(await asked('/api/appupdate')).length} update reads`);

  // The route comes (a newer program): it is asked within the longest pause and from then on as
  // always. Its first answer reports a change, which the page acts on; then it holds the request.
  let served = 0;
  links = () => (served++ ? never() : { links: [], changed: true, appUpdate: false });
  const reads = calls.filter((c) => c.key === 'GET /api/addons').length;
  for (let s = 0; s < 310 && served < 2; s += 2) await page.clock.runFor(2000);
  await until(() => served === 2, 5000, 'the route was not asked again at once after its answer');
  await until(() => calls.filter((c) => c.key === 'GET /api/addons').length > reads, 5000, 'the change was not acted on');
});

test('a folder change a crash cut short is put back at start and the page says so once', async (t) => {
  const root = sandbox(t);
  const game = fakeGame(path.join(root, 'game'), { _retail_: { Core: { Interface: '110005', Title: 'Core' } } });
  const addons = path.join(game, '_retail_', 'Interface', 'AddOns');
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  // The journal of a change that had moved nothing yet when the process died.
  write(path.join(root, 'data', 'journal', '0123456789ab.json'), JSON.stringify({
    addons, backup: path.join(game, '_retail_', 'Interface', 'Quorvane-Backup', 'x'), label: 'Core', removal: false,
    moves: [[path.join(addons, 'Core'), path.join(game, '_retail_', 'Interface', 'Quorvane-Backup', 'x', 'Core')]],
    before: { packages: null }, after: { packages: null },
  }));
  const p = await startProgram(t, root);
  const b = await browser(t);
  const { page } = await openPage(b, p.url);
  const told = page.locator('.toast', { hasText: 'Изменение аддона «Core» было прервано' });
  await told.waitFor();
  assert.match(await told.textContent(), /при запуске папки аддонов возвращены как были/);
  assert.equal(fs.existsSync(path.join(addons, 'Core', 'Core.toc')), true);
  assert.deepEqual(fs.readdirSync(path.join(root, 'data', 'journal')), []);
  // Told once: a reload of the page does not tell it again.
  await page.reload();
  await page.locator('#view-mine').waitFor();
  const token = await tokenOf(p.url);
  assert.deepEqual((await call(p.url, token, '/api/state')).json.notices, []);
});
