// The package as shipped: its version, its type declarations, and the schema check the other
// tests rely on.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { responseProblems } from './schema.js';
import { REPO, rooted } from './support.js';

test('the version is the one in VERSION', () => {
  const version = readFileSync(join(REPO, 'VERSION'), 'utf8').trim();
  assert.equal(rooted.version, version);
  assert.equal(JSON.parse(readFileSync(join(REPO, 'clients', 'node', 'package.json'), 'utf8')).version, version);
});

test('every export is declared, and every declared value exported', () => {
  const declarations = readFileSync(join(REPO, 'clients', 'node', 'index.d.ts'), 'utf8');
  const declared = new Set([...declarations.matchAll(/^export declare (?:const|function|class) (\w+)/gm)].map((m) => m[1]));
  assert.deepEqual([...declared].sort(), Object.keys(rooted).sort());
});

test('the schema check rejects what the schema forbids', () => {
  const good = '{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false}';
  assert.deepEqual(responseProblems(good, rooted.parseResponse), []);
  assert.deepEqual(responseProblems('{"id":9223372036854775807,"error":"PROJECT_CHANGED","hasUnread":false,"bytesWritten":0,"truncated":false}', rooted.parseResponse), []);
  for (const bad of [
    '{"id":1,"hasUnread":false,"bytesWritten":0}',
    '{"id":1,"error":"NOPE","hasUnread":false,"bytesWritten":0,"truncated":false}',
    '{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false,"extra":1}',
    '{"id":1,"bytes":"abc","hasUnread":false,"bytesWritten":0,"truncated":false}',
    '{"id":1,"error":"ROOTED_FILESYSTEM_REFUSED","bytes":"YWJj","hasUnread":false,"bytesWritten":0,"truncated":false}',
    '{"id":1,"hasUnread":false,"bytesWritten":2000001,"truncated":false}',
    '{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":true}',
    '{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false,"identity":"ABC"}',
    '{"id":1,"hasUnread":false,"bytesWritten":0,"entries":[{"name":"a","type":"link"}],"truncated":false}',
    '{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false,"entries":[{"name":"a","type":"file"}]}',
    '{"id":9223372036854775808,"hasUnread":false,"bytesWritten":0,"truncated":false}',
  ]) {
    assert.notDeepEqual(responseProblems(bad, rooted.parseResponse), [], bad);
  }
});
