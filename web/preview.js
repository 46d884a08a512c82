// The floating preview of an addon card (its screenshots and full description, asked of the site
// when first wanted) and the full-window screenshot viewer. Descriptions come from the sites, so
// they are drawn as text, with web addresses as links and nothing else made of them.
import { api } from './api.js';
import { h, icon, withIcon } from './dom.js';
import { plural, compactNumber, fmtDate, sourceName } from './format.js';
import { linkRuns, safeImage, likesShown } from './catalog_rules.js';
import { openURL } from './page.js';

// Sites that can tell more than their search results.
const DESCRIBED = ['curseforge', 'wowi', 'tukui'];

// What the page draws of one description at most: the program sends a few thousand characters,
// and a site that sends megabytes must not make the page crawl.
const MOST_TEXT = 20000;

// "source:id" -> promise of the details. A failure is forgotten, so the next preview asks again.
const details = new Map();

function detailsOf(source, id) {
  const key = `${source}:${id}`;
  if (!details.has(key)) {
    const q = `/api/details?source=${encodeURIComponent(source)}&id=${encodeURIComponent(id)}`;
    const asked = api(q).catch((e) => {
      details.delete(key);
      throw e;
    });
    details.set(key, asked);
  }
  return details.get(key);
}

// ---- pictures ----

// A picture from a site, without telling the site where it is shown. An address the page may not
// load is not asked for at all.
export function sitePicture(url, attrs = {}) {
  const img = h('img', { ...attrs, alt: attrs.alt ?? '', referrerpolicy: 'no-referrer', decoding: 'async' });
  const src = safeImage(url);
  if (src) img.src = src;
  return img;
}

// A card's picture (loaded lazily), or, without one or when it fails, a square with the first
// letter of the name.
export function thumbFor(item) {
  const letter = () => h('span', { class: 'letter', 'aria-hidden': 'true' },
    (String(item.name ?? '').trim()[0] || '?').toUpperCase());
  const box = h('span', { class: 'thumb' });
  if (!safeImage(item.thumb)) {
    box.append(letter());
    return box;
  }
  const img = sitePicture(item.thumb, { loading: 'lazy', width: 48, height: 48 });
  img.addEventListener('error', () => img.replaceWith(letter()), { once: true });
  box.append(img);
  return box;
}

// ---- the description ----

function describe(box, text) {
  let s = String(text ?? '');
  if (s.length > MOST_TEXT) s = `${s.slice(0, MOST_TEXT).trimEnd()}…`;
  box.replaceChildren(...linkRuns(s).map((r) => (r.url
    ? h('a', { href: r.url, rel: 'noreferrer noopener', title: r.url }, r.text)
    : r.text)));
}

// ---- the preview ----

const pv = {
  el: null, // the open preview
  card: null, // the card it belongs to
  pinned: false,
  showTimer: 0,
  hideTimer: 0,
  seq: 0, // moves on with every preview shown or closed: answers for an older one are dropped
  at: null, // where the card stood when the preview was placed beside it
};

export function hidePreview() {
  clearTimeout(pv.showTimer);
  clearTimeout(pv.hideTimer);
  pv.seq++;
  if (pv.el) pv.el.remove();
  pv.el = null;
  pv.card = null;
  pv.at = null;
  pv.pinned = false;
}

function scheduleHide() {
  clearTimeout(pv.hideTimer);
  if (pv.el && !pv.pinned) pv.hideTimer = setTimeout(hidePreview, 250);
}

// Gives a card its preview: after resting on it, at once and pinned from a click on its picture.
// pick() tells the card's chosen source at that moment.
export function withPreview(card, thumbnail, item, pick) {
  card.addEventListener('mouseenter', () => {
    clearTimeout(pv.hideTimer);
    if (pv.el && (pv.card === card || pv.pinned)) return;
    clearTimeout(pv.showTimer);
    pv.showTimer = setTimeout(() => showPreview(card, item, pick(), false), pv.el ? 150 : 500);
  });
  card.addEventListener('mouseleave', () => {
    clearTimeout(pv.showTimer);
    scheduleHide();
  });
  thumbnail.title = 'Скриншоты и описание';
  thumbnail.classList.add('opens-preview');
  thumbnail.setAttribute('role', 'button');
  thumbnail.setAttribute('aria-label', 'Скриншоты и описание');
  thumbnail.tabIndex = 0;
  const open = (e) => {
    e.stopPropagation();
    showPreview(card, item, pick(), true);
    pv.el.querySelector('button')?.focus();
  };
  thumbnail.addEventListener('click', open);
  thumbnail.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    open(e);
  });
}

function stats(item) {
  return [
    Number(item.downloads) > 0 ? `⬇ ${compactNumber(item.downloads)}` : '',
    likesShown(item.likes) ? `♥ ${compactNumber(item.likes)}` : '',
    fmtDate(item.updated) ? `обновлён ${fmtDate(item.updated)}` : '',
  ].filter(Boolean).join(' · ');
}

