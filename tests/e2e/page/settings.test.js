// The settings tab in Chromium: against the real program for what it saves and refuses, and with
// the program's answers given by the test for the conditions of sites and keys it cannot show
// on demand.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, browser, openPage, sandbox, fakeGame, fakeWoWInterface, call, tokenOf, settingsFile, until,
  fixture, STATE, SOURCES, PASS,
} from './support.js';

const never = () => new Promise(() => {});
const HALO = {
  UID: '24871', UICATID: '19', UIVersion: 'v2.8.3', UIDate: 1793564625000, UIName: 'Hotkey Halo',
  UIAuthorName: 'Brindlewick', UIFileInfoURL: 'https://www.wowinterface.com/downloads/info24871-HotkeyHalo.html',
  UIDownloadTotal: '48213', UIDownloadMonthly: '311', UIFavoriteTotal: '92',
  UICompatibility: [{ version: '11.0.5', name: 'The War Within' }], UIDir: ['HotkeyHalo'],
  UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
};
const HALO_TOC = { Interface: '110005', Title: 'Hotkey Halo', Version: 'v2.8.1', Author: 'Brindlewick', 'X-WoWI-ID': '24871' };

// The real program on a game that the fake WoWInterface site knows; the game is where the
// program does not look by itself, so it starts without one unless `known`.
async function program(t, { known = true } = {}) {
  const root = sandbox(t);
  const game = fakeGame(path.join(root, 'elsewhere', 'World of Warcraft'), { _retail_: { HotkeyHalo: HALO_TOC } });
  const site = await fakeWoWInterface(t, root, {
    list: [HALO],
    details: {
      24871: {
        ...HALO, UIMD5: '', UIFileName: 'HotkeyHalo.zip', UIPending: '0', UIDescription: '', UIChangeLog: '',
        UIDownload: 'https://cdn.wowinterface.com/downloads/getfile.php?id=24871',
      },
    },
  });
  if (known) settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root, { env: site.env });
  return { ...p, root, game, token: await tokenOf(p.url) };
}

const settingsTab = (page) => page.locator('.tab[data-view="settings"]').click();
const saved = (page) => page.waitForResponse((r) => new URL(r.url()).pathname === '/api/settings');

