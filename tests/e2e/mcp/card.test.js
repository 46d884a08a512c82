// The settings tab's assistants' card in Chromium against the real program: the endpoint at work
// with the connect command that the official client can use as it stands, an endpoint whose port
// another copy holds, and a program started without one.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { program } from './support.js';
import {
  browser, openPage, artifact, sandbox, startProgram, settingsFile, fakeGame,
} from '../page/support.js';

const settingsTab = (page) => page.locator('.tab[data-view="settings"]').click();

// The address and the header of a connect command as the card writes it.
function parseCommand(command) {
  const m = command.match(/^claude mcp add --scope user --transport http quorvane (\S+) --header "([^"]+)"$/);
  assert.ok(m, command);
  const [name, value] = m[2].split(/: (.*)/s);
  return { url: m[1], header: { [name]: value } };
}

test('the card of a running endpoint gives a command that connects', async (t) => {
  const p = await program(t);
  const b = await browser(t);
  const { page, context, errors } = await openPage(b, p.url, { viewport: { width: 1180, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(p.url).origin });
  await settingsTab(page);
  const card = page.locator('section.card', { has: page.locator('#set-mcp') });
  assert.equal(await card.locator('h2').textContent(), 'MCP для ИИ-ассистентов');
  assert.equal(await page.locator('#set-mcp .mcp-status').textContent(), `Работает: ${p.mcpURL}`);
  assert.match(await page.locator('#set-mcp .mcp-status').getAttribute('class'), /is-ok/);
  const command = await page.locator('#mcp-command').inputValue();
  assert.equal(command, `claude mcp add --scope user --transport http quorvane ${p.mcpURL}`
    + ` --header "Authorization: Bearer ${p.mcpToken}"`);
  assert.equal(await page.locator('#mcp-command').getAttribute('readonly'), '');

  await page.locator('#btn-mcp-copy').click();
  await page.locator('.toast', { hasText: 'Команда скопирован' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);

  await card.scrollIntoViewIfNeeded();
  await card.screenshot({ path: artifact('settings-mcp-card.png') });

  // What the card says is all an assistant needs: the official client connects with it.
  const { url, header } = parseCommand(command);
  const client = new Client({ name: 'from-the-card', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: header } }));
  t.after(() => client.close());
  const status = await client.callTool({ name: 'get_status', arguments: {} });
  assert.equal(status.structuredContent.current_client, '_retail_');
  assert.deepEqual(errors, []);
});

test('the card says why the endpoint is not running', async (t) => {
  const first = await program(t);
  const second = await program(t, { mcpPort: first.port });
  const b = await browser(t);
  const { page, errors } = await openPage(b, second.url);
  await settingsTab(page);
  const line = page.locator('#set-mcp .mcp-status');
  assert.equal(await line.textContent(),
    `Не запущен: порт ${first.port} занят: возможно, запущена другая копия программы`);
  assert.match(await line.getAttribute('class'), /is-err/);
  await page.locator('#set-mcp').screenshot({ path: artifact('settings-mcp-card-port-taken.png') });
  assert.deepEqual(errors, []);
});

test('a program started with --mcp-port 0 shows only that', async (t) => {
  const root = sandbox(t);
  const game = fakeGame(path.join(root, 'games', 'World of Warcraft'), { _retail_: {} });
  settingsFile(path.join(root, 'data'), { wowRoot: game });
  const p = await startProgram(t, root);
  const b = await browser(t);
  const { page, errors } = await openPage(b, p.url);
  await settingsTab(page);
  assert.deepEqual(await page.locator('#set-mcp > *').allTextContents(),
    ['MCP выключен параметром запуска --mcp-port 0.']);
  assert.equal(await page.locator('#mcp-command').count(), 0);
  assert.deepEqual(errors, []);
});
