// What the browser tests share: a sandbox folder, a fake game, the real program started on it, a
// fake WoWInterface site, and Debian's Chromium driven by Playwright.
import { spawn, execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { once } from 'node:events';
import { chromium } from 'playwright-core';

export const PROGRAM = process.env.QUORVANE_PROGRAM || '';
export const BINARY_DIR = process.env.QUORVANE_TEST_BINARY_DIR || '';

// Polls a condition (which may be async) until it holds; fails with the message once the
// deadline (in milliseconds of real time) has passed.
export async function until(condition, deadline, message) {
  const end = Date.now() + deadline;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > end) throw new Error(`${message} (not within ${deadline} ms)`);
    await new Promise((r) => setTimeout(r, 10));
  }
}

// A temporary folder with the user's folders inside it, removed at the end.
export function sandbox(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-page-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

export function write(file, content) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
  return file;
}

// A game root in the launcher's layout with a Retail client and, optionally, a Classic Era one.
// addons: {client: {folder: tocFields}} where tocFields are the .toc's "## Key: value" lines.
export function fakeGame(root, addons) {
  const products = [['wow', '11.0.5.57689']];
  if (addons._classic_era_) products.push(['wow_classic_era', '1.15.4.56573']);
  const header = 'Branch!STRING:0|Active!DEC:1|Build Key!HEX:16|CDN Key!HEX:16|Install Key!HEX:16|IM Size!DEC:4|'
    + 'CDN Path!STRING:0|CDN Hosts!STRING:0|CDN Servers!STRING:0|Tags!STRING:0|Armadillo!STRING:0|'
    + 'Last Activated!STRING:0|Version!STRING:0|KeyRing!HEX:16|Product!STRING:0';
  const lines = products.map(([product, version]) =>
    `eu|1|0|0|0||tpr/wow||||||${version}||${product}`);
  write(path.join(root, '.build.info'), `${header}\n${lines.join('\n')}\n`);
  for (const [client, folders] of Object.entries(addons)) {
    write(path.join(root, client, client === '_retail_' ? 'Wow.exe' : 'WowClassic.exe'), 'MZ');
    fs.mkdirSync(path.join(root, client, 'Interface', 'AddOns'), { recursive: true });
    for (const [folder, fields] of Object.entries(folders)) {
      const toc = Object.entries(fields).map(([k, v]) => `## ${k}: ${v}`).join('\n');
      write(path.join(root, client, 'Interface', 'AddOns', folder, `${folder}.toc`), `${toc}\n${folder}.lua\n`);
      write(path.join(root, client, 'Interface', 'AddOns', folder, `${folder}.lua`), '-- addon\n');
    }
  }
  return root;
}

