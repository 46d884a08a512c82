// Putting an earlier version back from the backups: the dialog of one addon's backups (from its
// row menu), and the settings card that lists every backup, a removed addon's among them.
import { api } from './api.js';
import { $, h, withIcon, setLabel, toast, confirmDialog } from './dom.js';
import { fmtDateTime, sizeText, plural } from './format.js';
import { page } from './page.js';
import { startOp, endOp, loadMine, renderMine } from './mine.js';

function restoreButton(onclick) {
  return h('button', { class: 'btn', type: 'button', onclick }, withIcon('undo', 'Вернуть'));
}

// Puts a backup back for an addon (a row of the list, or the addon a backup holds), with the
// row's progress while it runs. Returns whether it was put back.
export async function restoreItem(item, backup) {
  const { key } = item;
  if (page.busy.has(key)) return false;
  page.busy.set(key, 'Возвращаю…');
  const op = startOp(key);
  renderMine();
  let result = null;
  try {
    result = await api('/api/restore', { key, backup: backup.name, op });
    const version = result.version || backup.version;
    toast(`${result.name || item.name}${version ? ` ${version}` : ''} возвращён из бэкапа`);
  } catch (e) {
    toast(`${item.name}: ${e.message}`, 'error');
  }
  endOp(key, !!result, false, '✓ Возвращён');
  page.busy.delete(key);
  loadMine(false, false);
  if (!$('view-settings').hidden) loadBackups();
  return !!result;
}

// The dialog of one addon's backups, newest first, each with its date, version and size.
export async function restoreDialog(item) {
  let list;
  try {
    list = await api(`/api/backups?key=${encodeURIComponent(item.key)}`);
  } catch (e) {
    toast(e.message, 'error');
    return;
  }
  const backups = Array.isArray(list.backups) ? list.backups : [];
  const choose = (b) => () => {
    $('dialog').close();
    restoreItem(item, b);
  };
  const rows = backups.map((b) => h('div', { class: 'backup-row', dataset: { backup: b.name } },
    h('span', { class: 'backup-date' }, fmtDateTime(b.date) || b.name),
    h('span', { class: 'backup-ver', title: (b.folders || []).join(', ') }, b.version || '—'),
    h('span', { class: 'backup-size muted' }, sizeText(Number(b.size) || 0)),
    restoreButton(choose(b))));
  const body = backups.length
    ? ['Папки аддона сейчас перейдут в новый бэкап, а на их место встанет выбранная копия. Сама копия останется '
      + 'в папке бэкапов, её можно вернуть и ещё раз.', h('div', { class: 'backups' }, rows)]
    : ['Резервных копий этого аддона пока нет: они появляются, когда аддон обновляют или удаляют.'];
  await confirmDialog(`Вернуть прежнюю версию «${item.name}»`, body, '', false, { noOk: true, wide: true });
}

// ---- the settings card ----

let loading = 0;

function cardRow(b) {
  const item = { key: b.key, name: b.title };
  const run = async (e) => {
    const button = e.currentTarget;
    button.disabled = true;
    setLabel(button, 'Возвращаю…');
    if (!await restoreItem(item, b)) {
      button.disabled = false;
      setLabel(button, 'Вернуть');
    }
  };
  return h('div', { class: 'backup-row', dataset: { backup: b.name } },
    h('div', { class: 'backup-what' },
      h('div', { class: 'backup-title' }, `${b.title}${b.version ? ` ${b.version}` : ''}`,
        b.installed ? null : h('span', { class: 'chip tone-muted' }, 'удалён')),
      h('div', { class: 'backup-sub muted' }, [fmtDateTime(b.date), sizeText(Number(b.size) || 0)].filter(Boolean).join(' · '))),
    restoreButton(run));
}

// Reads every backup again and redraws the card: the folder's size and one row per backup.
export async function loadBackups() {
  const mine = ++loading;
  let list;
  try {
    list = await api('/api/backups');
  } catch (e) {
    if (mine !== loading) return;
    $('backups-size').textContent = '';
    $('backups-list').replaceChildren(h('p', { class: 'note' }, e.message));
    return;
  }
  if (mine !== loading) return; // a later reading overtook this one
  const backups = Array.isArray(list.backups) ? list.backups : [];
  const total = backups.reduce((sum, b) => sum + (Number(b.size) || 0), 0);
  $('backups-size').textContent = backups.length
    ? `${backups.length} ${plural(backups.length, 'копия', 'копии', 'копий')}, ${sizeText(total)}`
    : 'Копий пока нет';
  $('backups-list').replaceChildren(...backups.map(cardRow));
}
