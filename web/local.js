// Installing from outside the catalogue: a program link handed over by the desktop, and a zip
// archive from this computer (chosen, dropped on the window or typed as a path). Both end in a
// dialog that shows what would be installed; nothing is installed before the user saw it.
import { api } from './api.js';
import { $, h, toast, setLabel, confirmDialog } from './dom.js';
import { plural, sizeText, sourceName } from './format.js';
import { showView, openURL } from './page.js';
import { loadMine, withForce } from './mine.js';

// ---- the link dialog ----

const COMPAT = {
  yes: ['ok', 'Сайт указывает, что есть версия для этой игры'],
  unknown: ['warn', 'Сайт не указывает, есть ли версия для этой игры: это проверится при установке'],
  unlikely: ['muted', 'Скорее всего, версии для этой игры нет'],
  no: ['muted', 'Сайт указывает, что версии для этой игры нет'],
};

const dialogOpen = () => $('dialog').open;

function ending(text) {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

// A link handed over by the program: resolved, then offered with one click.
export async function openLink(link) {
  // One question at a time.
  while (dialogOpen()) await new Promise((r) => setTimeout(r, 300));
  let res;
  try {
    res = await api(`/api/resolve?link=${encodeURIComponent(link)}`);
  } catch (e) {
    await confirmDialog('Ссылка не открылась', `${e.message}.`, 'ОК', true, { noCancel: true });
    return;
  }
  if (res.error || !res.item) {
    const key = !!res.key;
    const go = await confirmDialog('Аддон по ссылке не открылся', ending(res.error || 'нет ответа'),
      key ? 'Открыть настройки' : 'ОК', true, { noCancel: true });
    if (go && key) showView('settings');
    return;
  }
  await installFromLink(res.item, (res.link && res.link.source) || '');
}

function thumbOf(item) {
  const letter = (item.name || '').trim().charAt(0).toUpperCase() || '?';
  const fallback = () => h('span', { class: 'thumb letter', 'aria-hidden': 'true' }, letter);
  if (!item.thumb) return fallback();
  const img = h('img', { class: 'thumb', src: item.thumb, alt: '', loading: 'lazy', referrerpolicy: 'no-referrer' });
  img.addEventListener('error', () => img.replaceWith(fallback()));
  return img;
}

export async function installFromLink(item, wanted) {
  const sources = Array.isArray(item.sources) ? item.sources : [];
  const allowed = sources.filter((s) => !s.noDownload);
  const name = item.name || '';
  if (!allowed.length) {
    const first = sources[0] || {};
    const go = await confirmDialog(`«${name}» нельзя скачать программой`,
      `Автор запретил программам скачивать аддон с ${sourceName(first.source || '')}, а на других сайтах его нет.`,
      first.url ? 'Открыть страницу' : 'ОК', true, { noCancel: true });
    if (go && first.url) openURL(first.url);
    return;
  }
  let chosen = allowed.find((s) => s.source === wanted) || allowed[0];
  const installed = !!item.installed;
  const body = h('div', { class: 'link-offer' });
  const draw = () => {
    const head = h('div', { class: 'offer-head' }, thumbOf(item), h('div', null,
      h('strong', null, name),
      h('div', { class: 'muted' }, [item.author, chosen.version ? `версия ${chosen.version}` : '']
        .filter(Boolean).join(' · '))));
    const parts = [head];
    if (item.summary) parts.push(h('p', { class: 'summary' }, item.summary));
    const chips = h('div', { class: 'btn-row sites' });
    for (const s of allowed) {
      if (allowed.length > 1) {
        const b = h('button', {
          class: `chip src${s === chosen ? ' pressed' : ''}`, type: 'button', title: `Ставить с ${sourceName(s.source)}`,
          'aria-pressed': s === chosen ? 'true' : 'false',
        }, sourceName(s.source));
        b.addEventListener('click', () => {
          chosen = s;
          draw();
        });
        chips.append(b);
      } else {
        chips.append(h('span', { class: 'chip src' }, sourceName(s.source)));
      }
    }
    parts.push(chips);
    const [tone, tip] = COMPAT[chosen.compat] || COMPAT.unknown;
    parts.push(h('p', { class: `tone-${tone} compat` }, `${[tip, chosen.compatNote].filter(Boolean).join('. ')}.`));
    if (installed) parts.push(h('p', { class: 'muted' }, 'Аддон уже установлен, он будет переустановлен; старая папка уйдёт в бэкап.'));
    body.replaceChildren(...parts);
  };
  draw();
  const verb = installed ? 'Переустановить' : 'Установить';
  if (!await confirmDialog(`${verb} «${name}»?`, body, verb, true)) return;
  toast(`Устанавливаю ${name}…`);
  try {
    const res = await withForce((force) => api('/api/install', { source: chosen.source, id: chosen.id, force }), name);
    if (!res) return;
    toast(`${res.name || name} ${res.version || ''}`.trim() + ' установлен');
    loadMine(false, true);
  } catch (e) {
    toast(`${name}: ${e.message}`, 'error');
  }
}

// ---- the archive dialog ----

const local = { busy: false };

function files(n) {
  return `${n} ${plural(n, 'файл', 'файла', 'файлов')}`;
}

export function scanLine(scan) {
  const s = scan || {};
  const engine = s.engine || '';
  let line;
  switch (s.status) {
    case 'clean':
      line = ['ok', '✓', `${engine}: угроз не найдено`];
      break;
    case 'threat': {
      const names = Array.isArray(s.threats) && s.threats.length ? s.threats.join(', ') : s.message || '';
      line = ['err', '✕', `${engine || 'Антивирус'} нашёл угрозу${names ? `: ${names}` : ''}`];
      break;
    }
    case 'unavailable':
      line = ['warn', '!', `Антивирусом не проверено: ${s.message || 'антивирус не найден'}`];
      break;
    default:
      line = ['warn', '!', `${engine || 'Антивирус'} не проверил архив: ${s.message || 'нет ответа'}`];
  }
  return line;
}

function markLine(tone, mark, text) {
  return h('p', { class: `report-line tone-${tone}` }, h('span', { class: 'mark', 'aria-hidden': 'true' }, mark), ' ', text);
}

export function localReport(check) {
  const c = check.contents || {};
  const addons = Array.isArray(check.addons) ? check.addons : [];
  const digest = check.sha256 || '';
  const out = [
    h('p', { class: 'report-file' }, h('strong', null, check.file), ' ',
      h('span', { class: 'muted', title: `SHA-256 ${digest}` }, `${sizeText(check.size || 0)} · SHA-256 ${digest.slice(0, 12)}…`)),
    markLine(...scanLine(check.scan)),
  ];
  if (check.blocked) out.push(markLine('err', '✕', `Установка невозможна: ${check.blocked}.`));
  out.push(h('h3', null, `Что встанет в Interface\\AddOns (${check.client})`));
  const rows = h('div', { class: 'report-addons' });
  for (const a of addons) {
    const interfaces = Array.isArray(a.interfaces) ? a.interfaces : [];
    const chip = a.compatible
      ? h('span', { class: 'chip tone-ok' }, 'есть для игры')
      : h('span', {
        class: 'chip tone-warn', title: interfaces.length ? `Interface ${interfaces.join(', ')}` : 'TOC без версии игры',
      }, 'нет версии для игры');
    let fate;
    if (a.protected) fate = h('div', { class: 'tone-err' }, 'папка разработчика — менеджер её не трогает');
    else if (a.exists) fate = h('div', { class: 'muted' }, `заменит ${a.installed ? `версию ${a.installed}` : 'установленную папку'}, старая уйдёт в бэкап`);
    else fate = h('div', { class: 'muted' }, 'новая папка');
    rows.append(h('div', { class: 'report-addon' },
      h('div', null, h('strong', null, a.name), a.title && a.title !== a.name ? h('span', { class: 'muted' }, ` ${a.title}`) : '',
        a.version ? ` ${a.version}` : '', ' ', chip),
      fate));
  }
  out.push(rows);
  let contents = `${files(c.files || 0)}, ${sizeText(c.size || 0)}`;
  if (c.skipped > 0) {
    const names = Array.isArray(c.skippedNames) ? c.skippedNames : [];
    contents += `. Вне папок аддонов и не ставится: ${files(c.skipped)} (${names.join(', ')}${c.skipped > names.length ? ', …' : ''})`;
  }
  out.push(h('p', null, `${contents}.`));
  const risky = Array.isArray(c.risky) ? c.risky : [];
  if (risky.length) {
    out.push(markLine('warn', '!', `В архиве программы или скрипты Windows, которые игра никогда не загружает: ${risky.slice(0, 6).join(', ')}`
      + `${risky.length > 6 ? ` и ещё ${risky.length - 6}` : ''}. Аддону они не нужны; не запускайте их, если не знаете, зачем они там.`));
  }
  if (!check.compatible) {
    out.push(markLine('warn', '!', `Ни в одной папке нет версии для ${check.client}: аддон может не загрузиться или работать с ошибками.`));
  }
  if (check.unpackaged) {
    out.push(markLine('warn', '!', `Это исходный код без сборки (в файлах осталось ${check.unpackaged}): аддон может показывать ключи вместо текстов или не загрузиться.`));
  }
  return h('div', { class: 'local-report' }, ...out);
}

function discard(id) {
  api('/api/local/discard', { id }).catch(() => {});
}

export async function offerLocal(check) {
  const addons = Array.isArray(check.addons) ? check.addons : [];
  const first = addons[0] || {};
  const name = first.title || first.name || check.file;
  if (check.blocked) {
    await confirmDialog(`«${check.file}» не установить`, localReport(check), '', false, { noOk: true, wide: true });
    discard(check.id);
    return;
  }
  const c = check.contents || {};
  const replaces = addons.some((a) => a.exists);
  const doubts = (check.scan || {}).status !== 'clean' || !check.compatible || !!check.unpackaged
    || (Array.isArray(c.risky) && c.risky.length > 0);
  const verb = replaces ? 'Заменить' : 'Установить';
  const ok = await confirmDialog(`${verb} «${name}» из файла?`, localReport(check), doubts ? `${verb} всё равно` : verb,
    !doubts, { wide: true });
  if (!ok) {
    discard(check.id);
    return;
  }
  toast(`Устанавливаю ${name}…`);
  try {
    const res = await api('/api/local/install', { id: check.id, force: true });
    toast(`${res.name || name}${res.version ? ` ${res.version}` : ''} установлен из файла`
      + `${res.backup ? '; прежняя версия в папке бэкапов' : ''}`);
    loadMine(false, true);
  } catch (e) {
    toast(`${name}: ${e.message}`, 'error');
  }
}

function markBusy(busy) {
  local.busy = busy;
  const b = $('browse-file');
  if (!b) return;
  b.disabled = busy;
  b.classList.toggle('sheen', busy);
  setLabel(b, busy ? 'Проверяю архив…' : 'Из zip-файла…');
}

async function checkLocal(send, label) {
  if (local.busy) {
    toast('Подождите: предыдущий архив ещё проверяется', 'error');
    return;
  }
  markBusy(true);
  let check = null;
  try {
    check = await send();
  } catch (e) {
    toast(`${label}: ${e.message}`, 'error');
  } finally {
    markBusy(false);
  }
  if (check) await offerLocal(check);
}

export async function checkLocalFile(file) {
  if (!/\.zip$/i.test(file.name)) {
    toast(`${file.name}: нужен zip-архив с аддоном`, 'error');
    return;
  }
  await checkLocal(() => api(`/api/local/check?name=${encodeURIComponent(file.name)}`, file), file.name);
}

export async function checkLocalPath(path) {
  const trimmed = path.trim();
  await checkLocal(() => api('/api/local/check', { path: trimmed }), trimmed.replace(/^['"]|['"]$/g, ''));
}

async function checkFiles(list) {
  for (const f of list) await checkLocalFile(f);
}

// ---- choosing and dropping ----

function initDrop() {
  const overlay = h('div', { id: 'drop-overlay', class: 'drop-overlay', hidden: '' },
    h('div', null, 'Отпустите zip-архив, чтобы установить аддон'));
  document.body.append(overlay);
  let depth = 0;
  const carriesFiles = (e) => e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
  document.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth++;
    overlay.hidden = false;
  });
  document.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) overlay.hidden = true;
  });
  document.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth = 0;
    overlay.hidden = true;
    const dropped = Array.from(e.dataTransfer.files || []);
    const zips = dropped.filter((f) => /\.zip$/i.test(f.name));
    // An addon list (.json) dropped on the window is the list import's.
    if (!zips.length && dropped.some((f) => /\.json$/i.test(f.name))) return;
    if (!zips.length) {
      toast('Перетащите zip-архив с аддоном', 'error');
      return;
    }
    checkFiles(zips);
  });
}

export function initLocal() {
  const button = $('browse-file');
  const input = $('browse-file-input');
  button.addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    const chosen = Array.from(input.files || []);
    input.value = '';
    await checkFiles(chosen);
  });
  initDrop();
}

