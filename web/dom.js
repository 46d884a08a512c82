// Building the page: elements (never from markup), icons, toasts, the one modal dialog, notices.
import { ICONS } from './icons.js';

export const $ = (id) => document.getElementById(id);

function appendChildren(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

// A new element. Texts always become text nodes: names and descriptions come from the sites.
export function h(tag, attrs, ...children) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name === 'class') el.className = value;
    else if (name === 'dataset') Object.assign(el.dataset, value);
    else if (name.startsWith('on') && typeof value === 'function') el.addEventListener(name.slice(2), value);
    else if (value === true) el.setAttribute(name, '');
    else el.setAttribute(name, String(value));
  }
  appendChildren(el, children);
  return el;
}

const SVG = 'http://www.w3.org/2000/svg';

export function icon(name) {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('class', 'ico');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('width', '16');
  svg.setAttribute('height', '16');
  svg.setAttribute('aria-hidden', 'true');
  for (const d of ICONS[name] || []) {
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

// A button's content: the icon, then the label.
export function withIcon(name, text) {
  return [icon(name), h('span', { class: 'lbl' }, text)];
}

const SITE_ICONS = { curseforge: 'curseforge.png', wago: 'wago.png', wowi: 'wowi.png', tukui: 'tukui.png', github: 'github.svg' };

// A site's small icon, shipped with the page; null for a site the page does not know.
export function siteIcon(id, size = 16) {
  return Object.hasOwn(SITE_ICONS, id)
    ? h('img', { class: 'site-icon', src: `icons/${SITE_ICONS[id]}`, width: size, height: size, alt: '' })
    : null;
}

// Changes only a button's label.
export function setLabel(button, text) {
  const lbl = button.querySelector('.lbl');
  if (lbl) lbl.textContent = text;
  else button.textContent = text;
}

export function toast(text, kind) {
  const el = h('div', { class: `toast${kind ? ` ${kind}` : ''}`, role: kind === 'error' ? 'alert' : null }, text);
  $('toasts').append(el);
  setTimeout(() => {
    el.classList.add('hide');
    setTimeout(() => el.remove(), 400);
  }, kind === 'error' || kind === 'info' ? 7000 : 3500);
  return el;
}

export function notice(kind, text, ...actions) {
  const acts = actions.flat().filter(Boolean);
  return h('div', { class: `notice ${kind}` }, h('span', { class: 'notice-text' }, text),
    acts.length ? h('span', { class: 'notice-actions' }, acts) : null);
}

// The one modal dialog. A dialog opened over another one answers the earlier question with false.
let answer = null;
let staleCloses = 0;

function settle(value) {
  const a = answer;
  answer = null;
  if (a) a(value);
}

export function initDialog() {
  const dlg = $('dialog');
  dlg.addEventListener('close', () => {
    if (staleCloses > 0) {
      staleCloses--;
      return;
    }
    settle(dlg.returnValue === 'ok');
  });
}

export function confirmDialog(title, body, okText, focusOk, options = {}) {
  const dlg = $('dialog');
  if (dlg.open) {
    staleCloses++;
    dlg.close();
  }
  settle(false);
  const ok = $('dialog-ok');
  const cancel = $('dialog-cancel');
  $('dialog-title').textContent = title;
  const items = (Array.isArray(body) ? body : [body])
    .filter((x) => x !== '' && x !== null && x !== undefined && x !== false)
    .map((x) => (x instanceof Node ? x : h('p', null, x)));
  $('dialog-body').replaceChildren(...items);
  setLabel(ok, okText || 'ОК');
  ok.hidden = !!options.noOk;
  // An answer that cannot be taken back (a removal) looks like one.
  ok.classList.toggle('danger', !!options.danger);
  setLabel(cancel, options.cancelText || (options.noOk ? 'Закрыть' : 'Отмена'));
  // A message with one answer has no second button.
  cancel.hidden = !!options.noCancel;
  dlg.classList.toggle('wide', !!options.wide);
  dlg.returnValue = '';
  const promise = new Promise((resolve) => {
    answer = resolve;
  });
  dlg.showModal();
  (focusOk && !options.noOk ? ok : cancel).focus();
  return promise;
}

// Gives every button of the document that names an icon its icon before its text.
export function decorateButtons(root = document) {
  for (const b of root.querySelectorAll('button[data-icon]')) {
    if (b.querySelector('.ico')) continue;
    const text = b.textContent.trim();
    b.replaceChildren(...withIcon(b.dataset.icon, text));
  }
}
