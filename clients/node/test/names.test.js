// Names the service cannot spell: a byte that is not UTF-8 comes back as U+FFFD, which the
// protocol cannot map back, so such an entry is kept apart from the ones that can be read.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { withFixture } from './support.js';

const UNSPELLABLE = [['d/bad\ufffd', 'file'], ['d/bad\ufffd', 'file'], ['d/sub\ufffd', 'directory'], ['d/sub\ufffd', 'directory']];
const sorted = (entries) => entries.map((e) => [e.path, e.type]).sort();

test('walks and listings keep unspellable names apart', { skip: process.platform === 'win32' }, withFixture(async (f) => {
  const d = Buffer.from(join(f.top, 'd'));
  mkdirSync(d);
  const name = (n) => Buffer.concat([d, Buffer.from('/'), n]);
  // Beside a name truly holding U+FFFD, one whose byte is no UTF-8: both list as "bad\ufffd".
  writeFileSync(name(Buffer.from([0x62, 0x61, 0x64, 0xff])), 'undecodable');
  writeFileSync(name(Buffer.from('bad\ufffd')), 'replacement');
  mkdirSync(name(Buffer.from([0x73, 0x75, 0x62, 0xfe])));
  f.file('work/d/sub\ufffd/inner.txt', 'inner'); // a directory truly named with U+FFFD
  f.file('work/d/good.txt', 'good');
  const s = await f.service();
  const walk = await s.walk();
  assert.deepEqual(sorted(walk.entries), [['d', 'directory'], ['d/good.txt', 'file']]);
  assert.deepEqual(sorted(walk.unspellable), UNSPELLABLE);
  assert.deepEqual(walk.unvisited, []);
  assert.equal(walk.complete, false);
  const walking = s.iterWalk();
  const entries = [];
  for await (const e of walking) entries.push(e);
  assert.deepEqual(sorted(entries), [['d', 'directory'], ['d/good.txt', 'file']]);
  assert.deepEqual(sorted(walking.unspellable), UNSPELLABLE);
  assert.equal(walking.complete, false);
  const listing = await s.list('d');
  assert.deepEqual(listing.entries, [{ name: 'good.txt', type: 'file' }]);
  assert.deepEqual(listing.unspellable.map((e) => e.name).sort(), ['bad\ufffd', 'bad\ufffd', 'sub\ufffd', 'sub\ufffd']);
  // What the name would reach is the file truly named with U+FFFD, not the one listed.
  assert.equal((await s.readText('d/bad\ufffd')).text, 'replacement');
}));
