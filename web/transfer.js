// Carrying the addon list to another computer: saving it as a file, and importing one (chosen or
// dropped on the window) with its plan shown first and the installations followed as they run.
import { api } from './api.js';
import { $, h, toast, notice, confirmDialog } from './dom.js';
import { exportFileName, importActionView, importSummary, sourceName } from './format.js';
import { page, showView } from './page.js';
import { loadMine, renderMine } from './mine.js';

const MAX_LIST = 1048576;
// While an import installs, the page's other bulk work waits (as for a row's action).
const BUSY_KEY = 'import:list';

export async function exportList() {
  let doc;
  try {
    doc = await api('/api/export');
  } catch (e) {
    toast(e.message, 'error');
    return;
  }
  const name = exportFileName(doc.client, new Date());
  const url = URL.createObjectURL(new Blob([`${JSON.stringify(doc, null, 2)}\n`], { type: 'application/json' }));
  const link = h('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  toast(`Список аддонов сохранён в файл ${name}`);
}

function planRow(p) {
  const { label, tone } = importActionView(p.action);
  return h('div', { class: 'plan-row' },
    h('span', { class: 'plan-name' }, p.name || p.id || '—'),
    p.source ? h('span', { class: 'chip src' }, sourceName(p.source)) : null,
    h('span', { class: `chip tone-${tone}` }, label),
    p.reason ? h('div', { class: 'plan-reason muted' }, p.reason) : null);
}

function flavorNote(doc) {
  const s = page.state;
  const current = s && (s.installs || []).find((i) => i.client === s.current);
  if (!current || !doc.flavor || doc.flavor === current.flavor) return null;
  const from = (s.installs || []).find((i) => i.flavor === doc.flavor);
  return `Список сделан для другой версии игры (${from ? from.name : doc.flavor}), а выбран клиент ${current.name}: `
    + 'аддоны без файла для него не установятся.';
}

// Reads a chosen or dropped file, shows what importing it would do, and on agreement installs.
export async function importFile(file) {
  if (!file) return;
  if (page.busy.has(BUSY_KEY)) {
    toast('Дождитесь конца прошлого импорта', 'error');
    return;
  }
  if (file.size > MAX_LIST) {
    toast(`Файл «${file.name}» больше 1 МиБ — это не список аддонов`, 'error');
    return;
  }
  let doc;
  try {
    doc = JSON.parse(await file.text());
  } catch {
    toast(`Файл «${file.name}» — не список аддонов Quorvane`, 'error');
    return;
  }
  let answer;
  try {
    answer = await api('/api/import', { document: doc, dryRun: true });
  } catch (e) {
    toast(e.message, 'error');
    return;
  }
  const plan = Array.isArray(answer.plan) ? answer.plan : [];
  const count = plan.filter((p) => p.action === 'install').length;
  const agreed = await confirmDialog('Импорт списка аддонов', [
    importSummary(plan),
    flavorNote(doc),
    h('div', { class: 'plan' }, plan.map(planRow)),
  ], count ? `Установить (${count})` : '', !!count, { noOk: !count, wide: true });
  if (!agreed) return;
  let started;
  try {
    started = await api('/api/import', { document: doc, dryRun: false });
  } catch (e) {
    toast(e.message, 'error');
    return;
  }
  follow(Array.isArray(started.plan) ? started.plan.filter((p) => p.op) : []);
}

// ---- following the installations ----

function showRun(run) {
  const ok = [...run.ended.values()].filter((e) => e.ok).length;
  const failed = run.ended.size - ok;
  const over = run.ended.size === run.items.length;
  let text = over ? `Импорт списка закончен: установлено ${ok} из ${run.items.length}`
    : `Импорт списка: установлено ${ok} из ${run.items.length}`;
  if (failed) text += `, не удалось ${failed}`;
  const close = over ? h('button', { class: 'btn', type: 'button', onclick: () => $('mine-import').replaceChildren() }, 'Скрыть') : null;
  const el = notice(over && failed ? 'warn' : 'info', text, close);
  if (!over) {
    el.classList.add('with-bar');
    el.append(h('div', { class: 'op-bar' }, h('i', { style: `width:${((run.ended.size / run.items.length) * 100).toFixed(1)}%` })));
  }
  $('mine-import').replaceChildren(el);
}

// Polls the installations' progress until each has ended; every one that ends brings the list
// up to date, so the new rows appear as they come.
function follow(items) {
  if (!items.length) {
    toast('Устанавливать нечего: всё уже на месте');
    return;
  }
  const run = { items, ended: new Map() };
  page.busy.set(BUSY_KEY, 'Импорт');
  showView('mine');
  showRun(run);
  renderMine();
  const poll = async () => {
    // The program answers for at most 20 ids; the installations run in list order, so the first
    // 20 still open include every running one.
    const open = run.items.filter((p) => !run.ended.has(p.op)).slice(0, 20);
    let steps = {};
    try {
      steps = (await api(`/api/progress?ops=${encodeURIComponent(open.map((p) => p.op).join(','))}`)).steps || {};
    } catch {
      // the next poll asks again
    }
    let fresh = false;
    for (const p of open) {
      const step = Object.hasOwn(steps, p.op) ? steps[p.op] : null;
      if (!step || (step.stage !== 'done' && step.stage !== 'failed')) continue;
      run.ended.set(p.op, { ok: step.stage === 'done' });
      if (step.stage === 'failed') toast(`${p.name}: ${step.error || 'не удалось установить'}`, 'error');
      fresh = true;
    }
    if (fresh) showRun(run);
    if (run.ended.size < run.items.length) {
      if (fresh) loadMine(false, true);
      setTimeout(poll, 300);
      return;
    }
    page.busy.delete(BUSY_KEY);
    const ok = [...run.ended.values()].filter((e) => e.ok).length;
    toast(`Импорт закончен: установлено ${ok} из ${run.items.length}`);
    loadMine(false, false);
  };
  setTimeout(poll, 200);
}

// ---- wiring ----

function droppedList(e) {
  const files = e.dataTransfer ? [...e.dataTransfer.files] : [];
  return files.find((f) => /\.json$/i.test(f.name)) || null;
}

const carriesFiles = (e) => !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');

export function initTransfer() {
  $('btn-export').addEventListener('click', exportList);
  const input = $('import-file');
  $('btn-import').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const [file] = input.files;
    input.value = '';
    importFile(file);
  });
  // A list dropped anywhere on the window is imported; no dropped file ever replaces the page.
  document.addEventListener('dragover', (e) => {
    if (carriesFiles(e)) e.preventDefault();
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    const file = droppedList(e);
    if (file) importFile(file);
  });
}
