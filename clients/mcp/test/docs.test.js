// What docs/agent-hosts.md promises beyond the tool tables: its host snippet, the names a root may
// be given by, roots offered by the host, listing limits and the reasons no fixture can provoke.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListRootsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import * as rooted from 'rooted';
import { reason } from '../server.js';
import { PROGRAM, connect, scratch } from './support.js';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));

describe('docs/agent-hosts.md', () => {
  let tmp, root;
  before(() => {
    tmp = scratch();
    root = join(tmp.dir, 'root');
    mkdirSync(join(root, 'many'), { recursive: true });
    for (let i = 0; i <= 1000; i++) writeFileSync(join(root, 'many', `f${i}`), '');
    writeFileSync(join(root, 'f.txt'), 'f\n');
    writeFileSync(join(root, 'long.txt'), 'ab\n' + 'x'.repeat(200_000));
    symlinkSync(root, join(tmp.dir, 'alias'));
  });
  after(() => tmp?.remove());

  test('its host snippet starts the server', async () => {
    const doc = readFileSync(join(REPO, 'docs', 'agent-hosts.md'), 'utf8');
    const config = JSON.parse(/```json\n(.*?)```/s.exec(doc)[1]);
    const { command, args } = config.mcpServers.filesystem;
    const replaced = args.map((a) => a.replace('/opt/rooted/', REPO).replace('/usr/local/bin/rooted', PROGRAM).replace('/home/dev/work', root));
    const client = new Client({ name: 'snippet', version: '1' });
    await client.connect(new StdioClientTransport({ command: command === 'node' ? process.execPath : command, args: replaced, stderr: 'pipe' }));
    try {
      const result = await client.callTool({ name: 'read_text_file', arguments: { path: join(root, 'f.txt') } });
      assert.equal(result.content[0].text, 'f\n');
    } finally {
      await client.close();
    }
  });

  test('takes a root by the path given and by its real path, and never the roots a host offers', async () => {
    const transport = new StdioClientTransport({ command: process.execPath,
      args: [join(REPO, 'clients/mcp/bin/rooted-mcp.js'), '--rooted', PROGRAM, join(tmp.dir, 'alias')], stderr: 'pipe' });
    const client = new Client({ name: 'roots', version: '1' }, { capabilities: { roots: { listChanged: true } } });
    client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots: [{ uri: `file://${tmp.dir}`, name: 'all' }] }));
    await client.connect(transport);
    try {
      await client.sendRootsListChanged();
      const text = async (name, args) => (await client.callTool({ name, arguments: args })).content[0].text;
      assert.equal(await text('read_text_file', { path: join(tmp.dir, 'alias', 'f.txt') }), 'f\n');
      assert.equal(await text('read_text_file', { path: join(root, 'f.txt') }), 'f\n');
      assert.equal(await text('list_allowed_directories', {}), `Allowed directories:\n${join(tmp.dir, 'alias')}`);
      assert.match(await text('list_directory', { path: tmp.dir }), /^Access denied/);
    } finally {
      await client.close();
    }
  });

  test('says when a listing or a tree was cut at 1,000 entries, and reads the head of a long file', async () => {
    const server = await connect([root]);
    try {
      const listing = (await server.call('list_directory', { path: join(root, 'many') })).text.split('\n');
      assert.equal(listing.length, 1001);
      assert.equal(listing[1000], '(only the first 1,000 entries are shown: rooted lists no more of one directory)');
      const tree = (await server.call('directory_tree', { path: root })).text;
      assert.match(tree, /\n\nIncomplete: listed only in part \(more than 1,000 entries\): many$/);
      assert.equal((await server.call('read_text_file', { path: join(root, 'long.txt'), head: 1 })).text, 'ab');
    } finally {
      await server.close();
    }
  });

  test('gives the documented reason for a directory replaced during a call', () => {
    const error = new rooted.ProjectChanged('PROJECT_CHANGED', 1n, 'mkdir', 'a/b', {});
    assert.equal(reason(error, '/w/a/b'), 'A directory on the way to /w/a/b was replaced while the call ran; nothing was done there');
  });
});
