// Every request of the page to the program goes through here, with the program's token.

let token = '';

export function setToken(value) {
  token = value;
}

// Sends a request and returns the parsed answer. A body that is a file goes as a zip, any other
// body as JSON with POST; without a body the request is a GET. A refused request throws the
// program's own message (and its code, when it gave one).
export async function api(path, body) {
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
  if (!res.ok) {
    const message = typeof data.error === 'string' && data.error ? data.error : `Ошибка ${res.status}`;
    const err = new Error(message);
    if (typeof data.code === 'string' && data.code) err.code = data.code;
    throw err;
  }
  return data;
}
