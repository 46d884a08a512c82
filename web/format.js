// Texts and numbers as the page shows them. Nothing here touches the document, so the rules can
// be checked on their own.

// The Russian plural form of n.
export function plural(n, one, few, many) {
  const a = Math.abs(Math.trunc(n));
  const m10 = a % 10;
  const m100 = a % 100;
  if (m10 === 1 && m100 !== 11) return one;
  if (m10 >= 2 && m10 <= 4 && (m100 < 12 || m100 > 14)) return few;
  return many;
}

const compact = new Intl.NumberFormat('ru-RU', { notation: 'compact', maximumFractionDigits: 1 });

// 1234 -> "1,2 тыс."
export function compactNumber(n) {
  return compact.format(Number(n) || 0);
}

const two = (n) => String(n).padStart(2, '0');

// "05.03.2025"; empty for nothing, for what is no date, and for years before 2000 (the zero time
// of the program's records among them).
export function fmtDate(value) {
  if (value === null || value === undefined || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime()) || d.getFullYear() < 2000) return '';
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

// "05.03.2025 21:05"; empty where fmtDate is.
export function fmtDateTime(value) {
  const day = fmtDate(value);
  if (!day) return '';
  const d = new Date(value);
  return `${day} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

const SITE_NAMES = { curseforge: 'CurseForge', wago: 'Wago', wowi: 'WoWInterface', tukui: 'Tukui', github: 'GitHub' };

export function sourceName(id) {
  return Object.hasOwn(SITE_NAMES, id) ? SITE_NAMES[id] : id;
}

// "3,4 МБ" from a megabyte on, else whole kilobytes, at least 1.
export function sizeText(bytes) {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1).replace('.', ',')} МБ`;
  return `${Math.max(1, Math.round(bytes / 1024))} КБ`;
}

// Each stage of an installation owns a stretch of the progress bar.
const STAGES = {
  find: [0.03, 0.08],
  wait: [0.08, 0.1],
  download: [0.1, 0.8],
  check: [0.82, 0.86],
  unpack: [0.86, 0.93],
  replace: [0.93, 0.98],
  copy: [0.1, 0.9], // a restore: the backed-up folders are copied beside the AddOns folder
};

// Where the bar stands (0..1) and what the label says for one reported step.
export function stepView(step) {
  const stage = step && Object.hasOwn(STAGES, step.stage) ? step.stage : 'find';
  const [start, end] = STAGES[stage];
  const from = step && step.source ? ` с ${sourceName(step.source)}` : '';
  switch (stage) {
    case 'wait':
      return { frac: start, label: 'Жду очереди' };
    case 'download': {
      const done = Number(step.done) || 0;
      const total = Number(step.total) || 0;
      if (total > 0) {
        const share = Math.min(1, done / total);
        return { frac: start + (end - start) * share, label: `Скачиваю ${Math.floor(100 * share)}%` };
      }
      if (done > 0) return { frac: start, label: `Скачиваю, ${sizeText(done)}` };
      return { frac: start, label: `Скачиваю${from}` };
    }
    case 'check':
      return { frac: start, label: 'Проверяю архив' };
    case 'unpack':
      return { frac: start, label: 'Распаковываю' };
    case 'replace':
      return { frac: start, label: 'Заменяю папки' };
    case 'copy':
      return { frac: start, label: 'Копирую из бэкапа' };
    default:
      return { frac: start, label: `Ищу файл${from}` };
  }
}

const STATUSES = {
  update: ['Есть обновление', 'accent'],
  ok: ['Актуален', 'ok'],
  unknown: ['Версия неизвестна', 'warn'],
  unlinked: ['Источник не найден', 'muted'],
  needkey: ['Нужен ключ', 'warn'],
  nofile: ['Нет версии для игры', 'muted'],
  blocked: ['Скачивание запрещено', 'warn'],
  waiting: ['Ждёт одобрения', 'warn'],
  error: ['Ошибка проверки', 'err'],
  ignored: ['Пропускается', 'muted'],
  protected: ['Папка разработки', 'muted'],
};

// The label and tone of an addon's status; an unknown word is shown as it is.
export function statusView(status) {
  if (Object.hasOwn(STATUSES, status)) {
    const [label, tone] = STATUSES[status];
    return { label, tone };
  }
  return { label: String(status ?? ''), tone: 'muted' };
}

// The filter of the installed list: by name or by any folder name, case ignored.
export function matchesFilter(item, filter) {
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  if (String(item.name ?? '').toLowerCase().includes(f)) return true;
  return (item.folders || []).some((d) => String(d).toLowerCase().includes(f));
}

// What a problem of one site says above the list.
export function problemText(p) {
  const head = `${p.name}: ${p.message}.`;
  return p.partial ? head : `${head} Аддоны, которые есть и на других сайтах, проверены по ним.`;
}

