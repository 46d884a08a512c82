// The program's own update in Chromium, with the program's answers given by the test: the dialog
// «Что нового» (once by itself per version, then from the header button), the header button while
// the program replaces itself, and the settings' update card.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  programPage, fixture, artifact, STATE,
} from './support.js';

const never = () => new Promise(() => {});
const APP_STATE = { ...STATE, pages: { appUpdate: 'https://quorvane.app/download' } };
const NEWER = {
  current: '0.1.12',
  latest: '0.2.0',
  date: '2026-12-01',
  newer: true,
  page: 'https://quorvane.app/download/',
  notes: 'Программа сама следит за своими обновлениями.',
  changes: [
    { version: '0.2.0', date: '2026-12-01', items: ['Окно `Что нового` со списком изменений', 'Обновление одной кнопкой'] },
    { version: '0.1.13', items: ['Проверка ключей не ждёт медленные сайты'] },
  ],
};
const LATEST = { current: '0.1.12', latest: '0.1.12', newer: false, page: 'https://quorvane.app/download/', changes: [] };

// A gate that a route waits on until the test opens it.
function gate() {
  let open;
  const opened = new Promise((r) => {
    open = r;
  });
  return { opened, open };
}

function setup(t, routes, options = {}) {
  return programPage(t, {
    'GET /api/state': APP_STATE, 'GET /api/links': never, 'GET /api/addons': fixture('list.json'), ...routes,
  }, options);
}

const dialog = (page) => page.locator('#dialog');
const headerButton = (page) => page.locator('#app-update-btn');

test('a newer version is shown once by itself, then from the header button, and replaces the program', async (t) => {
  const post = gate();
  const { page, calls, errors } = await setup(t, {
    'GET /api/appupdate': NEWER,
    'POST /api/appupdate': async () => {
      await post.opened;
      return NEWER;
    },
  });
  await dialog(page).waitFor();
  assert.equal(await page.locator('#dialog-title').textContent(), 'Доступна версия 0.2.0');
  assert.deepEqual(await page.locator('#dialog-body > p').allTextContents(), [
    'Программа сама следит за своими обновлениями.',
    'Программа закроется, обновится и запустится снова. Аддоны, настройки и ключи останутся.',
  ]);
  assert.deepEqual(await page.locator('#dialog-body h3').allTextContents(), ['0.2.0 · 01.12.2026', '0.1.13']);
  assert.deepEqual(await page.locator('#dialog-body li').allTextContents(), [
    'Окно Что нового со списком изменений', 'Обновление одной кнопкой', 'Проверка ключей не ждёт медленные сайты',
  ]);
  assert.equal(await page.locator('#dialog-ok').textContent(), 'Обновить до 0.2.0');
  assert.equal(await page.locator('#dialog-cancel').textContent(), 'Позже');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dialog-ok');
  assert.equal(await dialog(page).getAttribute('class'), 'wide');
  await page.screenshot({ path: artifact('whats-new.png') });

  await page.locator('#dialog-cancel').click();
  await dialog(page).waitFor({ state: 'hidden' });
  assert.equal(await headerButton(page).isVisible(), true);
  assert.equal(await headerButton(page).textContent(), 'Обновить до 0.2.0');
  assert.ok(!calls.some((c) => c.key === 'POST /api/appupdate'), 'later means later');

  // The same version after a reload: only the header button says so.
  await page.reload();
  await headerButton(page).waitFor();
  assert.equal(await dialog(page).isVisible(), false);

  await headerButton(page).click();
  await dialog(page).waitFor();
  await page.locator('#dialog-ok').click();
  await page.locator('#app-update-btn.sheen', { hasText: 'Скачивается…' }).waitFor();
  assert.equal(await headerButton(page).isDisabled(), true);
  const sent = calls.filter((c) => c.key === 'POST /api/appupdate');
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0].body, {});
  post.open();
  await page.locator('#app-update-btn', { hasText: 'Перезапуск…' }).waitFor();
  assert.equal(await headerButton(page).isDisabled(), true);
  assert.deepEqual(errors, []);
});