test('a player whose game was not found points the program at it', async (t) => {
  const p = await program(t, { known: false });
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  const notice = page.locator('#mine-notice .notice.err');
  await notice.waitFor();
  await notice.getByRole('button', { name: 'Открыть настройки' }).click();
  const root = page.locator('#set-root');
  const hint = page.locator('#set-root-hint');
  assert.equal(await hint.textContent(), 'Клиент игры не найден. Укажите папку, в которой лежат _forever_, _retail_ и другие.');
  assert.equal(await root.inputValue(), '');
  assert.equal(await root.getAttribute('placeholder'), 'определяется автоматически');

  // A folder without a game is refused, and the box shows again what is in effect.
  const empty = path.join(p.root, 'empty');
  fs.mkdirSync(empty);
  await root.fill(empty);
  await page.locator('#btn-save-root').click();
  await page.locator('.toast.error', { hasText: 'в этой папке не найден клиент World of Warcraft' }).waitFor();
  await until(async () => (await root.inputValue()) === '', 5000, 'the box kept the refused folder');
  const file = path.join(p.dataDir, 'settings.json');
  assert.equal(fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')).wowRoot ?? '' : '', '');

  // A folder inside the game is taken back to the game; the list comes by itself.
  await root.fill(path.join(p.game, '_retail_', 'Interface'));
  await root.press('Enter');
  await page.locator('.toast', { hasText: 'Папка игры сохранена' }).waitFor();
  assert.equal(await root.inputValue(), p.game);
  assert.equal(await hint.textContent(), 'Найдено: Retail 11.0.5.57689');
  assert.equal(await page.locator('#client-select').isDisabled(), false);
  assert.deepEqual(await page.locator('#client-select option').allTextContents(), ['Retail 11.0.5']);
  await page.locator('.tab[data-view="mine"]').click();
  await page.locator('#mine-list .row[data-key="hotkeyhalo"]').waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#mine-notice .notice.err').count(), 0);
  assert.deepEqual(errors, []);
});

test('the settings against the real program', async (t) => {
  const p = await program(t);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await page.locator('#mine-list .row').first().waitFor({ timeout: 30000 });
  const state = async () => (await call(p.url, p.token, '/api/state')).json;
  await settingsTab(page);
  const words = (await state()).words;

  await t.test('channel, interval and tray are saved at once and survive a reload', async () => {
    assert.equal(await page.locator('#set-channel').inputValue(), 'stable');
    assert.equal(await page.locator('#set-check').inputValue(), '30');
    assert.equal(await page.locator('#set-tray').isChecked(), true);
    let answer = saved(page);
    await page.locator('#set-channel').selectOption('beta');
    await answer;
    answer = saved(page);
    await page.locator('#set-check').selectOption('0');
    await answer;
    await page.locator('#set-tray').uncheck();
    await page.locator('.toast', { hasText: 'Закрытие окна завершает программу' }).waitFor();
    const s = await state();
    assert.deepEqual([s.channel, s.checkEvery, s.closeToTray], ['beta', 0, false]);
    // "Only by the button" is kept apart from the default in the file.
    assert.equal(JSON.parse(fs.readFileSync(path.join(p.dataDir, 'settings.json'))).checkEvery, -1);
    await page.reload();
    assert.equal(await page.locator('#set-channel').inputValue(), 'beta');
    assert.equal(await page.locator('#set-check').inputValue(), '0');
    assert.equal(await page.locator('#set-tray').isChecked(), false);
  });

  await t.test('start at login in the desktop\'s own words', async () => {
    const box = page.locator('#set-autostart');
    const hint = page.locator('#set-autostart-hint');
    const entry = path.join(p.root, 'home', '.config', 'autostart', 'quorvane.desktop');
    assert.equal(await page.locator('#set-autostart-label').textContent(), `Запускать ${words.withSystem}`);
    assert.equal(await box.isDisabled(), false);
    assert.match(await hint.textContent(), new RegExp(`^После ${words.loginToSystem} программа сразу появляется значком в трее`));
    assert.ok((await hint.textContent()).endsWith(` Отключить запуск можно и ${words.startupManager}.`));
    await box.check();
    await page.locator('.toast', { hasText: `Quorvane будет запускаться ${words.withSystem}` }).waitFor();
    assert.ok(fs.existsSync(entry));
    assert.equal((await state()).autostart.enabled, true);
    assert.ok(!(await hint.textContent()).includes('Отключить запуск'), 'no word on switching off what is on');
    await box.uncheck();
    await page.locator('.toast', { hasText: `Запуск ${words.withSystem} выключен` }).waitFor();
    assert.equal((await state()).autostart.enabled, false);
  });

  await t.test('nothing on either tab names another system', async () => {
    for (const view of ['settings', 'mine']) {
      await page.locator(`.tab[data-view="${view}"]`).click();
      const texts = await page.evaluate(() => [document.body.innerText,
        ...[...document.querySelectorAll('[title], [aria-label], [placeholder]')]
          .map((e) => `${e.title} ${e.getAttribute('aria-label') || ''} ${e.placeholder || ''}`)].join('\n'));
      for (const word of ['Windows', 'Проводник', 'Диспетчер']) assert.ok(!texts.includes(word), `${view}: ${word}`);
    }
    assert.equal(await page.locator('#view-mine button[data-open="addons"]').getAttribute('title'),
      `Открыть папку ${words.addonsPath} выбранного клиента ${words.inFileManager}`);
  });

  await t.test('a switched-off site: its chip says so and the installed view follows', async () => {
    const halo = page.locator('#mine-list .row[data-key="hotkeyhalo"] .col-status .chip');
    await page.locator('.tab[data-view="mine"]').click();
    await halo.filter({ hasText: 'Есть обновление' }).waitFor();
    await settingsTab(page);
    const row = page.locator('#set-sources .source-row[data-source="wowi"]');
    assert.equal(await row.locator('.chip').textContent(), 'готов');
    // The sites this program has, in the settings' order: the first cannot go up, the last down.
    const sites = (await state()).sources;
    assert.deepEqual(await page.locator('#set-sources .source-row').evaluateAll((rows) => rows.map((r) => r.dataset.source)),
      sites.map((s) => s.id));
    assert.equal(await page.getByRole('button', { name: `Поднять ${sites[0].name}` }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: `Опустить ${sites.at(-1).name}` }).isDisabled(), true);
    await row.getByRole('checkbox').uncheck();
    await row.locator('.chip', { hasText: 'отключён' }).waitFor();
    assert.equal((await state()).sources.find((s) => s.id === 'wowi').enabled, false);
    await until(async () => (await call(p.url, p.token, '/api/addons')).json.items[0].status !== 'update', 10000,
      'the program still checks the switched-off site');
    const now = (await call(p.url, p.token, '/api/addons')).json.items.find((i) => i.key === 'hotkeyhalo');
    await page.locator('.tab[data-view="mine"]').click();
    await until(async () => (await halo.textContent()) !== 'Есть обновление', 10000, 'the list was not read again');
    assert.notEqual(now.status, 'update');

    await settingsTab(page);
    await row.getByRole('checkbox').check();
    await row.locator('.chip', { hasText: 'готов' }).waitFor();
    await page.locator('.tab[data-view="mine"]').click();
    await halo.filter({ hasText: 'Есть обновление' }).waitFor();
  });

  assert.deepEqual(errors, []);
});

