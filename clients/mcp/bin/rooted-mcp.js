#!/usr/bin/env node
// rooted-mcp [--rooted PROGRAM] [--timeout MS] [--] DIR...: the filesystem tools over the DIRs.
import { statSync } from 'node:fs';
import { serve } from '../server.js';

const usage = 'usage: rooted-mcp [--rooted PROGRAM] [--timeout MS] [--] DIR...';
const args = process.argv.slice(2);
const dirs = [];
let program = 'rooted';
let timeout = 30_000;
for (let i = 0; i < args.length; i++) {
  const arg = args[i];
  if (arg === '--') {
    dirs.push(...args.slice(i + 1));
    break;
  } else if (arg === '--rooted' && i + 1 < args.length) {
    program = args[++i];
  } else if (arg === '--timeout' && i + 1 < args.length && /^[1-9]\d*$/.test(args[i + 1])) {
    timeout = Number(args[++i]);
  } else if (arg === '--help' || arg === '-h') {
    console.log(usage);
    process.exit(0);
  } else if (arg.startsWith('--')) {
    console.error(`rooted-mcp: unknown option ${arg}\n${usage}`);
    process.exit(2);
  } else {
    dirs.push(arg);
  }
}
if (dirs.length === 0) {
  console.error(`rooted-mcp: name at least one allowed directory\n${usage}`);
  process.exit(2);
}
for (const dir of dirs) {
  let directory = false;
  try {
    directory = statSync(dir).isDirectory();
  } catch {
    // Reported below.
  }
  if (!directory) {
    console.error(`rooted-mcp: not a directory: ${dir}`);
    process.exit(2);
  }
}
try {
  await serve(dirs, { program, timeout });
} catch (error) {
  console.error(`rooted-mcp: ${error.message}`);
  process.exit(1);
}
