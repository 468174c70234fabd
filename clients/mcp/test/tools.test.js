// Every tool through the SDK's client over stdio: what it answers, and the reasons it gives when
// the path leads outside, the object is of the wrong kind, or a limit is passed.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { connect, scratch } from './support.js';

describe('tools', () => {
  let tmp, root, outside, server;

  before(async () => {
    tmp = scratch();
    root = join(tmp.dir, 'root');
    outside = join(tmp.dir, 'outside');
    for (const d of ['src/deep', 'docs', 'edit']) mkdirSync(join(root, d), { recursive: true });
    mkdirSync(outside);
    writeFileSync(join(outside, 'secret.txt'), 'OUTSIDE\n');
    writeFileSync(join(root, 'notes.txt'), 'one\ntwo\nthree\n');
    writeFileSync(join(root, 'src/a.js'), 'let a = 1;\n');
    writeFileSync(join(root, 'src/deep/b.md'), '# b\n');
    writeFileSync(join(root, 'docs/c.md'), '# c\n');
    writeFileSync(join(root, 'long.txt'), 'x'.repeat(200_000) + '\ny\n');
    writeFileSync(join(root, 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9, 0x0a]));
    symlinkSync(outside, join(root, 'out'));
    symlinkSync(join(outside, 'secret.txt'), join(root, 'secret-link.txt'));
    server = await connect([root]);
  });

  after(async () => {
    await server?.close();
    tmp?.remove();
  });

  test('lists the reference tools it serves, and leaves out those rooted cannot serve', async () => {
    const names = (await server.client.listTools()).tools.map((t) => t.name).sort();
    assert.deepEqual(names, ['create_directory', 'directory_tree', 'edit_file', 'get_file_info', 'list_allowed_directories',
      'list_directory', 'move_file', 'read_file', 'read_multiple_files', 'read_text_file', 'search_files', 'write_file']);
  });

  test('answers each reading tool as the reference shapes its results', async () => {
    const cases = [
      ['read_text_file', { path: join(root, 'notes.txt') }, 'one\ntwo\nthree\n'],
      ['read_text_file', { path: 'notes.txt' }, 'one\ntwo\nthree\n'], // relative: from the first root
      ['read_text_file', { path: join(root, 'notes.txt'), head: 2 }, 'one\ntwo'],
      ['read_text_file', { path: join(root, 'notes.txt'), tail: 1 }, 'three\n'],
      ['read_text_file', { path: join(root, 'long.txt'), head: 0 }, ''],
      ['read_file', { path: join(root, 'src/a.js') }, 'let a = 1;\n'],
      ['read_text_file', { path: join(root, 'latin1.txt') }, 'caf\ufffd\n'],
      ['read_multiple_files', { paths: [join(root, 'notes.txt'), join(root, 'src/a.js')] },
        `${join(root, 'notes.txt')}:\none\ntwo\nthree\n\n\n---\n${join(root, 'src/a.js')}:\nlet a = 1;\n\n`],
      ['list_directory', { path: root },
        '[DIR] docs\n[DIR] edit\n[FILE] latin1.txt\n[FILE] long.txt\n[FILE] notes.txt\n[OTHER] out\n[OTHER] secret-link.txt\n[DIR] src'],
      ['list_directory', { path: join(root, 'src') }, '[FILE] a.js\n[DIR] deep'],
      ['search_files', { path: root, pattern: '**/*.md' }, `${join(root, 'docs/c.md')}\n${join(root, 'src/deep/b.md')}`],
      ['search_files', { path: root, pattern: '*.md' }, 'No matches found'],
      ['search_files', { path: root, pattern: '**/*.md', excludePatterns: ['deep'] }, join(root, 'docs/c.md')],
      ['search_files', { path: join(root, 'src'), pattern: 'deep' }, join(root, 'src/deep')],
      ['list_allowed_directories', {}, `Allowed directories:\n${root}`],
    ];
    for (const [name, args, want] of cases) {
      const { text, isError } = await server.call(name, args);
      assert.equal(isError, false, `${name} ${JSON.stringify(args)}: ${text}`);
      assert.equal(text, want, `${name} ${JSON.stringify(args)}`);
    }
  });

  test('directory_tree nests the walk, skips excluded entries and shows links as other', async () => {
    const tree = JSON.parse((await server.call('directory_tree', { path: join(root, 'src') })).text);
    assert.deepEqual(tree, [
      { name: 'a.js', type: 'file' },
      { name: 'deep', type: 'directory', children: [{ name: 'b.md', type: 'file' }] },
    ]);
    const top = JSON.parse((await server.call('directory_tree', { path: root, excludePatterns: ['src', '*.txt'] })).text);
    assert.deepEqual(top.map((n) => [n.name, n.type]), [['docs', 'directory'], ['edit', 'directory'], ['out', 'other']]);
  });

  test('writes, edits and creates directories as asked', async () => {
    const file = join(root, 'edit', 'w.txt');
    assert.equal((await server.call('write_file', { path: file, content: 'alpha\nbeta\n' })).text, `Successfully wrote to ${file}`);
    assert.equal((await server.call('write_file', { path: file, content: 'alpha\nbeta\ngamma\n' })).isError, false);
    assert.equal(readFileSync(file, 'utf8'), 'alpha\nbeta\ngamma\n');

    const dry = await server.call('edit_file', { path: file, edits: [{ oldText: 'beta', newText: 'BETA' }], dryRun: true });
    assert.equal(dry.isError, false, dry.text);
    assert.match(dry.text, /^```diff\n/);
    assert.match(dry.text, /\n-beta\n\+BETA\n/);
    assert.equal(readFileSync(file, 'utf8'), 'alpha\nbeta\ngamma\n', 'a dry run leaves the file');
    const edited = await server.call('edit_file', {
      path: file, edits: [{ oldText: 'alpha', newText: 'one' }, { oldText: 'gamma\n', newText: '' }],
    });
    assert.equal(edited.isError, false, edited.text);
    assert.equal(readFileSync(file, 'utf8'), 'one\nbeta\n');

    const dos = join(root, 'edit', 'dos.txt');
    writeFileSync(dos, 'one\r\ntwo\r\nthree\r\n');
    const lines = await server.call('edit_file', { path: dos, edits: [{ oldText: 'one\ntwo\n', newText: '1\n2\n' }] });
    assert.equal(lines.isError, false, lines.text);
    assert.equal(readFileSync(dos, 'utf8'), '1\r\n2\r\nthree\r\n', 'line feeds match CR LF lines, which stay CR LF');

    const nested = join(root, 'edit', 'made', 'deeper', 'deepest');
    assert.equal((await server.call('create_directory', { path: nested })).text, `Successfully created directory ${nested}`);
    assert.ok(existsSync(nested));
    for (const again of [nested, root]) assert.equal((await server.call('create_directory', { path: again })).isError, false);
  });

  test('refuses with a reason and touches nothing outside', async () => {
    const missing = join(root, 'missing.txt');
    const cases = [
      ['read_text_file', { path: join(outside, 'secret.txt') }, /^Access denied - path outside allowed directories/],
      ['read_text_file', { path: join(root, '..', 'outside', 'secret.txt') }, /^Access denied/],
      ['read_text_file', { path: '../outside/secret.txt' }, /^Access denied/],
      ['read_text_file', { path: join(root, 'out', 'secret.txt') }, /^Refused by rooted: .*a link/],
      ['read_text_file', { path: join(root, 'secret-link.txt') }, /^Refused by rooted/],
      ['read_text_file', { path: missing }, /^Not found: /],
      ['read_text_file', { path: join(root, 'src') }, /^Refused by rooted: .*a directory where a file is needed/],
      ['read_text_file', { path: join(root, 'notes.txt'), head: 1, tail: 1 }, /^Cannot specify both head and tail/],
      ['read_text_file', { path: join(root, 'notes.txt'), head: -1 }, /^head is a count of lines/],
      ['read_text_file', { path: join(root, 'long.txt') }, /is longer than the 200,000 characters rooted reads.*read its beginning with head/],
      ['read_text_file', { path: join(root, 'long.txt'), tail: 1 }, /its end cannot be read/],
      ['read_text_file', { path: join(root, 'long.txt'), head: 2 }, /its first 2 lines go beyond the 200,000 characters/],
      ['list_directory', { path: join(root, 'out') }, /^Refused by rooted/],
      ['list_directory', { path: join(root, 'notes.txt') }, /^Not found: /],
      ['directory_tree', { path: join(root, 'out') }, /^Refused by rooted/],
      ['search_files', { path: join(root, 'out'), pattern: '*' }, /^Refused by rooted/],
      ['write_file', { path: join(root, 'out', 'planted.txt'), content: 'x' }, /^Refused by rooted/],
      ['write_file', { path: join(root, 'secret-link.txt'), content: 'x' }, /^Refused by rooted: .*names a link to write through/],
      ['write_file', { path: join(root, 'nodir', 'f.txt'), content: 'x' }, /^Not found: /],
      ['write_file', { path: join(root, 'edit', 'big.txt'), content: 'x'.repeat(2_000_001) }, /takes 2,000,001 bytes of UTF-8; rooted writes at most 2,000,000/],
      ['write_file', { path: join(root, 'edit', 'escaped.txt'), content: '\u0001'.repeat(1_000_000) }, /^Too large for one rooted request \(6,000,0\d\d bytes, at most 4,194,304\)$/],
      ['edit_file', { path: join(root, 'notes.txt'), edits: [{ oldText: 'four', newText: '4' }] }, /^Could not find exact match for edit:\nfour$/],
      ['edit_file', { path: join(root, 'secret-link.txt'), edits: [{ oldText: 'OUTSIDE', newText: 'x' }] }, /^Refused by rooted/],
      ['edit_file', { path: join(root, 'long.txt'), edits: [{ oldText: 'y', newText: 'z' }] }, /cannot be edited whole/],
      ['edit_file', { path: join(root, 'latin1.txt'), edits: [{ oldText: 'caf', newText: 'x' }] }, /is not UTF-8 text/],
      ['create_directory', { path: join(root, 'out', 'planted') }, /^Refused by rooted/],
      ['create_directory', { path: join(root, 'notes.txt', 'sub') }, /^Already exists|^Refused by rooted/],
      ['create_directory', { path: join(outside, 'planted') }, /^Access denied/],
      ['move_file', { source: join(root, 'notes.txt'), destination: join(root, 'n.txt') }, /^move_file is not available: rooted has no operation that moves/],
      ['get_file_info', { path: join(root, 'notes.txt') }, /^get_file_info is not available: rooted reports no sizes, times/],
      ['read_text_file', { path: join(root, 'a'.repeat(5000)) }, /^Over a rooted limit: .*904 over the limit of 4096/],
      ['read_text_file', { path: 7 }, /^MCP error -32602: Input validation error/],
      ['read_multiple_files', { paths: [] }, /^MCP error -32602: Input validation error/],
      ['no_such_tool', {}, /^MCP error -32602: Tool no_such_tool not found/],
    ];
    for (const [name, args, pattern] of cases) {
      const { text, isError } = await server.call(name, args);
      const label = `${name} ${JSON.stringify(args).slice(0, 120)}`;
      assert.equal(isError, true, `${label}: ${text}`);
      assert.match(text, pattern, label);
      assert.doesNotMatch(text, /OUTSIDE|\n\s+at /, `${label}: no outside content, no stack`);
    }
    assert.deepEqual(readdirSync(outside), ['secret.txt']);
    assert.equal(readFileSync(join(outside, 'secret.txt'), 'utf8'), 'OUTSIDE\n');
    assert.equal(readFileSync(join(root, 'notes.txt'), 'utf8'), 'one\ntwo\nthree\n');
    assert.ok(!existsSync(join(root, 'n.txt')));

    const mixed = await server.call('read_multiple_files', { paths: [join(root, 'out', 'secret.txt'), join(root, 'notes.txt')] });
    assert.equal(mixed.isError, false);
    assert.match(mixed.text, /^.*out\/secret\.txt: Error - Refused by rooted.*\n---\n.*notes\.txt:\none\n/s);
    assert.doesNotMatch(mixed.text, /OUTSIDE/);
  });
});
