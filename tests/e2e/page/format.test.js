// The page's text and number rules, checked without a browser.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  plural, compactNumber, fmtDate, sizeText, stepView, statusView, matchesFilter, problemText, updatesText,
  clientLabel, newOpId, sameVersion,
} from '../../../web/format.js';

test('Russian plural forms', () => {
  const cases = [[0, 'аддонов'], [1, 'аддон'], [2, 'аддона'], [4, 'аддона'], [5, 'аддонов'], [11, 'аддонов'],
    [12, 'аддонов'], [14, 'аддонов'], [21, 'аддон'], [22, 'аддона'], [111, 'аддонов'], [112, 'аддонов'],
    [101, 'аддон'], [1004, 'аддона']];
  for (const [n, want] of cases) assert.equal(plural(n, 'аддон', 'аддона', 'аддонов'), want, `n=${n}`);
});

test('numbers, dates and client names', () => {
  assert.equal(compactNumber(1234).replace(/\s/g, ' '), '1,2 тыс.');
  assert.equal(compactNumber(999), '999');
  const cases = [
    ['2025-03-05T10:00:00', '05.03.2025'],
    ['', ''],
    [null, ''],
    ['0001-01-01T00:00:00Z', ''],
    ['1999-12-31T12:00:00', ''],
    ['not a date', ''],
  ];
  for (const [value, want] of cases) assert.equal(fmtDate(value), want, String(value));
  assert.equal(clientLabel({ name: 'Retail', version: '11.0.5.57689' }), 'Retail 11.0.5');
  assert.equal(clientLabel({ name: 'Classic Era', version: '' }), 'Classic Era');
});

test('progress steps: where the bar stands and what it says', () => {
  const mb = 1048576;
  const cases = [
    [{ stage: 'find' }, 0.03, 'Ищу файл'],
    [{ stage: 'find', source: 'wowi' }, 0.03, 'Ищу файл с WoWInterface'],
    [{ stage: 'something new' }, 0.03, 'Ищу файл'],
    [{ stage: 'wait' }, 0.08, 'Жду очереди'],
    [{ stage: 'download', source: 'wago' }, 0.1, 'Скачиваю с Wago'],
    [{ stage: 'download', done: 3.4 * mb }, 0.1, 'Скачиваю, 3,4 МБ'],
    [{ stage: 'download', done: 300 }, 0.1, 'Скачиваю, 1 КБ'],
    [{ stage: 'download', done: 1536 }, 0.1, 'Скачиваю, 2 КБ'],
    [{ stage: 'download', done: 50, total: 200 }, 0.1 + 0.7 * 0.25, 'Скачиваю 25%'],
    [{ stage: 'download', done: 199, total: 200 }, 0.1 + 0.7 * 0.995, 'Скачиваю 99%'],
    [{ stage: 'download', done: 500, total: 200 }, 0.8, 'Скачиваю 100%'],
    [{ stage: 'check' }, 0.82, 'Проверяю архив'],
    [{ stage: 'unpack' }, 0.86, 'Распаковываю'],
    [{ stage: 'replace' }, 0.93, 'Заменяю папки'],
  ];
  for (const [step, frac, label] of cases) {
    const v = stepView(step);
    assert.equal(v.label, label, JSON.stringify(step));
    assert.ok(Math.abs(v.frac - frac) < 1e-9, `${JSON.stringify(step)}: ${v.frac}`);
  }
});

test('statuses, filter and the texts of problems and updates', () => {
  assert.deepEqual(statusView('update'), { label: 'Есть обновление', tone: 'accent' });
  assert.deepEqual(statusView('waiting'), { label: 'Ждёт одобрения', tone: 'warn' });
  assert.deepEqual(statusView('protected'), { label: 'Папка разработки', tone: 'muted' });
  assert.deepEqual(statusView('brand-new'), { label: 'brand-new', tone: 'muted' });
  assert.deepEqual(statusView('constructor'), { label: 'constructor', tone: 'muted' });

  const item = { name: 'Hotkey Halo', folders: ['HotkeyHalo', 'HotkeyHalo_Config'] };
  assert.ok(matchesFilter(item, '  _CONFIG '));
  assert.ok(matchesFilter(item, 'key h'));
  assert.ok(matchesFilter(item, ''));
  assert.ok(!matchesFilter(item, 'bags'));

  assert.equal(problemText({ name: 'CurseForge', message: 'нужен ключ', partial: true }), 'CurseForge: нужен ключ.');
  assert.equal(problemText({ name: 'Wago Addons', message: 'сайт не отвечает' }),
    'Wago Addons: сайт не отвечает. Аддоны, которые есть и на других сайтах, проверены по ним.');
  assert.equal(updatesText([{ name: 'Bag Sort', latest: { version: '2.0' } }]), 'Вышло обновление: Bag Sort 2.0');
  assert.equal(updatesText([{ name: 'A', latest: { version: '1' } }, { name: 'B' }]), 'Вышли обновления: A 1, B');
});

test('operation ids fit the program\'s pattern and differ', () => {
  const a = newOpId();
  const b = newOpId();
  assert.match(a, /^[a-z0-9]{9,40}$/);
  assert.notEqual(a, b);
});

test('a reinstall is told from an update by the versions before and after', () => {
  const cases = [
    ['1.2', '1.2', true], ['v1.2', '1.2', true], [' V1.2.zip ', '1.2', true], ['r112', 'r112', true],
    ['1.2', '1.2.1', false], ['1.2', '1.3', false], ['version', 'ersion', false], ['', '', false], ['1.0', '', false],
  ];
  for (const [before, after, same] of cases) assert.equal(sameVersion(before, after), same, `${before} / ${after}`);
});