// The environment of the program: its own home and user folders, no desktop, and a stand-in for
// the desktop's opener that records what it was asked to open.
export function programEnv(root, extra = {}) {
  const bin = path.join(root, 'bin');
  write(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${path.join(root, 'opened.txt')}"\n`);
  fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
  // A temporary folder of the test's own: a program built under the system's temporary folder
  // would otherwise count as a download that may not register itself to start at login.
  const tmp = path.join(root, 'tmp');
  fs.mkdirSync(tmp, { recursive: true });
  return {
    ...process.env,
    TMPDIR: tmp,
    HOME: path.join(root, 'home'),
    XDG_CONFIG_HOME: path.join(root, 'home', '.config'),
    XDG_CACHE_HOME: path.join(root, 'home', '.cache'),
    XDG_DATA_HOME: path.join(root, 'home', '.local', 'share'),
    WINEPREFIX: path.join(root, 'no-wine'),
    DISPLAY: '',
    WAYLAND_DISPLAY: '',
    PATH: `${bin}:/usr/bin:/bin`,
    // Without a fake site of its own, a test's program finds every site refusing connections.
    QUORVANE_CONNECT_TO: ALL_HOSTS.map((h) => `${h}:443:127.0.0.1:1`).join(','),
    ...extra,
  };
}

export function opened(root) {
  try {
    return fs.readFileSync(path.join(root, 'opened.txt'), 'utf8');
  } catch {
    return '';
  }
}

// Writes settings.json into the program's data folder before it starts.
export function settingsFile(dataDir, settings) {
  write(path.join(dataDir, 'settings.json'), `${JSON.stringify(settings, null, 2)}\n`);
}

// Starts the real program on its own data folder and waits for the page's address.
export async function startProgram(t, root, { env = {}, args = [], program = PROGRAM } = {}) {
  if (!program) throw new Error('QUORVANE_PROGRAM names no program');
  const dataDir = path.join(root, 'data');
  fs.mkdirSync(dataDir, { recursive: true });
  // While working on the page, QUORVANE_PAGE_WEB_DIR serves it from disk instead of the build.
  const web = process.env.QUORVANE_PAGE_WEB_DIR ? ['--web-dir', process.env.QUORVANE_PAGE_WEB_DIR] : [];
  const child = spawn(program, ['--no-open', '--port', '0', '--mcp-port', '0', '--data-dir', dataDir, ...web, ...args], {
    env: programEnv(root, env),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit');
    }
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the program printed no address; stderr: ${stderr}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the program ended with ${code}; stderr: ${stderr}`));
    });
  });
  return { url, dataDir, child, stderr: () => stderr };
}

// The token that the program wrote into its page.
export async function tokenOf(url) {
  const page = await (await fetch(url)).text();
  const m = page.match(/<meta name="token" content="([0-9a-f]{48})">/);
  if (!m) throw new Error('no token in the page');
  return m[1];
}

// A JSON route of the program, called the way the page calls it.
export async function call(url, token, route, body) {
  const init = { headers: { 'X-Token': token } };
  if (body !== undefined) {
    init.method = 'POST';
    init.headers['Content-Type'] = 'application/json';
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
  }
  const res = await fetch(new URL(route, url), init);
  const text = await res.text();
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    json = null;
  }
  return { status: res.status, json, text };
}

// ---- the fake WoWInterface site ----

// Every host the program may reach. The fake site answers for all of them (404 for what it does not
// serve), so no test ever reaches an outside service.
const SITE_HOSTS = ['api.mmoui.com', 'cdn.wowinterface.com', 'www.wowinterface.com', 'api.tukui.org'];
const OTHER_HOSTS = [
  'api.curseforge.com', 'www.curseforge.com', 'console.curseforge.com', 'edge.forgecdn.net', 'mediafilez.forgecdn.net',
  'www.wowace.com', 'addons.wago.io', 'wago.io', 'api.github.com', 'github.com', 'raw.githubusercontent.com',
  'codeload.github.com', 'objects.githubusercontent.com', 'quorvane.app',
];
const ALL_HOSTS = [...SITE_HOSTS, ...OTHER_HOSTS];

// A throwaway authority and a certificate for the site's real host names, made with openssl.
function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Quorvane test authority',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=api.mmoui.com', '-keyout', 'site.key', '-out', 'site.csr');
  write(path.join(dir, 'site.ext'),
    `subjectAltName=${ALL_HOSTS.map((h) => `DNS:${h}`).join(',')}\n`
    + 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('x509', '-req', '-in', 'site.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'site.ext', '-out', 'site.pem');
  return {
    ca: path.join(dir, 'ca.pem'),
    key: fs.readFileSync(path.join(dir, 'site.key')),
    cert: fs.readFileSync(path.join(dir, 'site.pem')),
  };
}

// A zip archive of {path: content}, deflated like the archives the sites serve.
export function zipOf(files) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const [name, content] of Object.entries(files)) {
    const data = Buffer.from(content);
    const packed = zlib.deflateRawSync(data);
    const file = Buffer.from(name);
    const fields = (b, at) => {
      b.writeUInt16LE(20, at); // version needed
      b.writeUInt16LE(0x0800, at + 2); // UTF-8 names
      b.writeUInt16LE(8, at + 4); // deflate
      b.writeUInt16LE(0, at + 6); // time
      b.writeUInt16LE(0x21, at + 8); // 1980-01-01
      b.writeUInt32LE(zlib.crc32(data), at + 10);
      b.writeUInt32LE(packed.length, at + 14);
      b.writeUInt32LE(data.length, at + 18);
      b.writeUInt16LE(file.length, at + 22);
    };
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    fields(local, 4);
    const entry = Buffer.alloc(46);
    entry.writeUInt32LE(0x02014b50, 0);
    entry.writeUInt16LE(20, 4); // made by
    fields(entry, 6);
    entry.writeUInt32LE(offset, 42);
    parts.push(local, file, packed);
    central.push(entry, file);
    offset += local.length + file.length + packed.length;
  }
  const directory = Buffer.concat(central);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(central.length / 2, 8);
  end.writeUInt16LE(central.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...parts, directory, end]);
}

// The site's file list entry and file details of a project released as `archive` (the day-th
// project of a list: each is a day newer than the one before).
export function wowiProject({ uid, name, folders, version }, archive, day = 0) {
  const entry = {
    UID: uid, UICATID: '19', UIVersion: version, UIDate: 1790000000000 + day * 86400000, UIName: name,
    UIAuthorName: 'Someone', UIFileInfoURL: `https://www.wowinterface.com/downloads/info${uid}`,
    UIDownloadTotal: '100', UIDownloadMonthly: '10', UIFavoriteTotal: '1',
    UICompatibility: [{ version: '11.0.5', name: 'The War Within' }], UIDir: folders,
    UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
  };
  const details = {
    ...entry, UIMD5: crypto.createHash('md5').update(archive).digest('hex'), UIFileName: `${folders[0]}-${version}.zip`,
    UIDownload: `https://cdn.wowinterface.com/downloads/getfile.php?id=${uid}`, UIPending: '0', UIDescription: '', UIChangeLog: '',
  };
  return { entry, details };
}

// Serves the site's file list and file details from the given entries; everything else is 404.
// It also stands in for Tukui, whose list (`tukui`, empty unless given) the program reads whenever
// it groups addons, so that no test reaches the real site.
// details: {UID: filedetails entry}; fail: {UID: HTTP status}. Returns the environment that sends
// the program to it.
// files: {UID: archive} served at https://cdn.wowinterface.com/downloads/getfile.php?id=UID with its
// length declared; pace(UID), when given, is awaited after the first half of the archive has gone
// out, which holds a download half-way for as long as a test needs. `downloads` counts them.
export async function fakeWoWInterface(t, root, {
  list = [], details = {}, fail = {}, files = {}, pace, tukui = [],
} = {}) {
  const dir = path.join(root, 'certs');
  fs.mkdirSync(dir, { recursive: true });
  const certs = makeCertificates(dir);
  const requests = [];
  const downloads = { started: 0, done: 0, running: 0, most: 0 };
  const serveFile = async (id, res) => {
    const zip = files[id];
    downloads.started++;
    downloads.running++;
    downloads.most = Math.max(downloads.most, downloads.running);
    const closed = once(res, 'close');
    try {
      res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': zip.length });
      const half = Math.floor(zip.length / 2);
      res.write(zip.subarray(0, half));
      if (pace) await pace(id);
      res.end(zip.subarray(half));
      await closed;
      if (res.writableFinished) downloads.done++;
    } finally {
      downloads.running--;
    }
  };
  const server = https.createServer({ key: certs.key, cert: certs.cert }, (req, res) => {
    requests.push(`${req.headers.host} ${req.url}`);
    const send = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    const u = new URL(req.url, 'https://api.mmoui.com');
    if (/^api\.tukui\.org(:\d+)?$/.test(req.headers.host || '')) {
      return u.pathname === '/v1/addons' ? send(200, tukui) : send(404, { error: 'not found' });
    }
    if (u.pathname === '/downloads/getfile.php' && files[u.searchParams.get('id')]) {
      serveFile(u.searchParams.get('id'), res).catch(() => res.destroy());
      return undefined;
    }
    if (u.pathname === '/v3/game/WOW/filelist.json') return send(200, list);
    if (u.pathname === '/v3/game/WOW/categorylist.json') return send(200, []);
    const m = u.pathname.match(/^\/v3\/game\/WOW\/filedetails\/([0-9,]+)\.json$/);
    if (m) {
      const failed = m[1].split(',').find((id) => fail[id]);
      if (failed) return send(fail[failed], { ERROR: 'Internal error' });
      const found = m[1].split(',').filter((id) => details[id]).map((id) => details[id]);
      return found.length ? send(200, found) : send(200, { ERROR: 'No AddOn found.' });
    }
    return send(404, { ERROR: 'not found' });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  t.after(() => new Promise((r) => {
    server.close(r);
    server.closeAllConnections(); // a download held half-way must not keep the test open
  }));
  const { port } = server.address();
  const hosts = ALL_HOSTS;
  return {
    requests,
    downloads,
    env: {
      QUORVANE_CONNECT_TO: hosts.map((h) => `${h}:443:127.0.0.1:${port}`).join(','),
      QUORVANE_CA_FILE: certs.ca,
    },
  };
}

// ---- the five fake sites ----

export const FAKE_SITES = process.env.QUORVANE_FAKE_SITES
  || (BINARY_DIR ? path.join(BINARY_DIR, 'tests', 'support', 'fake_sites_server') : '');

// Starts the fake-sites program (tests/support/fake_sites_server.cpp) filled from a scenario
// (its form: tests/support/fake_scenario.h) and gives back the environment that sends the
// program under test to it (pass it as startProgram's env), and its admin calls:
//   requests(host) - every request the sites received (of one host, when given), oldest first;
//   apply(scenario) - a further scenario: more projects, other keys, switches, faults;
//   reset() - forgets the requests so far.
// The fakes end with the test: their standard input closes.
export async function startFakeSites(t, scenario = {}) {
  if (!FAKE_SITES) throw new Error('QUORVANE_FAKE_SITES names no program');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvane-fakesites-scenario-'));
  const file = write(path.join(dir, 'scenario.json'), JSON.stringify(scenario));
  const child = spawn(FAKE_SITES, [file], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => {
    stderr += d;
  });
  t.after(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = once(child, 'exit');
      child.stdin.end();
      await exited;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const info = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`the fake sites printed nothing; stderr: ${stderr}`)), 20000);
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(JSON.parse(out.split('\n')[0]));
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the fake sites ended with ${code}; stderr: ${stderr}`));
    });
  });
  const post = async (route, body) => {
    const res = await fetch(`${info.admin}${route}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const answer = await res.json().catch(() => ({}));
    if (!res.ok) throw new Error(`fake sites ${route}: ${res.status} ${answer.error || ''}`);
    return answer;
  };
  return {
    env: info.env,
    port: info.port,
    async requests(host) {
      const q = host ? `?host=${encodeURIComponent(host)}` : '';
      return (await fetch(`${info.admin}/requests${q}`)).json();
    },
    apply: (more) => post('/scenario', more),
    reset: () => post('/reset', {}),
  };
}

