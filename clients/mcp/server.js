// Filesystem tools for agent hosts, served over standard input and output, each one carried out by
// one rooted service over the approved directories.
import { readFileSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { createTwoFilesPatch } from 'diff';
import { minimatch } from 'minimatch';
import { z } from 'zod';
import * as rooted from 'rooted';

export const version = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version;

/** A failure the tool reports as it stands: the reason is the message. */
export class ToolError extends Error {}

const number = (n) => n.toLocaleString('en-US');
const caseless = process.platform === 'win32';
const same = (a, b) => (caseless ? a.toLowerCase() === b.toLowerCase() : a === b);

// Roots and paths ---------------------------------------------------------------------------------

/**
 * The approved directories, each with its identity read now and the names it may be given by: the
 * absolute path as given and, when it differs, its real path.
 */
export function approve(dirs) {
  return dirs.map((dir) => {
    const root = rooted.rootOf(dir);
    const names = [root.path];
    try {
      const real = realpathSync(root.path);
      if (!same(real, root.path)) names.push(real);
    } catch {
      // rootOf has just read it; a directory that vanished since fails at init.
    }
    return { ...root, names };
  });
}

function within(base, absolute) {
  if (same(base, absolute)) return '';
  const prefix = base.endsWith(path.sep) ? base : base + path.sep;
  if (absolute.length > prefix.length && same(absolute.slice(0, prefix.length), prefix)) {
    return absolute.slice(prefix.length);
  }
  return null;
}

/**
 * Where a path given to a tool lies: the root it falls in (the innermost one when roots nest) and
 * the path beneath it, with "/" between elements. A relative path is taken from the first root.
 * This is only a lexical choice of root: rooted itself resolves every element beneath it.
 */
export function locate(roots, given) {
  const absolute = path.resolve(roots[0].path, given);
  let found = null;
  roots.forEach((root, index) => {
    for (const name of root.names) {
      const rest = within(name, absolute);
      if (rest !== null && (found === null || name.length > found.base.length)) {
        found = { root: index, base: name, rest };
      }
    }
  });
  if (found === null) {
    throw new ToolError(`Access denied - path outside allowed directories: ${given} not in ${roots.map((r) => r.path).join(', ')}`);
  }
  const relative = found.rest.split(path.sep).filter((p) => p !== '').join('/') || '.';
  const shown = found.rest === '' ? roots[found.root].path : path.join(roots[found.root].path, found.rest);
  return { root: found.root, path: relative, shown };
}

// The rooted service ------------------------------------------------------------------------------

/**
 * One rooted service for the roots, started again on the next call once it has ended. A restart
 * approves the identities read when the server started, so a root replaced since is refused.
 */
export class Backend {
  constructor(roots, { program = 'rooted', timeout = 30_000 } = {}) {
    this.roots = roots;
    this.program = program;
    this.timeout = timeout;
    this._service = null;
    this.starts = 0;
  }

  service() {
    if (this._service === null) {
      this.starts++;
      const starting = rooted.Service.start(
        this.roots.map(({ path: p, dev, ino }) => ({ path: p, dev, ino })),
        { program: this.program, timeout: this.timeout, stderr: 'inherit' });
      this._service = starting;
      starting.then((service) => {
        service.process.on('close', () => {
          if (this._service === starting) this._service = null;
        });
      }, () => {
        if (this._service === starting) this._service = null;
      });
    }
    return this._service;
  }

  async close() {
    const current = this._service;
    this._service = null;
    if (current === null) return;
    try {
      await (await current).close();
    } catch {
      // It never started; nothing is left to close.
    }
  }
}

/** A short reason for a failure, one a model can act on; never a stack. */
export function reason(error, shown) {
  if (error instanceof ToolError) return error.message;
  if (error instanceof rooted.NotFound) return `Not found: ${shown} (it, or a directory on the way to it, does not exist, or a file stands where a directory is needed)`;
  if (error instanceof rooted.Exists && error.detail) {
    // A directory on the way exists but cannot be entered: a file, or a link rooted does not follow.
    return `Refused by rooted: ${shown} (${error.path} ${error.detail})`;
  }
  if (error instanceof rooted.Exists) return `Already exists: ${shown}`;
  if (error instanceof rooted.Refused) {
    return `Refused by rooted: ${shown} (the path leads out of the allowed directory through '..', a link or a device name, ` +
      'or names a link to write through, or the wrong kind of object: a directory where a file is needed or the other way round)';
  }
  if (error instanceof rooted.ProjectChanged) return `A directory on the way to ${shown} was replaced while the call ran; nothing was done there`;
  if (error instanceof rooted.RootChanged) return 'The allowed directory was replaced since the server started; the server has to be restarted to approve the new one';
  if (error instanceof rooted.LineTooLong) return `Too large for one rooted request (${number(error.size)} bytes, at most ${number(error.limit)})`;
  // The client checks every limit it knows before sending and says which one, by how much.
  if (error instanceof rooted.LimitExceeded) return `Over a rooted limit: ${error.message}`;
  if (error instanceof rooted.InvalidPath) return `Refused by rooted: ${shown} (${error.message})`;
  if (error instanceof rooted.ServiceTimeout) return 'The rooted service did not answer in time and was ended; the next call starts it again';
  if (error instanceof rooted.ServiceEnded) return `The rooted service ended (${error.message}); the next call starts it again`;
  if (error instanceof rooted.ProgramNotFound) return error.message;
  if (error instanceof TypeError || error instanceof RangeError) return error.message;
  return `Failed: ${error && error.message ? error.message : String(error)}`;
}

// Tools -------------------------------------------------------------------------------------------

const TEXT = { content: z.string() };
const READ_ONLY = { readOnlyHint: true, openWorldHint: false };

const text = (value) => ({ content: [{ type: 'text', text: value }], structuredContent: { content: value } });
const failure = (value) => ({ content: [{ type: 'text', text: value }], isError: true });

function lineCount(value, name) {
  if (value === undefined) return undefined;
  if (!Number.isInteger(value) || value < 0) throw new ToolError(`${name} is a count of lines: a whole number, 0 or more`);
  return value;
}

function excluded(relative, patterns) {
  return patterns.some((p) => minimatch(relative, p, { dot: true }) || minimatch(relative, `**/${p}`, { dot: true }));
}

const fence = (body) => '`'.repeat(Math.max(3, ...Array.from(body.matchAll(/`+/g), (m) => m[0].length + 1)));

/** The tools, registered on server, each carried out through backend. */
export function registerTools(server, backend) {
  const roots = backend.roots;

  // Runs one tool call: where the path lies, the service, and the reason when anything fails.
  const tool = (name, config, body) => {
    server.registerTool(name, { outputSchema: TEXT, ...config }, async (args) => {
      let shown = args.path ?? '';
      try {
        return text(await body(args, (given) => {
          const place = locate(roots, given);
          shown = place.shown;
          return place;
        }));
      } catch (error) {
        return failure(reason(error, shown));
      }
    });
  };

  const on = async () => backend.service();

  async function readWhole(place, { fatal }) {
    const service = await on();
    const { text: content, hasUnread } = await service.readText(place.path, rooted.READ_LIMIT, { root: place.root, fatal });
    return { content, hasUnread };
  }

  async function readTextFile({ path: given, head, tail }, where) {
    head = lineCount(head, 'head');
    tail = lineCount(tail, 'tail');
    if (head !== undefined && tail !== undefined) throw new ToolError('Cannot specify both head and tail parameters simultaneously');
    const place = where(given);
    const { content, hasUnread } = await readWhole(place, { fatal: false });
    if (head !== undefined) {
      const lines = content.split('\n');
      // The lines asked for are whole when a line feed follows the last of them.
      if (hasUnread && lines.length <= head) {
        throw new ToolError(`${place.shown}: its first ${number(head)} lines go beyond the ${number(rooted.READ_LIMIT)} characters rooted reads in one request; ask for fewer`);
      }
      return lines.slice(0, head).join('\n');
    }
    if (hasUnread) {
      throw new ToolError(`${place.shown} is longer than the ${number(rooted.READ_LIMIT)} characters rooted reads in one request; ` +
        (tail !== undefined ? 'its end cannot be read' : 'read its beginning with head'));
    }
    if (tail !== undefined) {
      const lines = content.split('\n');
      const ended = lines.length > 1 && lines[lines.length - 1] === '';
      if (ended) lines.pop();
      const kept = tail === 0 ? [] : lines.slice(-tail);
      return kept.join('\n') + (ended && kept.length > 0 ? '\n' : '');
    }
    return content;
  }

  const readSchema = {
    path: z.string(),
    tail: z.number().optional().describe('If provided, returns only the last N lines of the file'),
    head: z.number().optional().describe('If provided, returns only the first N lines of the file'),
  };
  tool('read_text_file', {
    title: 'Read Text File',
    description: `Read a text file (UTF-8) from an allowed directory. Use 'head' for the first N lines or 'tail' for the last N lines. Reads at most ${number(rooted.READ_LIMIT)} characters: a longer file can be read only with 'head'.`,
    inputSchema: readSchema,
    annotations: READ_ONLY,
  }, readTextFile);
  tool('read_file', {
    title: 'Read File (Deprecated)',
    description: 'Read a text file. DEPRECATED: use read_text_file instead.',
    inputSchema: readSchema,
    annotations: READ_ONLY,
  }, readTextFile);

  tool('read_multiple_files', {
    title: 'Read Multiple Files',
    description: 'Read several text files at once; each one is shown under its path, and a file that fails does not stop the others. Only works within allowed directories.',
    inputSchema: {
      paths: z.array(z.string()).min(1).describe('Paths of the files to read, each within an allowed directory'),
    },
    annotations: READ_ONLY,
  }, async ({ paths }) => {
    const parts = await Promise.all(paths.map(async (given) => {
      let shown = given;
      try {
        const place = locate(roots, given);
        shown = place.shown;
        const { content, hasUnread } = await readWhole(place, { fatal: false });
        if (hasUnread) throw new ToolError(`longer than the ${number(rooted.READ_LIMIT)} characters rooted reads in one request; read its beginning with read_text_file and head`);
        return `${shown}:\n${content}\n`;
      } catch (error) {
        return `${shown}: Error - ${reason(error, shown)}`;
      }
    }));
    return parts.join('\n---\n');
  });

  async function store(place, content) {
    const size = Buffer.byteLength(content, 'utf8');
    if (size > rooted.WRITE_LIMIT) {
      throw new ToolError(`The content takes ${number(size)} bytes of UTF-8; rooted writes at most ${number(rooted.WRITE_LIMIT)} bytes to a file`);
    }
    await (await on()).write(place.path, content, { root: place.root, overwrite: true });
  }

  tool('write_file', {
    title: 'Write File',
    description: `Create a file or replace the whole of an existing one with new text (at most ${number(rooted.WRITE_LIMIT)} bytes of UTF-8). Never writes through a link. Only works within allowed directories.`,
    inputSchema: { path: z.string(), content: z.string() },
    annotations: { readOnlyHint: false, destructiveHint: true, idempotentHint: true, openWorldHint: false },
  }, async ({ path: given, content }, where) => {
    const place = where(given);
    await store(place, content);
    return `Successfully wrote to ${place.shown}`;
  });

  tool('edit_file', {
    title: 'Edit File',
    description: 'Replace exact text in a text file, each edit in turn (its first occurrence), and show a git-style diff of the change. With dryRun the diff is shown and the file left as it is. Only works within allowed directories.',
    inputSchema: {
      path: z.string(),
      edits: z.array(z.object({
        oldText: z.string().describe('Text to search for - must match exactly'),
        newText: z.string().describe('Text to replace with'),
      })),
      dryRun: z.boolean().default(false).describe('Preview changes using git-style diff format'),
    },
    annotations: { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false },
  }, async ({ path: given, edits, dryRun }, where) => {
    const place = where(given);
    let original;
    try {
      const read = await readWhole(place, { fatal: true });
      if (read.hasUnread) {
        throw new ToolError(`${place.shown} is longer than the ${number(rooted.READ_LIMIT)} characters rooted reads in one request, so it cannot be edited whole`);
      }
      original = read.content;
    } catch (error) {
      if (error instanceof TypeError) throw new ToolError(`${place.shown} is not UTF-8 text; edit_file changes text files only`);
      throw error;
    }
    let modified = original;
    const crlf = original.includes('\r\n');
    for (let { oldText, newText } of edits) {
      let at = oldText === '' ? -1 : modified.indexOf(oldText);
      if (at < 0 && crlf && /(?<!\r)\n/.test(oldText)) {
        // A model writes line feeds; in a file of CR LF lines the same text has CR LF.
        const lines = (t) => t.replace(/\r?\n/g, '\r\n');
        at = modified.indexOf(lines(oldText));
        if (at >= 0) [oldText, newText] = [lines(oldText), lines(newText)];
      }
      if (at < 0) throw new ToolError(`Could not find exact match for edit:\n${oldText}`);
      modified = modified.slice(0, at) + newText + modified.slice(at + oldText.length);
    }
    const patch = createTwoFilesPatch(place.shown, place.shown, original, modified, 'original', 'modified');
    if (!dryRun) await store(place, modified);
    const marks = fence(patch);
    return `${marks}diff\n${patch}${marks}\n\n`;
  });

  tool('create_directory', {
    title: 'Create Directory',
    description: 'Create a directory, with any missing parents; an existing directory is left as it is. Each directory is created inside one whose identity rooted has just verified. Only works within allowed directories.',
    inputSchema: { path: z.string() },
    annotations: { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false },
  }, async ({ path: given }, where) => {
    const place = where(given);
    const service = await on();
    if (place.path === '.') await service.inspect('.', { root: place.root });
    else await service.mkdir(place.path, { root: place.root, parents: true, existOk: true });
    return `Successfully created directory ${place.shown}`;
  });

  const PREFIX = { directory: '[DIR]', file: '[FILE]', other: '[OTHER]' };
  tool('list_directory', {
    title: 'List Directory',
    description: `List a directory: [FILE] for files, [DIR] for directories, [OTHER] for links, devices and the like. Shows at most ${number(rooted.LIST_LIMIT)} entries. Only works within allowed directories.`,
    inputSchema: { path: z.string() },
    annotations: READ_ONLY,
  }, async ({ path: given }, where) => {
    const place = where(given);
    const { entries, truncated } = await (await on()).list(place.path, { root: place.root });
    const lines = entries.map((e) => `${PREFIX[e.type] ?? '[OTHER]'} ${e.name}`).sort(byName);
    if (truncated) lines.push(`(only the first ${number(rooted.LIST_LIMIT)} entries are shown: rooted lists no more of one directory)`);
    return lines.join('\n');
  });

  async function walk(place) {
    const found = await (await on()).walk(place.path, { root: place.root });
    const top = found.errors.find((e) => e.path === '.');
    if (top) throw top.error;
    return found;
  }

  function gaps(found) {
    const notes = [];
    if (found.truncated.length) notes.push(`listed only in part (more than ${number(rooted.LIST_LIMIT)} entries): ${found.truncated.join(', ')}`);
    if (found.unvisited.length) notes.push(`not entered (path too long or a name that cannot be spelled): ${found.unvisited.join(', ')}`);
    if (found.errors.length) notes.push(`could not be listed: ${found.errors.map((e) => `${e.path} (${reason(e.error, e.path)})`).join(', ')}`);
    return notes.length ? `\n\nIncomplete: ${notes.join('; ')}` : '';
  }

  const excludeSchema = z.array(z.string()).default([]);
  tool('directory_tree', {
    title: 'Directory Tree',
    description: "A recursive tree of a directory as JSON: each entry has 'name', 'type' (file, directory or other: links are not followed) and, for directories, 'children'. Only works within allowed directories.",
    inputSchema: { path: z.string(), excludePatterns: excludeSchema },
    annotations: READ_ONLY,
  }, async ({ path: given, excludePatterns }, where) => {
    const place = where(given);
    const found = await walk(place);
    const top = [];
    const directories = new Map([['', top]]);
    for (const entry of found.entries) {
      const cut = entry.path.lastIndexOf('/');
      const siblings = directories.get(cut < 0 ? '' : entry.path.slice(0, cut));
      if (siblings === undefined || excluded(entry.path, excludePatterns)) continue; // beneath an excluded one
      const node = { name: entry.path.slice(cut + 1), type: entry.type };
      if (entry.type === 'directory') {
        node.children = [];
        directories.set(entry.path, node.children);
      }
      siblings.push(node);
    }
    const sort = (nodes) => {
      nodes.sort((a, b) => byName(a.name, b.name));
      for (const n of nodes) if (n.children) sort(n.children);
    };
    sort(top);
    return JSON.stringify(top, null, 2) + gaps(found);
  });

  tool('search_files', {
    title: 'Search Files',
    description: "Find files and directories beneath a directory whose path relative to it matches a glob pattern: '*.ext' matches at its top, '**/*.ext' at every depth. Returns full paths. Only searches within allowed directories.",
    inputSchema: { path: z.string(), pattern: z.string(), excludePatterns: excludeSchema },
    annotations: READ_ONLY,
  }, async ({ path: given, pattern, excludePatterns }, where) => {
    const place = where(given);
    const found = await walk(place);
    const hidden = new Set();
    const matches = [];
    for (const entry of found.entries) {
      const cut = entry.path.lastIndexOf('/');
      if ((cut >= 0 && hidden.has(entry.path.slice(0, cut))) || excluded(entry.path, excludePatterns)) {
        hidden.add(entry.path);
        continue;
      }
      if (minimatch(entry.path, pattern, { dot: true })) {
        matches.push(path.join(place.shown, ...entry.path.split('/')));
      }
    }
    return (matches.length ? matches.join('\n') : 'No matches found') + gaps(found);
  });

  tool('list_allowed_directories', {
    title: 'List Allowed Directories',
    description: 'The directories this server may act in; everything beneath them is reachable, except through links that lead out.',
    inputSchema: {},
    annotations: READ_ONLY,
  }, async () => `Allowed directories:\n${roots.map((r) => r.path).join('\n')}`);

  // What rooted has no operation for: listed, so a host's configuration finds them, and answered
  // with the reason.
  tool('move_file', {
    title: 'Move File',
    description: 'Not available here: rooted has no operation that moves, renames or deletes. Copy a text file with read_text_file and write_file instead.',
    inputSchema: { source: z.string(), destination: z.string() },
    annotations: { readOnlyHint: false, destructiveHint: true, idempotentHint: false, openWorldHint: false },
  }, async () => {
    throw new ToolError('move_file is not available: rooted has no operation that moves, renames or deletes files; ' +
      'copy a text file with read_text_file and write_file instead (the original stays)');
  });
  tool('get_file_info', {
    title: 'Get File Info',
    description: 'Not available here: rooted reports no sizes, times or permissions. list_directory tells files from directories.',
    inputSchema: { path: z.string() },
    annotations: READ_ONLY,
  }, async () => {
    throw new ToolError('get_file_info is not available: rooted reports no sizes, times or permissions; list_directory of the parent tells files from directories');
  });
}

function byName(a, b) {
  const x = a.replace(/^\[[A-Z]+\] /, '');
  const y = b.replace(/^\[[A-Z]+\] /, '');
  return x < y ? -1 : x > y ? 1 : 0;
}

/** Serves the tools over standard input and output until the host closes its end. */
export async function serve(dirs, options = {}) {
  const backend = new Backend(approve(dirs), options);
  await backend.service(); // a program that cannot start, or roots it refuses, fail here
  const server = new McpServer({ name: 'rooted-mcp', version });
  registerTools(server, backend);
  const transport = new StdioServerTransport();
  let closing = null;
  const shutdown = () => {
    closing ??= (async () => {
      await backend.close();
      await server.close().catch(() => {});
    })();
    return closing;
  };
  process.stdin.on('end', shutdown);
  process.stdin.on('close', shutdown);
  await server.connect(transport);
  return { backend, server, closed: () => closing ?? shutdown() };
}
