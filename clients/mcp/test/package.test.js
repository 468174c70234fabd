// The package carries the version the program and its clients share, and reports it to hosts.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test } from 'node:test';
import { connect, scratch } from './support.js';

const REPO = fileURLToPath(new URL('../../../', import.meta.url));
const json = (...p) => JSON.parse(readFileSync(join(REPO, ...p), 'utf8'));

test('its version is that of VERSION, in the package, its lock file and the server it starts', async () => {
  const version = readFileSync(join(REPO, 'VERSION'), 'utf8').trim();
  const lock = json('clients', 'mcp', 'package-lock.json');
  assert.deepEqual([json('clients', 'mcp', 'package.json').version, lock.version, lock.packages[''].version, lock.packages['../node'].version],
    [version, version, version, version]);
  const tmp = scratch();
  mkdirSync(join(tmp.dir, 'root'));
  const server = await connect([join(tmp.dir, 'root')]);
  try {
    assert.deepEqual(server.client.getServerVersion(), { name: 'rooted-mcp', version });
  } finally {
    await server.close();
    tmp.remove();
  }
});
