// What the assistant tests share: the real program on a fake game with a Retail and a Classic Era
// client, the fake WoWInterface serving real archives, the program's MCP endpoint on a port of its
// own, and the official MCP client connected to it.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  startProgram, sandbox, fakeGame, fakeWoWInterface, settingsFile, call, tokenOf, zipOf,
} from '../page/support.js';

export { call, tokenOf, until, sandbox } from '../page/support.js';

// Addons of the fake site. `installed` is the version in the game's Retail folder (none: not
// installed); `latest` is what the site offers and may be moved on by a test (see publish).
export function catalogue() {
  return [
    { uid: '3101', name: 'Aura Bars', folders: ['AuraBars'], installed: '1.0', latest: '1.1' },
    { uid: '3102', name: 'Bag Count', folders: ['BagCount', 'BagCount_Options'], installed: '2.0', latest: '2.1' },
    { uid: '3103', name: 'Cast Time', folders: ['CastTime'], installed: '0.9', latest: '1.0' },
    { uid: '9034', name: 'Quest Log Plus', folders: ['QLP_Core'], installed: 'r112', latest: 'r112' },
    { uid: '3104', name: 'Damage Log', folders: ['DamageLog'], latest: '5.5' },
    { uid: '24871', name: 'Hotkey Halo', folders: ['HotkeyHalo', 'HotkeyHalo_Config'], latest: 'v2.8.3' },
    { uid: '4200', name: 'Old Raid Frames', folders: ['OldRaidFrames'], latest: '1.0', interface: '11504' },
  ];
}

export const keyOf = (a) => a.folders[0].toLowerCase();
export const code = (a, folder, version = a.latest) => `-- ${folder} of ${a.name} ${version}\n`;

function archive(a) {
  const files = {};
  a.folders.forEach((folder, i) => {
    const toc = [`## Interface: ${a.interface || '110005'}`, `## Title: ${i ? `${a.name} ${folder}` : a.name}`,
      `## Version: ${a.latest}`];
    if (!i) toc.push(`## X-WoWI-ID: ${a.uid}`);
    files[`${folder}/${folder}.toc`] = `${toc.join('\n')}\n${folder}.lua\n`;
    files[`${folder}/${folder}.lua`] = code(a, folder);
  });
  return zipOf(files);
}