// A plain PNG picture of the given size, for the sites' screenshots and logos.
export function png(width, height, [r, g, b] = [90, 120, 200]) {
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(Buffer.concat([Buffer.from(type, 'latin1'), data])), 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bits per channel
  ihdr[9] = 2; // RGB
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set([r, g, b], 1 + x * 3);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', zlib.deflateSync(pixels)), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// ---- the browser ----

export async function browser(t) {
  const b = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  t.after(() => b.close());
  return b;
}

// Opens the page in a fresh browser context. With routes, the page's requests to the program are
// answered by the test from the very first one (see fakeRoutes); their calls come back as `calls`.
// With clock 'paused', the page's timers run on Playwright's clock, stopped from before the page
// loads, so that only the test moves time (page.clock.runFor); with 'running' the clock is
// installed and runs on until the test pauses it.
// With record, the page notes the requests it sends (see recordRequests). With storage, the
// page's local storage holds these entries from before it loads. Pictures from the sites come
// from `pictures` ({address: png bytes}); every other address outside the program is refused, so
// the browser never reaches an outside service either.
export async function openPage(b, url, {
  colorScheme = 'dark', reducedMotion = 'reduce', viewport, routes, clock, record, pictures = {}, storage,
} = {}) {
  const context = await b.newContext({ colorScheme, reducedMotion, viewport: viewport || { width: 1180, height: 760 } });
  const own = new URL(url).origin;
  await context.route((u) => u.origin !== own, (route) => {
    const picture = pictures[route.request().url()];
    return picture ? route.fulfill({ status: 200, contentType: 'image/png', body: picture }) : route.abort();
  });
  if (record) await recordRequests(context);
  if (storage) {
    await context.addInitScript((entries) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  const page = await context.newPage();
  if (clock === 'paused') await pauseClock(page);
  else if (clock) await page.clock.install();
  const calls = routes ? await fakeRoutes(page, routes) : [];
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    // A refused request shows as a console error in Chromium; the page handles those itself.
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) errors.push(m.text());
  });
  await page.goto(url);
  return { page, context, errors, calls };
}