test('the settings card shows the version and the site, and checks when asked', async (t) => {
  let answer = LATEST;
  let hold = null;
  const links = gate();
  let linked = false;
  const { page, calls, errors } = await setup(t, {
    'GET /api/appupdate': async () => {
      if (hold) await hold.opened;
      return typeof answer === 'function' ? answer() : answer;
    },
    // The tray's update item reaches the page through its wait for links.
    'GET /api/links': async () => {
      if (linked) return never();
      await links.opened;
      linked = true;
      return { links: null, changed: false, appUpdate: true };
    },
  });
  await page.locator('.tab[data-view="settings"]').click();
  const version = page.locator('#app-version');
  await page.locator('#app-version', { hasText: 'Установлена 0.1.12, это последняя версия' }).waitFor();
  assert.equal(await page.locator('#app-note').textContent(),
    'Quorvane спрашивает quorvane.app при запуске и каждый час. О новой версии скажут окно «Что нового» со списком '
    + 'изменений, кнопка в шапке и уведомление значка в трее. Ставится она по кнопке «Обновить»: установщик '
    + 'скачивается, сверяется по контрольной сумме, программа закрывается, обновляется и запускается снова. Аддоны, '
    + 'настройки и ключи остаются.');
  assert.equal(await headerButton(page).isVisible(), false);
  const check = page.locator('#btn-app-check');

  // The user's own check asks the site now, and says that nothing is newer.
  hold = gate();
  await check.click();
  await page.locator('#btn-app-check', { hasText: 'Проверяю…' }).waitFor();
  assert.equal(await check.isDisabled(), true);
  hold.open();
  hold = null;
  await page.locator('.toast', { hasText: 'Установлена последняя версия Quorvane 0.1.12' }).waitFor();
  assert.equal(await check.textContent(), 'Проверить обновления');
  assert.equal(await check.isDisabled(), false);
  const asked = calls.filter((c) => c.key === 'GET /api/appupdate');
  assert.equal(asked.at(-1).query.get('fresh'), '1');
  assert.equal(asked[0].query.get('fresh'), null, 'the check at start takes what the program remembers');

  // A failed check that the user asked for is told.
  answer = () => ({ status: 400, json: { error: 'нет связи с quorvane.app' } });
  await check.click();
  await page.locator('.toast.error', { hasText: 'Не удалось проверить обновления: нет связи с quorvane.app' }).waitFor();

  // A newer version found by the user's check opens the dialog every time.
  answer = NEWER;
  for (let i = 0; i < 2; i++) {
    await check.click();
    await dialog(page).waitFor();
    await page.locator('#dialog-cancel').click();
    await dialog(page).waitFor({ state: 'hidden' });
  }
  assert.equal(await version.textContent(), 'Установлена 0.1.12, на сайте 0.2.0');
  assert.equal(await headerButton(page).isVisible(), true);
  await page.locator('section[aria-labelledby="card-app"]').screenshot({ path: artifact('settings-app-update.png') });

  // The tray's item asks the site again and opens the dialog.
  const before = calls.filter((c) => c.key === 'GET /api/appupdate').length;
  links.open();
  await dialog(page).waitFor();
  const after = calls.filter((c) => c.key === 'GET /api/appupdate');
  assert.equal(after.length, before + 1);
  assert.equal(after.at(-1).query.get('fresh'), '1');
  assert.deepEqual(errors, []);
});

test('the update waits for addon installs, and a refusal gives the button back', async (t) => {
  const install = gate();
  const { page, calls, errors } = await setup(t, {
    'GET /api/appupdate': NEWER,
    'POST /api/update': async () => {
      await install.opened;
      return { name: 'Hotkey Halo', version: '2.8.3', folders: ['HotkeyHalo'] };
    },
    'GET /api/progress': { steps: {} },
    'POST /api/appupdate': { status: 400, json: { error: 'сначала дождитесь конца установки аддонов' } },
  });
  await dialog(page).waitFor();
  await page.locator('#dialog-cancel').click();
  await dialog(page).waitFor({ state: 'hidden' });

  const row = page.locator('#mine-list .row[data-key="hotkeyhalo"]');
  await row.getByRole('button', { name: 'Обновить' }).click();
  await row.locator('.op-text').waitFor();
  await headerButton(page).click();
  await page.locator('#dialog-ok').click();
  await page.locator('.toast.error', { hasText: 'Дождитесь конца установки аддонов' }).waitFor();
  assert.ok(!calls.some((c) => c.key === 'POST /api/appupdate'));
  assert.equal(await headerButton(page).textContent(), 'Обновить до 0.2.0');

  install.open();
  await page.locator('.toast', { hasText: 'Hotkey Halo 2.8.3 установлен' }).waitFor();
  await headerButton(page).click();
  await page.locator('#dialog-ok').click();
  await page.locator('.toast.error', { hasText: 'сначала дождитесь конца установки аддонов' }).waitFor();
  assert.equal(await headerButton(page).textContent(), 'Обновить до 0.2.0');
  assert.equal(await headerButton(page).isDisabled(), false);
  assert.equal(await page.locator('#app-update-btn.sheen').count(), 0);
  assert.deepEqual(errors, []);
});
