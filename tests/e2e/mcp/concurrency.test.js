// An assistant and the page at work on the same game at once: rounds of concurrent tool calls
// (install, update, remove) and page routes (update, ignore, a switch of the client and back).
// Whatever order the operations take, the record of what is installed must agree with the
// folders, nothing may be lost, and every request must come back.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  program, connect, catalogue, folders, backups, call, tool,
} from './support.js';

const ROUNDS = 20;
const DEADLINE = 60000;

// The promise's value, or a failure naming what did not come back in time.
function inTime(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not come back within ${DEADLINE} ms`)), DEADLINE);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A tool call as {ok, value} or {ok: false, text}: under concurrency a tool may fail for a good
// reason (the client switched under it), and the test looks at what it did.
async function attempt(client, name, args) {
  const r = await client.callTool({ name, arguments: args });
  return r.isError ? { ok: false, text: r.content[0].text } : { ok: true, value: r.structuredContent };
}

test('an assistant and the page at once', async (t) => {
  const extras = Array.from({ length: ROUNDS }, (_, r) => ({
    uid: String(6000 + r), name: `Extra ${r}`, folders: [`Extra${r}`], latest: '1.0',
  }));
  const addons = [...catalogue(), ...extras];
  const p = await program(t, { addons });
  const { client } = await connect(t, p);
  const byName = (name) => addons.find((a) => a.name === name);
  const auras = byName('Aura Bars');
  const cast = byName('Cast Time');
  const installed = new Set();  // extra folders that a tool said it installed
  const removed = new Set();  // and those it said it moved into a backup, checked there at once
  const outcomes = [];

  for (let r = 0; r < ROUNDS; r++) {
    auras.latest = `1.${r + 2}`;
    cast.latest = `2.${r}`;
    p.publish(auras);
    p.publish(cast);
    const page = async () => {
      await call(p.url, p.token, '/api/settings', { client: '_classic_era_' });
      await call(p.url, p.token, '/api/settings', { client: '_retail_' });
    };
    const jobs = [
      attempt(client, 'install_addon', { source: 'wowi', id: extras[r].uid }).then((o) => {
        if (o.ok) installed.add(extras[r].folders[0]);
        return ['install', o];
      }),
      attempt(client, 'update_addons', { keys: ['aurabars'] }).then((o) => ['update', o]),
      r > 0 ? attempt(client, 'remove_addon', { key: `extra${r - 1}` }).then((o) => {
        if (o.ok) {
          // The 20 newest backups are kept: look before later rounds prune this one.
          const folder = extras[r - 1].folders[0];
          assert.deepEqual(folders(o.value.backup), [folder]);
          assert.ok(!fs.existsSync(path.join(p.retail, folder)) || !fs.existsSync(path.join(p.classic, folder)));
          removed.add(folder);
        }
        return ['remove', o];
      }) : null,
      call(p.url, p.token, '/api/update', { key: 'casttime', source: 'wowi', id: cast.uid, op: `cast-${r}` })
        .then((o) => ['page update', o]),
      call(p.url, p.token, '/api/ignore', { key: 'qlp_core', ignored: r % 2 === 0 }).then((o) => ['page ignore', o]),
      page().then(() => ['page client', null]),
    ].filter(Boolean);
    outcomes.push(...await inTime(Promise.all(jobs), `round ${r}`));
  }

  await t.test('every request answered, with a result or a reason', () => {
    for (const [what, o] of outcomes) {
      if (!o) continue;
      if ('ok' in o) {
        // A tool fails only for a reason it names (such as an addon that the other client has).
        if (!o.ok) assert.match(o.text, /^(аддон не найден среди установленных|в архиве нет версии для Classic Era)/, `${what}: ${o.text}`);
      } else {
        assert.ok([200, 400].includes(o.status), `${what}: ${o.status} ${o.text}`);
      }
    }
    assert.ok(outcomes.filter(([w, o]) => w === 'install' && o.ok).length > 0, 'some installs went through');
  });

  await t.test('state.json is valid and agrees with the folders', () => {
    const state = JSON.parse(fs.readFileSync(path.join(p.dataDir, 'state.json'), 'utf8'));
    const dirs = { [p.retail.toLowerCase()]: p.retail, [p.classic.toLowerCase()]: p.classic };
    for (const [key, rec] of Object.entries(state.installs)) {
      const dir = dirs[key];
      assert.ok(dir, `a record for an unknown folder ${key}`);
      const recorded = new Set();
      for (const pkg of rec.packages || []) {
        for (const folder of pkg.folders) {
          assert.ok(fs.existsSync(path.join(dir, folder, `${folder}.toc`)), `${folder} recorded in ${key} but missing`);
          assert.ok(!recorded.has(folder), `${folder} recorded twice in ${key}`);
          recorded.add(folder);
        }
      }
      // Every extra addon in a folder came from the program, so it has its record there.
      for (const folder of folders(dir).filter((f) => f.startsWith('Extra'))) {
        assert.ok(recorded.has(folder), `${folder} in ${key} without a record`);
      }
    }
  });

  await t.test('nothing was lost', () => {
    const retail = folders(p.retail);
    for (const folder of ['AuraBars', 'BagCount', 'BagCount_Options', 'CastTime', 'QLP_Core']) {
      assert.ok(retail.includes(folder), `${folder} is gone from Retail`);
    }
    assert.ok(folders(p.classic).includes('ClassicBars'));
    const present = new Set([...retail, ...folders(p.classic)]);
    for (const folder of installed) assert.ok(present.has(folder) || removed.has(folder), `${folder} was lost`);
    assert.ok(removed.size > 0, 'some removals went through');
    // Old backups were pruned to the newest 20 on each side.
    for (const dir of [p.retail, p.classic]) assert.ok(Object.keys(backups(dir)).length <= 20, dir);
    // Half-made work is cleared: no staging folders, no downloads.
    for (const dir of [p.retail, p.classic]) {
      assert.ok(!fs.existsSync(path.join(path.dirname(dir), 'Quorvane-Staging')), `staging left beside ${dir}`);
    }
    const downloads = path.join(p.dataDir, 'cache', 'downloads');
    assert.deepEqual(folders(downloads), []);
  });

  await t.test('no operation is still counted as running', async () => {
    assert.match((await client.callTool({ name: 'update_app', arguments: {} })).content[0].text,
      /^программа запущена не из установленной копии/);
    const st = await tool(client, 'get_status');
    assert.equal(st.current_client, '_retail_');
  });
});