export function showPreview(card, item, chosen, pinned) {
  hidePreview();
  const sources = item.sources || [];
  const told = (s) => s && DESCRIBED.includes(s.source);
  const described = told(chosen) ? chosen : sources.find(told) || chosen;
  const site = described ? described.source : '';
  const asks = told(described) && described.id;

  const gallery = h('div', { class: 'gallery', hidden: true });
  const text = h('div', { class: 'pv-text' });
  describe(text, item.summary);
  const note = asks ? h('p', { class: 'pv-note muted' }, h('span', { class: 'spinner', 'aria-hidden': 'true' }),
    ' Загружаю скриншоты и описание…') : null;
  const line = [item.author, site ? sourceName(site) : ''].filter(Boolean).join(' · ');
  const el = h('div', { class: `preview${pinned ? ' pinned' : ''}`, role: 'dialog', 'aria-label': String(item.name ?? '') },
    h('div', { class: 'pv-head' },
      thumbFor(item),
      h('div', { class: 'pv-title' },
        h('div', { class: 'pv-name' }, item.name),
        line ? h('div', { class: 'pv-by muted' }, line) : null),
      pinned ? h('button', {
        class: 'btn icon ghost', type: 'button', title: 'Закрыть', 'aria-label': 'Закрыть', onclick: hidePreview,
      }, icon('close')) : null),
    gallery,
    text,
    note,
    h('div', { class: 'pv-foot' },
      h('span', { class: 'muted' }, stats(item)),
      described && described.url ? h('button', {
        class: 'btn', type: 'button', onclick: () => openURL(described.url),
      }, withIcon('external', `Страница на ${sourceName(site)}`)) : null));
  el.addEventListener('mouseenter', () => clearTimeout(pv.hideTimer));
  el.addEventListener('mouseleave', scheduleHide);
  document.body.append(el);
  pv.el = el;
  pv.card = card;
  pv.pinned = pinned;
  const seq = pv.seq;
  placePreview(el, card);
  if (!asks) return;
  detailsOf(site, described.id).then((d) => {
    if (seq !== pv.seq) return;
    const desc = String((d && d.description) || '').trim();
    if (desc) describe(text, desc);
    else if (!String(item.summary ?? '').trim()) describe(text, 'Описания на сайте нет.');
    note.remove();
    fillGallery(gallery, Array.isArray(d && d.screenshots) ? d.screenshots : []);
    placePreview(el, card);
  }, (e) => {
    if (seq !== pv.seq) return;
    note.textContent = `Подробности не загрузились: ${e.message}`;
    placePreview(el, card);
  });
}

// Beside the card when there is room (right, else left), else above or below it; always inside
// the window.
export function placePreview(el, card) {
  if (!card.isConnected) {
    if (el === pv.el) hidePreview();
    return;
  }
  const gap = 10;
  const margin = 8;
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const r = card.getBoundingClientRect();
  if (el === pv.el) pv.at = { top: r.top, left: r.left };
  const w = el.offsetWidth;
  const ht = el.offsetHeight;
  let left;
  let top;
  if (r.right + gap + w <= vw - margin) left = r.right + gap;
  else if (r.left - gap - w >= margin) left = r.left - gap - w;
  if (left !== undefined) {
    top = Math.min(r.top, vh - margin - ht);
  } else {
    left = Math.min(r.left + 56, vw - margin - w);
    top = r.bottom + gap + ht <= vh - margin ? r.bottom + gap : r.top - gap - ht;
  }
  el.style.left = `${Math.max(margin, left)}px`;
  el.style.top = `${Math.max(margin, top)}px`;
}

// ---- the gallery ----

const SHOT_WORDS = ['скриншот', 'скриншота', 'скриншотов'];

// A picture too small for a screenshot, or shaped like a banner.
const banner = (img) => img.naturalWidth > 2.8 * img.naturalHeight;
const tooSmall = (img) => img.naturalWidth < 160 || img.naturalHeight < 90;