// The real program's page, from a program started in a sandbox of the test, in Chromium with the
// JSON routes the test answers itself (options as for openPage): what openPage returns, and the
// program's address.
export async function programPage(t, routes, options = {}) {
  const p = await startProgram(t, sandbox(t));
  const opened = await openPage(await browser(t), p.url, { ...options, routes });
  return { ...opened, url: p.url };
}

// Installs Playwright's clock on a page not yet loaded, stopped at a fixed moment.
export async function pauseClock(page) {
  const at = new Date('2030-01-01T12:00:00Z').getTime();
  await page.clock.install({ time: at });
  await page.clock.pauseAt(at + 1000);
}

// Records in the page, at the moment of the call and in the page's own time, every request the
// page sends to the program: window.sent holds {path, at} entries. Install before loading.
export async function recordRequests(context) {
  await context.addInitScript(() => {
    const real = window.fetch;
    window.sent = [];
    window.fetch = (input, init) => {
      window.sent.push({ path: String(input), at: Date.now() });
      return real(input, init);
    };
  });
}

// Where screenshots of the page are kept after a run.
export function artifact(name) {
  const dir = path.join(BINARY_DIR || os.tmpdir(), 'artifacts', 'page');
  fs.mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}

// A route answer that lets the request through to the real program.
export const PASS = Symbol('pass to the program');

