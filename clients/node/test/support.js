// What the client tests share: the program under test, fixture trees, and a check of every
// response line against the documented response schema.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, realpathSync, rmdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as rooted from '../index.js';
import { responseProblems } from './schema.js';

export { rooted };
export const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const PROGRAM = process.env.ROOTED_TEST_PROGRAM || join(REPO, 'build', 'linux', 'rooted');

/**
 * The digest the service must report for a Linux directory, from the system's own tools rather
 * than the client: stat for dev and ino, then lsattr's inode generation where the file system has
 * one, else stat's birth time.
 */
export function outsideDigest(path) {
  const run = (command, args) => spawnSync(command, args, { encoding: 'utf8' });
  let text = run('stat', ['-L', '-c', '%d:%i', path]).stdout.trim();
  const generation = run('lsattr', ['-dv', path]);
  if (generation.status === 0) text += `:${generation.stdout.trim().split(/\s+/)[0]}`;
  else text += `:${run('stat', ['-L', '-c', '%.9W', path]).stdout.trim()}`;
  return createHash('sha256').update(text).digest('hex');
}

/**
 * Where the digest rests on the birth time, which the kernel keeps to its clock tick, waits until
 * a directory made beside path gets another birth time, so that one made again in place of path
 * can be told from it; at once where the file system reports an inode generation.
 */
export function waitForNextBirthTick(path) {
  if (spawnSync('lsattr', ['-dv', path]).status === 0) return;
  const birth = (p) => statSync(p, { bigint: true }).birthtimeNs;
  const was = birth(path);
  for (;;) {
    mkdirSync(`${path}.tick`);
    const now = birth(`${path}.tick`);
    rmdirSync(`${path}.tick`);
    if (now !== was) return;
  }
}

/** A fresh tree for one test, removed afterwards; responses checked when it is disposed. */
export class Fixture {
  constructor() {
    this.base = realpathSync(mkdtempSync(join(tmpdir(), 'rooted-node-')));
    this.top = this.dir('work');
    this.services = [];
    this.responses = 0;
    this.problems = [];
    this.check = (line) => {
      this.responses++;
      this.problems.push(...responseProblems(line, rooted.parseResponse));
    };
  }

  dir(relative) {
    const path = join(this.base, relative);
    mkdirSync(path, { recursive: true });
    return path;
  }

  file(relative, data = '') {
    const path = join(this.base, relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, data);
    return path;
  }

  async service(roots = [this.top], options = {}) {
    const service = await rooted.Service.start(roots, { program: PROGRAM, onResponse: this.check, ...options });
    this.services.push(service);
    return service;
  }

  /** A stand-in for the program: a script run by this Node. */
  fake(body) {
    const path = this.file(`fake-${this.services.length}-${Math.random().toString(36).slice(2)}.mjs`, body);
    return [process.execPath, path];
  }

  async dispose() {
    for (const s of this.services) await s.close();
    rmSync(this.base, { recursive: true, force: true });
    assert.deepEqual(this.problems, [], 'responses that break the schema');
  }
}

/** Runs fn with a fresh fixture, disposing of it afterwards. */
export function withFixture(fn) {
  return async () => {
    const f = new Fixture();
    try {
      await fn(f);
    } finally {
      await f.dispose();
    }
  };
}