export function fillGallery(box, screenshots) {
  const list = screenshots.filter((s) => s && (safeImage(s.url) || safeImage(s.thumb)));
  let cur = 0;
  const big = sitePicture('', { class: 'pv-shot', title: 'Открыть в полный размер' });
  const counter = h('span', { class: 'pv-count muted' });
  const strip = h('div', { class: 'pv-strip' });
  const step = (by) => {
    if (list.length < 2) return;
    cur = (cur + by + list.length) % list.length;
    draw();
  };
  const prev = h('button', { class: 'pv-arrow prev', type: 'button', 'aria-label': 'Назад', onclick: () => step(-1) }, '‹');
  const next = h('button', { class: 'pv-arrow next', type: 'button', 'aria-label': 'Дальше', onclick: () => step(1) }, '›');
  const thumbs = new Map(); // shot -> its thumbnail

  const drop = (shot) => {
    const at = list.indexOf(shot);
    if (at < 0) return;
    list.splice(at, 1);
    thumbs.get(shot)?.remove();
    if (at < cur) cur--;
    if (cur >= list.length) cur = 0;
    if (!list.length) {
      box.hidden = true;
      if (pv.el && pv.el.contains(box)) placePreview(pv.el, pv.card);
      return;
    }
    draw();
  };

  function draw() {
    const shot = list[cur];
    const several = list.length > 1;
    prev.hidden = !several;
    next.hidden = !several;
    counter.hidden = !several;
    strip.hidden = !several;
    counter.textContent = `${list.length} ${plural(list.length, ...SHOT_WORDS)}`;
    for (const [s, t] of thumbs) t.classList.toggle('on', s === shot);
    const src = safeImage(shot.url) || safeImage(shot.thumb);
    if (big.dataset.shown !== src) {
      big.dataset.shown = src;
      big.classList.remove('ready');
      big.src = src;
    }
  }

  big.addEventListener('load', () => {
    const shot = list[cur];
    if (!shot || big.dataset.shown !== big.getAttribute('src')) return;
    if (tooSmall(big) || banner(big)) drop(shot);
    else big.classList.add('ready');
  });
  big.addEventListener('error', () => {
    const shot = list[cur];
    if (shot && big.getAttribute('src') && big.dataset.shown === big.getAttribute('src')) drop(shot);
  });
  big.addEventListener('click', () => lightbox(list, cur));

  for (const shot of list) {
    const t = sitePicture(safeImage(shot.thumb) || shot.url, { class: 'pv-thumb', loading: 'lazy', alt: shot.title || '' });
    t.addEventListener('load', () => {
      if (banner(t)) drop(shot);
    });
    t.addEventListener('error', () => drop(shot));
    const show = () => {
      const at = list.indexOf(shot);
      if (at >= 0 && at !== cur) {
        cur = at;
        draw();
      }
    };
    t.addEventListener('mouseenter', show);
    t.addEventListener('click', show);
    thumbs.set(shot, t);
    strip.append(t);
  }
  box.replaceChildren(h('div', { class: 'pv-stage' }, big, prev, next), counter, strip);
  if (!list.length) {
    box.hidden = true;
    return;
  }
  box.hidden = false;
  draw();
}

// ---- the viewer ----

let viewer = null;

function closeViewer() {
  if (!viewer) return;
  viewer.el.remove();
  document.removeEventListener('keydown', viewer.keys, true);
  viewer = null;
}

export function lightbox(screenshots, start) {
  closeViewer();
  hidePreview();
  const list = screenshots.slice();
  if (!list.length) return;
  let cur = Math.min(Math.max(0, start), list.length - 1);
  const img = sitePicture('', { class: 'lb-img' });
  const counter = h('div', { class: 'lb-count' });
  const step = (by) => {
    cur = (cur + by + list.length) % list.length;
    draw();
  };
  const several = list.length > 1;
  const el = h('div', { class: 'lightbox', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Скриншоты' },
    h('figure', { class: 'lb-stage' }, img),
    counter,
    h('button', { class: 'lb-btn lb-close', type: 'button', title: 'Закрыть (Esc)', 'aria-label': 'Закрыть', onclick: closeViewer }, '✕'),
    several ? h('button', { class: 'lb-btn lb-prev', type: 'button', title: 'Назад (←)', 'aria-label': 'Назад', onclick: () => step(-1) }, '‹') : null,
    several ? h('button', { class: 'lb-btn lb-next', type: 'button', title: 'Дальше (→)', 'aria-label': 'Дальше', onclick: () => step(1) }, '›') : null);
  function draw() {
    const shot = list[cur];
    img.src = safeImage(shot.url) || safeImage(shot.thumb);
    img.alt = shot.title || '';
    counter.textContent = `${cur + 1} / ${list.length}${shot.title ? ` · ${shot.title}` : ''}`;
  }
  // A click on the dark area around the picture closes the viewer.
  el.addEventListener('click', (e) => {
    if (e.target === el || e.target.classList.contains('lb-stage')) closeViewer();
  });
  const keys = (e) => {
    const act = { Escape: closeViewer, ArrowLeft: () => several && step(-1), ArrowRight: () => several && step(1) }[e.key];
    if (!act) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    act();
  };
  document.addEventListener('keydown', keys, true);
  document.body.append(el);
  viewer = { el, keys };
  draw();
  el.querySelector('.lb-close').focus();
}

// ---- closing ----

export function initPreview() {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && pv.el) hidePreview();
  });
  window.addEventListener('resize', () => {
    if (pv.el) hidePreview();
  });
  // A scroll closes the preview once its card has moved: a scroll event can come a frame after
  // the preview opened, for a scroll made before (the click that opened it may have scrolled the
  // card into view).
  window.addEventListener('scroll', (e) => {
    if (!pv.el || (e.target instanceof Node && pv.el.contains(e.target))) return;
    const r = pv.card && pv.card.isConnected ? pv.card.getBoundingClientRect() : null;
    if (!r || !pv.at || r.top !== pv.at.top || r.left !== pv.at.left) hidePreview();
  }, true);
  document.addEventListener('click', (e) => {
    if (pv.el && pv.pinned && !pv.el.contains(e.target)) hidePreview();
  });
}
