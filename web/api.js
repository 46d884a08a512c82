// Every request of the page to the program goes through here, with the program's token.
import { toast } from './dom.js';

let token = '';

export function setToken(value) {
  token = value;
}

// Routes the program does not have (a page newer than the program, or a route still to come).
// Such a route is asked again only after a pause that doubles with every miss, from 5 s up to
// 5 minutes, so the page neither hammers the program nor gives up on a route that appears later.
// The first answer that is not a miss forgets the pauses.
const FIRST_PAUSE = 5000;
const LONGEST_PAUSE = 5 * 60000;
const missing = new Map(); // route path -> {misses, until}

// A route is missing when the program answers 404 without an error of its own: what it says
// for a path no route has. The pause counts from when the request was sent, so a slow answer
// does not stretch it.
function noteAnswer(route, res, data, sentAt) {
  if (res.status === 404 && typeof data.error !== 'string') {
    const miss = missing.get(route) || { misses: 0, until: 0 };
    miss.misses++;
    miss.until = sentAt + Math.min(LONGEST_PAUSE, FIRST_PAUSE * 2 ** (miss.misses - 1));
    missing.set(route, miss);
  } else {
    missing.delete(route);
  }
}

function refusal(message, status, code) {
  const err = new Error(message);
  err.status = status;
  if (code) err.code = code;
  return err;
}

// When a missing route may be asked again (0: now). Loops that ask a route over and over wait
// at least this long after a failure.
export function retryAt(path) {
  const miss = missing.get(path.split('?')[0]);
  return miss ? miss.until : 0;
}

// Sends a request and returns the parsed answer. A body that is a file goes as a zip, any other
// body as JSON with POST; without a body the request is a GET. A refused request throws the
// program's own message (and its code, when it gave one).
export async function api(path, body) {
  const route = path.split('?')[0];
  const miss = missing.get(route);
  if (miss && Date.now() < miss.until) throw refusal('Ошибка 404', 404);

  const init = { headers: { 'X-Token': token }, cache: 'no-store' };
  if (body instanceof Blob) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/zip';
    init.body = body;
  } else if (body !== undefined && body !== null) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  let text = '';
  const sentAt = Date.now();
  try {
    res = await fetch(path, init);
    text = await res.text();
  } catch {
    if (!res) throw new Error('Программа не отвечает. Возможно, она была закрыта.');
  }
  let data = {};
  try {
    data = text ? JSON.parse(text) : {};
  } catch {
    data = {};
  }
  if (data === null || typeof data !== 'object') data = {};
  noteAnswer(route, res, data, sentAt);
  if (!res.ok) {
    const message = typeof data.error === 'string' && data.error ? data.error : `Ошибка ${res.status}`;
    throw refusal(message, res.status, typeof data.code === 'string' ? data.code : '');
  }
  // The state hands out, once, what the program repaired at start (a folder change a crash cut
  // short); whichever request took it shows it.
  if (Array.isArray(data.notices)) for (const n of data.notices) if (typeof n === 'string') toast(n);
  return data;
}