// A stand-in for the settings route that applies a change to a state the test holds.
function settingsRoute(state, posted) {
  return (body) => {
    posted.push(body);
    if (body.sources) state.sources = body.sources.map((id) => state.sources.find((s) => s.id === id));
    if (body.disabled) for (const s of state.sources) s.enabled = !body.disabled.includes(s.id);
    for (const [site, key] of Object.entries(body.keys || {})) {
      state.sources.find((s) => s.id === site).hasKey = key !== '';
    }
    for (const k of ['channel', 'checkEvery', 'closeToTray']) if (k in body) state[k] = body[k];
    return structuredClone(state);
  };
}

async function fakeProgram(t, state, routes = {}, options = {}) {
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const b = await browser(t);
  const posted = [];
  const opened = await openPage(b, p.url, {
    ...options,
    routes: {
      'GET /api/state': () => structuredClone(state),
      'GET /api/addons': fixture('list.json'),
      'GET /api/links': never,
      'POST /api/settings': settingsRoute(state, posted),
      ...routes,
    },
  });
  await opened.page.locator('#mine-list .row').first().waitFor();
  return { ...opened, posted, url: p.url };
}

test('sites: switches, order and what each chip says', async (t) => {
  const state = { ...structuredClone(STATE), sources: structuredClone(SOURCES) };
  state.sources[0].hasKey = false;
  state.sources[0].ready = false;
  state.sources[0].reason = 'нужен API-ключ CurseForge';
  const { page, posted } = await fakeProgram(t, state);
  await settingsTab(page);
  const rows = page.locator('#set-sources .source-row');
  const chips = async () => Object.fromEntries(await rows.evaluateAll((els) => els.map((e) => {
    const chip = e.querySelector('.chip');
    return [e.dataset.source, `${chip.textContent} (${chip.className.replace('chip tone-', '')})`];
  })));
  assert.deepEqual(await chips(), {
    curseforge: 'нужен API-ключ CurseForge (warn)',
    wago: 'без ключа подписчика не используется (muted)',
    tukui: 'отключён (muted)',
    github: 'готов (ok)',
    wowi: 'готов (ok)',
  });
  const button = (name) => page.getByRole('button', { name });
  assert.equal(await button('Поднять CurseForge').isDisabled(), true);
  assert.equal(await button('Опустить WoWInterface').isDisabled(), true);
  assert.equal(await button('Поднять WoWInterface').isDisabled(), false);

  await button('Опустить CurseForge').click();
  await page.locator('#set-sources .source-row').first().and(page.locator('[data-source="wago"]')).waitFor();
  assert.deepEqual(posted.at(-1), { sources: ['wago', 'curseforge', 'tukui', 'github', 'wowi'] });
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Опустить CurseForge',
    'the keyboard stays on the site that moved');
  await button('Поднять GitHub').click();
  await page.locator('#set-sources .source-row').nth(2).and(page.locator('[data-source="github"]')).waitFor();
  assert.deepEqual(posted.at(-1), { sources: ['wago', 'curseforge', 'github', 'tukui', 'wowi'] });

  // A switch sends every site that is off after it; the last one too. Each is drawn again from
  // the answer before the next.
  const chipOf = (id) => page.locator(`[data-source="${id}"] .chip`);
  await page.locator('[data-source="tukui"] input').check();
  await chipOf('tukui').filter({ hasText: 'готов' }).waitFor();
  assert.deepEqual(posted.at(-1), { disabled: [] });
  for (const id of ['wago', 'curseforge', 'github', 'tukui', 'wowi']) {
    await page.locator(`[data-source="${id}"] input`).uncheck();
    await chipOf(id).filter({ hasText: 'отключён' }).waitFor();
  }
  assert.equal(posted.length, 8);
  assert.deepEqual(posted.at(-1), { disabled: ['wago', 'curseforge', 'github', 'tukui', 'wowi'] });
  assert.equal(await page.locator('#set-sources input:checked').count(), 0);
  // A site that is off says so before anything else.
  assert.equal(await page.locator('[data-source="wago"] .chip').textContent(), 'отключён');
});