// The announcement of updates that a background check found.
export function updatesText(items) {
  if (!items.length) return '';
  const names = items.map((i) => (i.latest && i.latest.version ? `${i.name} ${i.latest.version}` : i.name));
  return (items.length === 1 ? 'Вышло обновление: ' : 'Вышли обновления: ') + names.join(', ');
}

// The key under which a background check remembers an update it has already announced.
export function updateMark(item) {
  return `${item.key}@${item.latest && item.latest.version ? item.latest.version : ''}`;
}

// A new operation id: 8 random base-36 characters, then the time in base 36.
export function newOpId(now = Date.now()) {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  let id = '';
  for (const b of bytes) id += (b % 36).toString(36);
  return id + now.toString(36);
}

// An entry of the client selector: the flavor's name and the first three parts of the version.
export function clientLabel(install) {
  const v = String(install.version ?? '');
  return v ? `${install.name} ${v.split('.').slice(0, 3).join('.')}` : String(install.name ?? '');
}

// ---- settings ----

const KEY_LEVELS = {
  ok: ['Работает', 'ok'],
  partial: ['Работает частично', 'warn'],
  bad: ['Не работает', 'err'],
  unknown: ['Не проверен', 'warn'],
};

// The status line of a key check ({level, message}): the level's label, a period and the
// site's message, in the level's tone. "none" (and any level this page does not know) has no
// label and the muted tone.
export function keyStatusView(status) {
  const level = status && Object.hasOwn(KEY_LEVELS, status.level) ? status.level : '';
  const message = status && status.message ? String(status.message) : '';
  if (!level) return { text: message, tone: 'muted' };
  const [label, tone] = KEY_LEVELS[level];
  return { text: message ? `${label}. ${message}` : label, tone };
}

// The chip of a site in the settings' list (a SourceInfo of the state), given the last check of
// its key, if any: the first rule that fits wins, and a refused or limited key shows over "готов".
export function sourceChipView(src, check) {
  let view;
  if (!src.enabled) view = { text: 'отключён', tone: 'muted' };
  else if (src.id === 'wago' && !src.hasKey) view = { text: 'без ключа подписчика не используется', tone: 'muted' };
  else if (!src.ready) view = { text: src.reason || 'недоступен', tone: 'warn' };
  else if (src.id === 'github' && !src.hasKey) view = { text: 'готов, без токена лимит ниже', tone: 'ok' };
  else view = { text: 'готов', tone: 'ok' };
  if (src.enabled && src.ready && src.hasKey && check && typeof check === 'object') {
    if (check.level === 'bad') view = { text: 'ключ не принят', tone: 'err' };
    else if (check.level === 'partial') view = { text: 'работает частично', tone: 'warn' };
  }
  return view;
}

// The root-folder hint: the clients found, or what to do when there are none.
export function rootHint(installs) {
  if (!installs || !installs.length) {
    return 'Клиент игры не найден. Укажите папку, в которой лежат _forever_, _retail_ и другие.';
  }
  return `Найдено: ${installs.map((i) => (i.version ? `${i.name} ${i.version}` : String(i.name ?? ''))).join(', ')}`;
}

// Whether two version texts name the same version ("v1.2" and "1.2 " do), as the program
// compares them: blanks, case, a leading "v" before a digit and a trailing ".zip" do not count.
export function sameVersion(a, b) {
  const norm = (v) => {
    let t = String(v ?? '').trim().toLowerCase();
    if (t.length >= 4 && t.endsWith('.zip')) t = t.slice(0, -4);
    if (t.length >= 2 && t[0] === 'v' && t[1] >= '0' && t[1] <= '9') t = t.slice(1);
    return t;
  };
  return norm(a) !== '' && norm(a) === norm(b);
}

// ---- the addon list ----

const IMPORT_ACTIONS = {
  install: ['Установится', 'accent'],
  present: ['Уже есть', 'ok'],
  unavailable: ['Недоступен', 'muted'],
};

// The label and tone of what an import does with one addon.
export function importActionView(action) {
  if (Object.hasOwn(IMPORT_ACTIONS, action)) {
    const [label, tone] = IMPORT_ACTIONS[action];
    return { label, tone };
  }
  return { label: String(action ?? ''), tone: 'muted' };
}

// The line above an import's plan: how many addons of the list are installed, there or out of reach.
export function importSummary(plan) {
  const count = (a) => plan.filter((p) => p.action === a).length;
  const n = plan.length;
  return `В списке ${n} ${plural(n, 'аддон', 'аддона', 'аддонов')}: установится ${count('install')}, `
    + `уже есть ${count('present')}, недоступно ${count('unavailable')}.`;
}

// The name of a saved list: the client and the day, "quorvane-retail-2026-12-05.json".
export function exportFileName(client, date) {
  const slug = String(client ?? '').toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '') || 'addons';
  return `quorvane-${slug}-${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}.json`;
}