// Answers the page's requests to the program from the test instead of the program, for
// behaviour that the program cannot be made to show on demand (slow steps, refusals).
// routes: {"GET /api/state": value or (body, query) => value | {status, json} | PASS}; a route
// that is not named answers as "*" does, and without "*" 404 like a route the program does not have.
export async function fakeRoutes(page, routes) {
  const calls = [];
  await page.route('**/api/**', async (route) => {
    const req = route.request();
    const u = new URL(req.url());
    const key = `${req.method()} ${u.pathname}`;
    let body = null;
    try {
      body = req.postData() ? JSON.parse(req.postData()) : null;
    } catch {
      body = null;
    }
    calls.push({ key, query: u.searchParams, body, token: req.headers()['x-token'] });
    let answer = Object.hasOwn(routes, key) ? routes[key] : routes['*'];
    if (typeof answer === 'function') answer = await answer(body, u.searchParams);
    if (answer === PASS) return route.continue();
    if (answer === undefined) return route.fulfill({ status: 404, contentType: 'text/plain', body: '404 page not found\n' });
    if (answer && answer.status) {
      return route.fulfill({ status: answer.status, contentType: 'application/json', body: answer.json === undefined ? '' : JSON.stringify(answer.json) });
    }
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer ?? { ok: true }) });
  });
  return calls;
}

export function fixture(name) {
  return JSON.parse(fs.readFileSync(new URL(`fixtures/${name}`, import.meta.url), 'utf8'));
}

// The five sites as a state names them, in the default order, each in another condition.
export const SOURCES = [
  { id: 'curseforge', name: 'CurseForge', ready: true, enabled: true, needsKey: true, hasKey: true },
  { id: 'wago', name: 'Wago Addons', ready: false, reason: 'нужен ключ подписчика Wago', enabled: true, needsKey: true, hasKey: false },
  { id: 'tukui', name: 'Tukui', ready: true, enabled: false, needsKey: false, hasKey: false },
  { id: 'github', name: 'GitHub', ready: true, enabled: true, needsKey: false, hasKey: true },
  { id: 'wowi', name: 'WoWInterface', ready: true, enabled: true, needsKey: false, hasKey: false },
];

export const STATE = {
  version: '0.1.12',
  installs: [
    { client: '_retail_', flavor: 'retail', name: 'Retail', version: '11.0.5.57689', dir: '/games/wow/_retail_', addonsDir: '/games/wow/_retail_/Interface/AddOns' },
    { client: '_classic_era_', flavor: 'classic', name: 'Classic Era', version: '1.15.4.56573', dir: '/games/wow/_classic_era_', addonsDir: '/games/wow/_classic_era_/Interface/AddOns' },
  ],
  current: '_retail_',
  sources: [],
  catalogs: [],
  wowRoot: '/games/wow',
  channel: 'stable',
  checkEvery: 30,
  autostart: { available: true, enabled: false },
  closeToTray: true,
  mcp: { url: '', running: false },
  backupDir: '/games/wow/_retail_/Interface/Quorvane-Backup',
  configDir: '/home/user/.config/Quorvane',
};