test('keys: saved, checked at every level, removed', async (t) => {
  const state = { ...structuredClone(STATE), sources: structuredClone(SOURCES) };
  state.pages = {
    curseforgeConsole: 'https://console.example.test/keys',
    wagoSubscribe: 'https://wago.example.test/subscribe',
    githubTokenPage: 'https://github.example.test/settings/tokens',
  };
  const checks = [];
  let answer = { level: 'ok', message: 'ключ принят' };
  const { page, posted, calls } = await fakeProgram(t, state, {
    'GET /api/keycheck': (body, q) => {
      checks.push(q.get('source'));
      return typeof answer === 'function' ? answer() : answer;
    },
    'POST /api/open': { ok: true },
  });
  const status = (site) => page.locator(`#key-status-${site}`);
  const line = async (site) => `${await status(site).textContent()} (${(await status(site).getAttribute('class')).replace('key-status is-', '')})`;
  const chip = (site) => page.locator(`[data-source="${site}"] .chip`);
  const keyButton = (site, kind) => page.locator(`[data-${kind}-key="${site}"]`);

  assert.equal(checks.length, 0, 'nothing is checked before the tab is opened');
  await settingsTab(page);
  await status('github').filter({ hasText: 'Работает' }).waitFor();
  await status('curseforge').filter({ hasText: 'Работает' }).waitFor();
  assert.deepEqual(checks.sort(), ['curseforge', 'github'], 'the saved keys, once each');
  assert.equal(await page.locator('#key-curseforge').getAttribute('placeholder'), 'ключ сохранён');
  assert.equal(await page.locator('#key-wago').getAttribute('placeholder'), 'ключ не задан');

  await t.test('the key pages are the program\'s addresses and open outside the page', async () => {
    const link = page.locator('#key-link-curseforge');
    assert.equal(await link.textContent(), 'получить ключ в console.example.test');
    assert.equal(await link.getAttribute('href'), 'https://console.example.test/keys');
    assert.equal(await page.locator('#key-link-wago').getAttribute('href'), 'https://wago.example.test/subscribe');
    assert.equal(await page.locator('#key-link-github').textContent(), 'токен без прав поднимает лимит запросов');
    const opened = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/open');
    await link.click();
    assert.deepEqual(JSON.parse((await opened).postData()), { target: 'url', url: 'https://console.example.test/keys' });
    assert.equal(page.url().startsWith('http://127.0.0.1'), true);
  });

  await t.test('each level of a check, in its tone, with the chip of the site', async () => {
    const cases = [
      [{ level: 'ok', message: 'ключ принят' }, 'Работает. ключ принят (ok)', 'готов'],
      [{ level: 'partial', message: 'поиск недоступен' }, 'Работает частично. поиск недоступен (warn)', 'работает частично'],
      [{ level: 'bad', message: 'сайт отклонил ключ' }, 'Не работает. сайт отклонил ключ (err)', 'ключ не принят'],
      [{ level: 'unknown', message: 'сайт не ответил' }, 'Не проверен. сайт не ответил (warn)', 'готов'],
      [{ level: 'none', message: 'этому источнику ключ не нужен' }, 'этому источнику ключ не нужен (muted)', 'готов'],
      [{ status: 400, json: { error: 'нет связи с сайтом' } }, 'Не проверен. нет связи с сайтом (warn)', 'готов'],
      [{ status: 500 }, 'Не проверен. Ошибка 500 (warn)', 'готов'],
    ];
    for (const [given, want, wantChip] of cases) {
      let release;
      answer = () => new Promise((r) => { release = () => r(given); });
      await keyButton('curseforge', 'check').click();
      await status('curseforge').filter({ hasText: 'Проверяю ключ…' }).waitFor();
      // A second click while it runs asks nothing more.
      await until(() => release, 5000, 'the check was not asked');
      const asked = checks.length;
      await keyButton('curseforge', 'check').click();
      release();
      await until(async () => (await line('curseforge')) === want, 5000, JSON.stringify(given));
      assert.equal(checks.length, asked, 'one check at a time');
      assert.equal(await chip('curseforge').textContent(), wantChip, JSON.stringify(given));
    }
  });

  await t.test('saving: an empty box is refused, a key is saved trimmed and checked', async () => {
    answer = { level: 'bad', message: 'подписка не найдена' };
    state.sources.find((s) => s.id === 'wago').ready = true;
    await keyButton('wago', 'check').click();
    await page.locator('.toast.error', { hasText: 'Сначала сохраните ключ' }).waitFor();
    await keyButton('wago', 'save').click();
    await page.locator('.toast.error', { hasText: 'Вставьте ключ в поле' }).waitFor();
    assert.equal(posted.length, 0);
    assert.ok(!checks.includes('wago'));

    await page.locator('#key-wago').fill('  wago-key  ');
    await keyButton('wago', 'save').click();
    await page.locator('.toast', { hasText: 'Ключ Wago сохранён' }).waitFor();
    assert.deepEqual(posted, [{ keys: { wago: 'wago-key' } }]);
    await status('wago').filter({ hasText: 'Не работает. подписка не найдена' }).waitFor();
    assert.equal(await chip('wago').textContent(), 'ключ не принят');
    assert.equal(await page.locator('#key-wago').inputValue(), '');
    assert.equal(await page.locator('#key-wago').getAttribute('placeholder'), 'ключ сохранён');
  });

  await t.test('removing forgets the key and its check', async () => {
    await keyButton('github', 'clear').click();
    await page.locator('.toast', { hasText: 'Ключ GitHub удалён' }).waitFor();
    assert.deepEqual(posted.at(-1), { keys: { github: '' } });
    assert.equal(await status('github').textContent(), '');
    assert.equal(await page.locator('#key-github').getAttribute('placeholder'), 'ключ не задан');
    assert.equal(await chip('github').textContent(), 'готов, без токена лимит ниже');
  });

  await t.test('checks are kept: coming back to the tab asks nothing', async () => {
    const asked = checks.length;
    await page.locator('.tab[data-view="mine"]').click();
    await settingsTab(page);
    assert.equal(checks.length, asked);
  });

  await t.test('the program answers a check itself: a site with no key stored there is not asked', async () => {
    answer = PASS;
    await keyButton('curseforge', 'check').click();
    await status('curseforge').filter({ hasText: 'ключ не задан' }).waitFor();
    assert.equal(await line('curseforge'), 'ключ не задан (muted)');
    assert.ok(calls.some((c) => c.key === 'GET /api/keycheck' && c.query.get('source') === 'curseforge'));
  });
});