// A free port on the loopback address, for the MCP endpoint.
export async function freePort() {
  const srv = net.createServer();
  srv.listen(0, '127.0.0.1');
  await new Promise((r) => srv.once('listening', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// The program with its MCP endpoint on `mcpPort` (a free one unless given), the fake site, the
// game's folders and the MCP token from the state.
export async function program(t, { addons = catalogue(), mcpPort, pace } = {}) {
  const root = sandbox(t);
  const retail = {};
  for (const a of addons.filter((x) => x.installed)) {
    a.folders.forEach((folder, i) => {
      retail[folder] = i
        ? { Interface: '110005', Title: `${a.name} ${folder}`, Version: a.installed, Dependencies: a.folders[0] }
        : { Interface: '110005', Title: a.name, Version: a.installed, Author: 'Someone', 'X-WoWI-ID': a.uid };
    });
  }
  const classic = { ClassicBars: { Interface: '11504', Title: 'Classic Bars', Version: '3.0' } };
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), { _retail_: retail, _classic_era_: classic });
  const list = [];
  const details = {};
  const files = {};
  // Puts an addon's release (its `latest`) on the site.
  const publish = (a) => {
    const i = addons.indexOf(a);
    const entry = {
      UID: a.uid, UICATID: '19', UIVersion: a.latest, UIDate: 1790000000000 + i * 86400000, UIName: a.name,
      UIAuthorName: 'Someone', UIFileInfoURL: `https://www.wowinterface.com/downloads/info${a.uid}`,
      UIDownloadTotal: String(1000 - i), UIDownloadMonthly: '10', UIFavoriteTotal: '1',
      UICompatibility: [{ version: a.interface ? '1.15.4' : '11.0.5', name: a.interface ? 'Classic' : 'The War Within' }],
      UIDir: a.folders, UIIMG_Thumbs: null, UIIMGs: null, UISiblings: null, UIDonationLink: '',
    };
    files[a.uid] = archive(a);
    const at = list.findIndex((e) => e.UID === a.uid);
    if (at >= 0) list[at] = entry;
    else list.push(entry);
    details[a.uid] = {
      ...entry, UIMD5: crypto.createHash('md5').update(files[a.uid]).digest('hex'),
      UIFileName: `${a.folders[0]}-${a.latest}.zip`,
      UIDownload: `https://cdn.wowinterface.com/downloads/getfile.php?id=${a.uid}`,
      UIPending: '0', UIDescription: '', UIChangeLog: '',
    };
  };
  addons.forEach(publish);
  const site = await fakeWoWInterface(t, root, { list, details, files, pace });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const port = mcpPort ?? await freePort();
  const p = await startProgram(t, root, { env: site.env, args: ['--mcp-port', String(port)] });
  const token = await tokenOf(p.url);
  const state = (await call(p.url, token, '/api/state')).json;
  const dirOf = (client) => path.join(game, client, 'Interface', 'AddOns');
  return {
    ...p, root, site, token, state, game, addons, publish, port,
    mcpURL: state.mcp.url, mcpToken: state.mcp.token,
    retail: dirOf('_retail_'), classic: dirOf('_classic_era_'), dirOf,
  };
}

// The official client, connected over Streamable HTTP with the bearer token. With `version`, the
// client asks for that protocol version in its handshake as an older client would. `seen`
// collects {method, status, version} of every HTTP exchange.
export async function connect(t, p, { token = p.mcpToken, scheme = 'Bearer', version, headers = {}, seen = [] } = {}) {
  const recording = async (url, init = {}) => {
    let body = init.body;
    if (version && typeof body === 'string' && body.includes('"initialize"')) {
      const msg = JSON.parse(body);
      if (msg.method === 'initialize') body = JSON.stringify({ ...msg, params: { ...msg.params, protocolVersion: version } });
    }
    const res = await fetch(url, { ...init, body });
    const h = new Headers(init.headers);
    seen.push({ method: init.method || 'GET', status: res.status, version: h.get('mcp-protocol-version') });
    return res;
  };
  const transport = new StreamableHTTPClientTransport(new URL(p.mcpURL), {
    requestInit: { headers: { Authorization: `${scheme} ${token}`, ...headers } },
    fetch: recording,
  });
  const client = new Client({ name: 'quorvane-tests', version: '1.0.0' });
  await client.connect(transport);
  t.after(() => client.close());
  return { client, transport, seen };
}

// A tool's structured answer; fails the test when the tool failed.
export async function tool(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  if (r.isError) throw new Error(`${name} failed: ${r.content[0].text}`);
  return r.structuredContent;
}

// A tool's failure text; fails the test when the tool succeeded.
export async function toolError(client, name, args = {}) {
  const r = await client.callTool({ name, arguments: args });
  if (!r.isError) throw new Error(`${name} succeeded: ${JSON.stringify(r.structuredContent)}`);
  return r.content[0].text;
}

// A plain HTTP request to the program, with any Host and headers (fetch would not send a foreign
// Host). Answers {status, headers, text, json}.
export function raw(port, { method = 'POST', path: target = '/mcp', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => {
        let json = null;
        try {
          json = text ? JSON.parse(text) : null;
        } catch {
          json = null;
        }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.on('error', reject);
    if (body !== undefined) req.write(typeof body === 'string' ? body : JSON.stringify(body));
    req.end();
  });
}

// The folders of an AddOns folder (without hidden ones), sorted.
export function folders(dir) {
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((n) => !n.startsWith('.')).sort() : [];
}

export function lua(dir, folder) {
  return fs.readFileSync(path.join(dir, folder, `${folder}.lua`), 'utf8');
}

// Every folder inside the dated backups beside an AddOns folder: {backup: [folders]}.
export function backups(addonsDir) {
  const dir = path.join(path.dirname(addonsDir), 'Quorvane-Backup');
  const out = {};
  for (const b of folders(dir)) out[b] = folders(path.join(dir, b));
  return out;
}
