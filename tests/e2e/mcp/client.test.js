// The official MCP client against the real program: the handshake in every protocol version, the
// tool list, every tool with the folders checked on disk after each change, and the refusals.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  program, connect, tool, toolError, raw, folders, lua, backups, keyOf, code, call, until,
} from './support.js';

const VERSIONS = ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05'];

test('an assistant works the addons through the official client', async (t) => {
  let hold = async () => {};
  const p = await program(t, { pace: (id) => hold(id) });
  const byName = (name) => p.addons.find((a) => a.name === name);
  const { client } = await connect(t, p);

  await t.test('the state names the endpoint and its token', () => {
    assert.equal(p.state.mcp.url, `http://127.0.0.1:${p.port}/mcp`);
    assert.match(p.state.mcp.token, /^[0-9a-f]{48}$/);
    assert.equal(p.state.mcp.running, true);
    assert.equal(p.state.mcp.error, undefined);
  });

  await t.test('every protocol version is negotiated, and carried on every later request', async () => {
    for (const version of [...VERSIONS, '1999-01-01']) {
      const c = await connect(t, p, { version });
      const want = VERSIONS.includes(version) ? version : VERSIONS[0];
      assert.equal(c.transport.protocolVersion, want, version);
      assert.deepEqual(c.client.getServerVersion(), { name: 'quorvane', title: 'Quorvane', version: '0.1.12' });
      assert.deepEqual(c.client.getServerCapabilities(), { tools: { listChanged: false } });
      assert.match(c.client.getInstructions(), /^Quorvane manages the World of Warcraft addons/);
      await c.client.ping();
      await c.client.listTools();
      const later = c.seen.filter((s) => s.method === 'POST').slice(1);
      assert.ok(later.length >= 2, JSON.stringify(c.seen));
      for (const s of later) assert.equal(s.version, want, JSON.stringify(c.seen));
      // The notification after the handshake is taken without an answer; a stream is refused.
      assert.ok(c.seen.some((s) => s.method === 'POST' && s.status === 202), JSON.stringify(c.seen));
      await c.client.close();
    }
  });

  await t.test('the tools, their schemas and hints', async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((x) => x.name), ['get_status', 'list_addons', 'search_addons', 'install_addon',
      'update_addons', 'remove_addon', 'select_client', 'update_app', 'list_backups', 'restore_addon']);
    const hints = Object.fromEntries(tools.map((x) => [x.name, [x.annotations.readOnlyHint, x.annotations.destructiveHint,
      x.annotations.idempotentHint, x.annotations.openWorldHint]]));
    assert.deepEqual(hints, {
      get_status: [true, false, true, true], list_addons: [true, false, true, true],
      search_addons: [true, false, true, true], install_addon: [false, false, false, true],
      update_addons: [false, false, false, true], remove_addon: [false, true, false, true],
      select_client: [false, false, false, true], update_app: [false, false, false, true],
      list_backups: [true, false, true, true], restore_addon: [false, true, false, true],
    });
    const schema = Object.fromEntries(tools.map((x) => [x.name, x.inputSchema]));
    for (const s of Object.values(schema)) {
      assert.equal(s.type, 'object');
      assert.equal(s.additionalProperties, false);
    }
    assert.deepEqual(Object.keys(schema.install_addon.properties), ['url', 'source', 'id', 'force']);
    assert.deepEqual(schema.install_addon.properties.source.enum, ['curseforge', 'wago', 'wowi', 'github', 'tukui']);
    assert.deepEqual(schema.search_addons.required, ['query']);
    assert.equal(schema.search_addons.properties.limit.type, 'integer');
    assert.deepEqual(schema.update_addons.properties.keys, {
      type: 'array', items: { type: 'string' }, description: 'Keys of the addons to update.',
    });
    assert.deepEqual(schema.remove_addon.required, ['key']);
    assert.deepEqual(Object.keys(schema.restore_addon.properties), ['key', 'backup']);
    assert.deepEqual(schema.restore_addon.required, ['backup']);
    assert.deepEqual(schema.get_status.properties, {});
    assert.equal(tools[7].title, 'Update Quorvane');
  });

  await t.test('get_status', async () => {
    const st = await tool(client, 'get_status');
    assert.equal(st.app_version, '0.1.12');
    assert.deepEqual(st.clients.map((c) => [c.client, c.addons_dir]),
      [['_retail_', p.retail], ['_classic_era_', p.classic]]);
    assert.equal(st.current_client, '_retail_');
    assert.equal(st.addons_dir, p.retail);
    assert.equal(st.backup_dir, path.join(path.dirname(p.retail), 'Quorvane-Backup'));
    // The update site of these tests has no release: its failure is named, the status still answers.
    assert.equal(typeof st.app_update_error, 'string');
    assert.equal(st.app_latest, undefined);
  });

  await t.test('list_addons, all or only the updates', async () => {
    const all = await tool(client, 'list_addons', { check_updates: true });
    assert.equal(all.client, '_retail_');
    assert.equal(all.addons_dir, p.retail);
    assert.equal(all.count, 4);
    assert.deepEqual(all.by_status, { update: 3, ok: 1 });
    const updates = await tool(client, 'list_addons', { only_updates: true });
    assert.equal(updates.count, 4);
    assert.deepEqual(updates.by_status, { update: 3, ok: 1 });
    assert.deepEqual(updates.addons.map((a) => [a.key, a.status, a.version, a.latest, a.source, a.id]).sort(), [
      ['aurabars', 'update', '1.0', '1.1', 'wowi', '3101'],
      ['bagcount', 'update', '2.0', '2.1', 'wowi', '3102'],
      ['casttime', 'update', '0.9', '1.0', 'wowi', '3103'],
    ]);
    assert.deepEqual(updates.addons.find((a) => a.key === 'bagcount').folders, ['BagCount', 'BagCount_Options']);
  });

  await t.test('install_addon by source and id', async () => {
    const dl = byName('Damage Log');
    const r = await tool(client, 'install_addon', { source: 'wowi', id: ` ${dl.uid} ` });
    assert.deepEqual(r, { name: 'Damage Log', version: '5.5', folders: ['DamageLog'], source: 'wowi', id: dl.uid });
    assert.equal(lua(p.retail, 'DamageLog'), code(dl, 'DamageLog'));
    // Installed again: the old folder goes to a backup.
    const again = await tool(client, 'install_addon', { source: 'wowi', id: dl.uid });
    assert.ok(again.backup, JSON.stringify(again));
    assert.deepEqual(folders(again.backup), ['DamageLog']);
    assert.equal(lua(p.retail, 'DamageLog'), code(dl, 'DamageLog'));
  });

  await t.test('an archive for another client needs force, and the assistant is told so', async () => {
    const old = byName('Old Raid Frames');
    const before = folders(p.retail);
    const text = await toolError(client, 'install_addon', { source: 'wowi', id: old.uid });
    assert.match(text, /^в архиве нет версии для Retail: .* \(можно поставить с force=true, если пользователь согласен\)$/);
    assert.deepEqual(folders(p.retail), before);
    const r = await tool(client, 'install_addon', { source: 'wowi', id: old.uid, force: true });
    assert.deepEqual(r.folders, ['OldRaidFrames']);
    assert.ok(fs.existsSync(path.join(p.retail, 'OldRaidFrames', 'OldRaidFrames.toc')));
  });

  await t.test('search_addons, and install_addon by a page address', async () => {
    const dl = byName('Damage Log');
    const found = await tool(client, 'search_addons', { query: 'Damage Log' });
    assert.ok(found.total >= 1, JSON.stringify(found));
    const item = found.results.find((x) => x.name === 'Damage Log');
    assert.ok(item, JSON.stringify(found));
    assert.equal(item.installed_key, 'damagelog');
    assert.match(item.updated, /^\d{4}-\d{2}-\d{2}$/);
    const entry = item.sources.find((x) => x.source === 'wowi');
    assert.equal(entry.id, dl.uid);
    assert.equal(entry.no_download, undefined);
    assert.equal(await toolError(client, 'search_addons', { query: '   ' }), 'пустой запрос');

    const r = await tool(client, 'install_addon', { url: `https://www.wowinterface.com/downloads/info${dl.uid}-DamageLog.html` });
    assert.equal(r.source, 'wowi');
    assert.equal(r.id, dl.uid);
    assert.deepEqual(r.folders, ['DamageLog']);
    assert.deepEqual(folders(r.backup), ['DamageLog']);
    assert.equal(lua(p.retail, 'DamageLog'), code(dl, 'DamageLog'));
    const before = folders(p.retail);
    assert.match(await toolError(client, 'install_addon', { url: 'https://www.wowinterface.com/downloads/info999999-Gone.html' }),
      /WoWInterface/);
    assert.deepEqual(folders(p.retail), before);
  });

  await t.test('update_addons with one key missing', async () => {
    const auras = byName('Aura Bars');
    const r = await tool(client, 'update_addons', { keys: ['aurabars', 'missing'] });
    assert.equal(r.updated, 1);
    assert.equal(r.results.length, 2);
    assert.equal(r.results[0].key, 'aurabars');
    assert.equal(r.results[0].from, '1.0');
    assert.equal(r.results[0].version, '1.1');
    assert.deepEqual(folders(r.results[0].backup), ['AuraBars']);
    assert.deepEqual(r.results[1], { key: 'missing', error: 'такого аддона нет среди установленных' });
    assert.equal(lua(p.retail, 'AuraBars'), code(auras, 'AuraBars'));
  });

  await t.test('update_addons with all', async () => {
    const bags = byName('Bag Count');
    const cast = byName('Cast Time');
    const r = await tool(client, 'update_addons', { all: true });
    assert.equal(r.updated, 2);
    assert.deepEqual(r.results.map((x) => x.key).sort(), ['bagcount', 'casttime']);
    for (const folder of bags.folders) assert.equal(lua(p.retail, folder), code(bags, folder));
    assert.equal(lua(p.retail, 'CastTime'), code(cast, 'CastTime'));
    assert.deepEqual((await tool(client, 'list_addons', { only_updates: true })).addons, []);
  });

  await t.test('remove_addon moves the folders into a backup', async () => {
    const bags = byName('Bag Count');
    const r = await tool(client, 'remove_addon', { key: keyOf(bags) });
    assert.equal(r.removed, 'bagcount');
    for (const folder of bags.folders) {
      assert.ok(!fs.existsSync(path.join(p.retail, folder)), folder);
      assert.equal(lua(r.backup, folder), code(bags, folder));
    }
    assert.ok(Object.values(backups(p.retail)).some((f) => f.includes('BagCount_Options')));
    assert.equal(await toolError(client, 'remove_addon', { key: 'bagcount' }), 'аддон не найден среди установленных');
  });

  await t.test('list_backups and restore_addon put earlier folders back', async () => {
    const auras = byName('Aura Bars');
    const held = await tool(client, 'list_backups', { key: 'aurabars' });
    assert.equal(held.count, 1, JSON.stringify(held));
    assert.deepEqual([held.backups[0].version, held.backups[0].folders, held.backups[0].installed], ['1.0', ['AuraBars'], true]);
    const r = await tool(client, 'restore_addon', { key: 'aurabars', backup: held.backups[0].name });
    assert.equal(r.version, '1.0');
    assert.equal(r.restored_from, held.backups[0].name);
    assert.equal(lua(p.retail, 'AuraBars'), '-- addon\n');
    assert.equal(lua(r.backup, 'AuraBars'), code(auras, 'AuraBars'));
    // Still linked to its site, so the update is offered again.
    const updates = await tool(client, 'list_addons', { only_updates: true });
    assert.deepEqual(updates.addons.map((a) => [a.key, a.latest]), [['aurabars', '1.1']]);

    // The removed addon comes back from the backup its removal made.
    const bags = byName('Bag Count');
    const gone = (await tool(client, 'list_backups', { key: 'bagcount' })).backups[0];
    assert.deepEqual([gone.folders, gone.installed], [['BagCount', 'BagCount_Options'], false]);
    await tool(client, 'restore_addon', { backup: gone.name });
    for (const folder of bags.folders) assert.equal(lua(p.retail, folder), code(bags, folder));
    assert.ok((await tool(client, 'list_backups')).count >= 4);

    const before = folders(p.retail);
    const refused = [
      ['restore_addon', {}, 'нужен backup (имя из list_backups)'],
      ['restore_addon', { backup: '../Quorvane-Backup' }, 'резервная копия "../Quorvane-Backup" не найдена'],
      ['restore_addon', { key: 'casttime', backup: gone.name }, `в резервной копии ${gone.name} нет папок этого аддона`],
      ['list_backups', { key: 5 }, 'неверные аргументы: json: cannot unmarshal number into field key of type string'],
    ];
    for (const [name, args, want] of refused) assert.equal(await toolError(client, name, args), want, JSON.stringify(args));
    assert.deepEqual(folders(p.retail), before);
  });

  await t.test('select_client takes the folder name in any letter case', async () => {
    const st = await tool(client, 'select_client', { client: '_CLASSIC_ERA_' });
    assert.equal(st.current_client, '_classic_era_');
    assert.equal(st.addons_dir, p.classic);
    const list = await tool(client, 'list_addons');
    assert.equal(list.client, '_classic_era_');
    assert.deepEqual(list.addons.map((a) => a.key), ['classicbars']);
    assert.equal((await call(p.url, p.token, '/api/state')).json.current, '_classic_era_');
    assert.equal(await toolError(client, 'select_client', { client: '_ptr_' }),
      'клиент "_ptr_" не найден; список — в get_status');
    assert.equal((await tool(client, 'select_client', { client: '_Retail_' })).current_client, '_retail_');
  });

  await t.test('update_app during and after an install of the page', async () => {
    const halo = byName('Hotkey Halo');
    let release;
    let reached;
    const halfway = new Promise((r) => { reached = r; });
    hold = () => {
      reached();
      return new Promise((r) => { release = r; });
    };
    const install = call(p.url, p.token, '/api/install', { source: 'wowi', id: halo.uid, op: 'page-install' });
    try {
      await halfway;
      // The program under test is no installed copy: that refusal comes first (the order of the
      // update's own refusals is the server's, tested there).
      assert.match(await toolError(client, 'update_app'), /^программа запущена не из установленной копии/);
    } finally {
      hold = async () => {};
      release();
    }
    assert.equal((await install).status, 200);
    assert.equal(lua(p.retail, 'HotkeyHalo'), code(halo, 'HotkeyHalo'));
    assert.match(await toolError(client, 'update_app'), /^программа запущена не из установленной копии/);
  });

  await t.test('wrong arguments fail the tool, not the protocol', async () => {
    assert.equal(await toolError(client, 'remove_addon', { key: 5 }),
      'неверные аргументы: json: cannot unmarshal number into field key of type string');
    assert.equal(await toolError(client, 'install_addon', {}), 'нужен url или source и id');
    assert.equal(await toolError(client, 'update_addons', {}), 'нужны keys или all=true');
    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), /нет инструмента no_such_tool/);
  });

  await t.test('who may not come in', async () => {
    const ping = { jsonrpc: '2.0', id: 1, method: 'ping' };
    const host = `127.0.0.1:${p.port}`;
    const auth = `Bearer ${p.mcpToken}`;
    const cases = [
      { name: 'the token', headers: { Host: host, Authorization: auth }, status: 200 },
      { name: 'a wrong token', headers: { Host: host, Authorization: `Bearer ${'0'.repeat(48)}` }, status: 401 },
      { name: 'a lower-case bearer', headers: { Host: host, Authorization: `bearer ${p.mcpToken}` }, status: 401 },
      { name: 'no token', headers: { Host: host }, status: 401 },
      { name: 'a web page', headers: { Host: host, Authorization: auth, Origin: 'https://example.com' }, status: 403 },
      { name: 'its own page', headers: { Host: host, Authorization: auth, Origin: `http://${host}` }, status: 403 },
      { name: 'a foreign host', headers: { Host: `attacker.example:${p.port}`, Authorization: auth }, status: 403 },
      { name: 'the page\'s port', headers: { Host: new URL(p.url).host, Authorization: auth }, status: 403 },
      { name: 'a GET', method: 'GET', headers: { Host: host, Authorization: auth, Accept: 'text/event-stream' }, status: 405 },
    ];
    for (const c of cases) {
      const r = await raw(p.port, {
        method: c.method || 'POST', headers: { 'Content-Type': 'application/json', ...c.headers },
        body: c.method ? undefined : ping,
      });
      assert.equal(r.status, c.status, c.name);
      if (c.status === 401) {
        assert.equal(r.headers['www-authenticate'], 'Bearer realm="Quorvane"', c.name);
        assert.deepEqual(r.json, { error: 'нужен токен MCP из настроек Quorvane' }, c.name);
      }
      if (c.status === 403) assert.equal(r.text, 'forbidden\n', c.name);
      if (c.status === 405) assert.equal(r.headers.allow, 'POST', c.name);
    }
    await assert.rejects(connect(t, p, { token: 'f'.repeat(48) }), (e) => e.code === 401);
    await assert.rejects(connect(t, p, { scheme: 'bearer' }), (e) => e.code === 401);
  });

  await t.test('batches, notifications and null arguments', async () => {
    const headers = { Host: `localhost:${p.port}`, Authorization: `Bearer ${p.mcpToken}`, 'Content-Type': 'application/json' };
    const batch = await raw(p.port, {
      headers,
      body: [
        { jsonrpc: '2.0', method: 'notifications/initialized' },
        { jsonrpc: '2.0', id: 'a', method: 'ping' },
        { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'get_status', arguments: null } },
      ],
    });
    assert.equal(batch.status, 200);
    assert.equal(batch.headers['content-type'], 'application/json');
    assert.equal(batch.headers['cache-control'], 'no-store');
    assert.equal(batch.json.length, 2);
    assert.deepEqual(batch.json[0], { jsonrpc: '2.0', id: 'a', result: {} });
    assert.equal(batch.json[1].id, 2);
    assert.equal(batch.json[1].result.structuredContent.current_client, '_retail_');
    assert.equal(batch.json[1].result.content[0].text, JSON.stringify(batch.json[1].result.structuredContent, null, 1));

    const note = await raw(p.port, { headers, body: { jsonrpc: '2.0', method: 'notifications/cancelled', params: {} } });
    assert.equal(note.status, 202);
    assert.equal(note.text, '');
    const bad = await raw(p.port, { headers, body: '{"jsonrpc":"2.0","id":1,' });
    assert.deepEqual(bad.json, { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'неверный JSON' } });
    const big = await raw(p.port, { headers, body: `{"jsonrpc":"2.0","id":1,"method":"ping","params":"${'x'.repeat(2 << 20)}"}` });
    assert.equal(big.status, 413);
    assert.equal(big.json.error.code, -32600);
    const deep = await raw(p.port, { headers, body: `{"jsonrpc":"2.0","id":1,"method":"ping","params":${'['.repeat(100000)}${']'.repeat(100000)}}` });
    assert.equal(deep.json.error.code, -32700);
    // The endpoint still serves after all of it.
    await until(async () => (await client.ping()) !== undefined, 5000, 'the endpoint answers');
  });
});

test('a port that is taken leaves the program running without assistants', async (t) => {
  const first = await program(t);
  const second = await program(t, { mcpPort: first.port });
  assert.deepEqual(second.state.mcp, {
    url: `http://127.0.0.1:${first.port}/mcp`,
    token: second.mcpToken,
    running: false,
    error: `порт ${first.port} занят: возможно, запущена другая копия программы`,
  });
  assert.equal((await call(second.url, second.token, '/api/ping')).status, 200);
  // The port still belongs to the first copy, which answers with its own token only.
  const { client } = await connect(t, first);
  assert.equal((await tool(client, 'get_status')).current_client, '_retail_');
  await assert.rejects(connect(t, first, { token: second.mcpToken }), (e) => e.code === 401);
});

test('no endpoint with port 0', async (t) => {
  const { sandbox } = await import('./support.js');
  const { startProgram, tokenOf: tok } = await import('../page/support.js');
  const root = sandbox(t);
  const p = await startProgram(t, root);
  const token = await tok(p.url);
  assert.deepEqual((await call(p.url, token, '/api/state')).json.mcp, { url: '', running: false });
});