test('texts that name the desktop take its words; start at login in each condition', async (t) => {
  const state = structuredClone(STATE);
  state.words = {
    inFileManager: 'в Проводнике',
    withSystem: 'вместе с Windows',
    loginToSystem: 'входа в Windows',
    system: 'Windows',
    startupManager: 'в «Диспетчере задач», на вкладке «Автозагрузка»',
    addonsPath: 'Interface\\AddOns',
  };
  state.checkEvery = 45;
  const reason = 'программа запущена из временной папки; установите её, чтобы она запускалась вместе с Windows';
  state.autostart = { available: false, reason, enabled: false };
  let refuse = false;
  const posted = [];
  const plain = settingsRoute(state, posted);
  const { page } = await fakeProgram(t, state, {
    'POST /api/settings': (body) => {
      if (refuse) return { status: 400, json: { error: reason } };
      if ('autostart' in body) state.autostart.enabled = body.autostart;
      return plain(body);
    },
  });
  assert.equal(await page.locator('#view-mine button[data-open="addons"]').getAttribute('title'),
    'Открыть папку Interface\\AddOns выбранного клиента в Проводнике');
  await settingsTab(page);
  const box = page.locator('#set-autostart');
  const hint = page.locator('#set-autostart-hint');
  const long = 'После входа в Windows программа сразу появляется значком в трее, а окно и проверку обновлений '
    + 'загружает не раньше чем через минуту, когда компьютер освободится, и с пониженным приоритетом, чтобы не '
    + 'тормозить запуск остальных программ. Щелчок по значку открывает окно сразу.';
  assert.equal(await page.locator('#set-autostart-label').textContent(), 'Запускать вместе с Windows');
  // An interval the list does not offer is shown as it is.
  assert.equal(await page.locator('#set-check').inputValue(), '45');

  const cases = [
    [{ available: false, reason, enabled: false }, true, false, reason],
    [{ available: false, reason, enabled: true }, false, true, long],
    [{ available: true, enabled: false }, false, false,
      `${long} Отключить запуск можно и в «Диспетчере задач», на вкладке «Автозагрузка».`],
    [{ available: true, enabled: true }, false, true, long],
  ];
  for (const [autostart, disabled, checked, text] of cases) {
    state.autostart = autostart;
    await page.reload();
    await hint.filter({ hasText: text.slice(0, 20) }).waitFor();
    assert.equal(await box.isDisabled(), disabled, JSON.stringify(autostart));
    assert.equal(await box.isChecked(), checked, JSON.stringify(autostart));
    assert.equal(await hint.textContent(), text, JSON.stringify(autostart));
  }
  await box.uncheck();
  await page.locator('.toast', { hasText: 'Запуск вместе с Windows выключен' }).waitFor();
  await box.check();
  await page.locator('.toast', { hasText: 'Quorvane будет запускаться вместе с Windows' }).waitFor();
  assert.deepEqual(posted.map((b) => b.autostart), [false, true]);

  // A refusal is shown and the box snaps back to what is in effect.
  refuse = true;
  await box.uncheck();
  await page.locator('.toast.error', { hasText: reason }).waitFor();
  await until(() => box.isChecked(), 5000, 'the box did not snap back');
});
