// Client for rooted: one service process with its requests pipelined over its pipes, and
// launch mode. No dependencies beyond Node itself.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, statSync } from 'node:fs';
import { delimiter, isAbsolute, join as joinPath, resolve } from 'node:path';

export const version = JSON.parse(readFileSync(new URL('./package.json', import.meta.url), 'utf8')).version;

export const LINE_LIMIT = 4_194_304; // bytes per request line, its line feed included
export const PATH_LIMIT = 4096;
export const LIST_LIMIT = 1000;
export const READ_LIMIT = 200_000;
export const WRITE_LIMIT = 2_000_000;

// Errors -----------------------------------------------------------------------------------------

export class RootedError extends Error {
  constructor(message) {
    super(message);
    this.name = new.target.name;
  }
}

/** The service answered a request with a result code. */
export class ResultError extends RootedError {
  constructor(code, requestId, operation, path, response) {
    super(`${code}: ${operation} ${JSON.stringify(path)} (request id ${requestId})`);
    this.code = code;
    this.requestId = requestId;
    this.operation = operation;
    this.path = path;
    this.response = response;
  }
}

export class RootChanged extends ResultError {}
export class ProjectChanged extends ResultError {}
export class NotFound extends ResultError {}
export class Exists extends ResultError {}
export class Refused extends ResultError {}

const RESULT_ERRORS = {
  ROOTED_FILESYSTEM_ROOT_CHANGED: RootChanged,
  PROJECT_CHANGED: ProjectChanged,
  ROOTED_FILESYSTEM_NOT_FOUND: NotFound,
  ROOTED_FILESYSTEM_EXISTS: Exists,
  ROOTED_FILESYSTEM_REFUSED: Refused,
};

/** A request would not fit in one request line; it was not sent and the service goes on. */
export class LineTooLong extends RootedError {
  constructor(operation, size) {
    super(`${operation} request would take ${size} bytes with its line feed; a request line holds at most ${LINE_LIMIT}; nothing was sent`);
    this.operation = operation;
    this.size = size;
    this.limit = LINE_LIMIT;
  }
}

/**
 * The service can answer no more requests. byClient: close() ended it. Otherwise it ended on its
 * own: lastRequestId is the first request it left unanswered (null when none), exitCode and
 * signal how the process ended, when known.
 */
export class ServiceEnded extends RootedError {
  constructor(message, { byClient = false, lastRequestId = null, exitCode = null, signal = null } = {}) {
    super(message);
    this.byClient = byClient;
    this.lastRequestId = lastRequestId;
    this.exitCode = exitCode;
    this.signal = signal;
  }
}

/** The program wrote something that is not the response due; the client ended the service. */
export class ProtocolError extends ServiceEnded {}

/** No answer came within the service's timeout; the client ended the service. */
export class ServiceTimeout extends ServiceEnded {}

/** The rooted program could not be started. */
export class ProgramNotFound extends RootedError {}

/** A launched program did not end in time and was ended; the output read until then is kept. */
export class LaunchTimeout extends RootedError {
  constructor(timeout, stdout, stderr, status, signal) {
    super(`the launched program did not end within ${timeout} ms and was ended`);
    Object.assign(this, { timeout, stdout, stderr, status, signal });
  }
}

// Identities -------------------------------------------------------------------------------------

/**
 * The identity digest of a directory: SHA-256 of "dev:ino", hex, or of "dev:ino:incarnation" where
 * the system reports what tells the directory from an earlier one with the same dev and ino. On
 * Linux that is the inode generation (FS_IOC_GETVERSION) where the file system has one, else the
 * birth time as seconds.nanoseconds (nine digits); Node cannot ask for the generation, so ask the
 * service (inspect) for a Linux directory's digest. On Windows there is none: digest(dev, ino).
 */
export function digest(dev, ino, incarnation = '') {
  const text = incarnation === '' ? `${dev}:${ino}` : `${dev}:${ino}:${incarnation}`;
  return createHash('sha256').update(text).digest('hex');
}

/**
 * The approved root at path, with the identity the service will find there now (links followed).
 * Node reports the volume serial number and file index on Windows, st_dev and st_ino elsewhere;
 * bigint keeps a 64-bit file index exact.
 */
export function rootOf(path) {
  const absolute = resolve(String(path));
  const s = statSync(absolute, { bigint: true });
  return { path: absolute, dev: String(s.dev), ino: String(s.ino) };
}

function asRoot(root) {
  return typeof root === 'string' ? rootOf(root) : { path: root.path, dev: String(root.dev), ino: String(root.ino) };
}

// Encoding ---------------------------------------------------------------------------------------

const LONE_SURROGATE = /\p{Cs}/u;

function checkText(value, operation) {
  if (typeof value === 'string') {
    if (LONE_SURROGATE.test(value)) {
      throw new TypeError(`${operation}: a string holds a lone surrogate, which is not text (the service would store U+FFFD in its place)`);
    }
  } else if (Array.isArray(value)) {
    for (const v of value) checkText(v, operation);
  } else if (value && typeof value === 'object') {
    for (const v of Object.values(value)) checkText(v, operation);
  }
}

/**
 * The request line. JSON.stringify writes every character beyond ASCII as itself, the smallest
 * form a JSON string allows; the id is written by hand, as it may be a 64-bit value.
 */
export function encodeRequest(id, operation, fields) {
  checkText(fields, operation);
  const rest = JSON.stringify(fields);
  const line = `{"id":${BigInt(id)},"operation":${JSON.stringify(operation)}${rest === '{}' ? '}' : ',' + rest.slice(1)}\n`;
  const size = Buffer.byteLength(line, 'utf8');
  if (size > LINE_LIMIT) throw new LineTooLong(operation, size);
  return line;
}

const ID = /^\{"id":(-?\d+)[,}]/;

/** A response line parsed, with its id as a BigInt (JSON.parse would round one above 2^53). */
export function parseResponse(line) {
  const match = ID.exec(line);
  const response = JSON.parse(line);
  if (!match || response === null || typeof response !== 'object' || Array.isArray(response)) {
    throw new SyntaxError('not a response object with an integer id first');
  }
  response.id = BigInt(match[1]);
  return response;
}

function hasShape(r) {
  return typeof r.hasUnread === 'boolean' && typeof r.truncated === 'boolean' && Number.isInteger(r.bytesWritten);
}

// Program lookup ---------------------------------------------------------------------------------

function isFile(path) {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

/** The command that starts program: a path, a name found on PATH, or [command, ...args]. */
export function programCommand(program) {
  const command = (Array.isArray(program) ? program : [program]).map(String);
  const name = command[0];
  let found = null;
  if (name.includes('/') || name.includes('\\') || isAbsolute(name)) {
    found = isFile(name) ? name : null;
  } else {
    const extensions = process.platform === 'win32' ? ['', ...(process.env.PATHEXT || '.EXE').split(';')] : [''];
    outer: for (const dir of (process.env.PATH || '').split(delimiter)) {
      if (!dir) continue;
      for (const ext of extensions) {
        if (isFile(joinPath(dir, name + ext))) {
          found = joinPath(dir, name + ext);
          break outer;
        }
      }
    }
  }
  if (found === null) throw new ProgramNotFound(`the rooted program was not found: ${name}`);
  return [found, ...command.slice(1)];
}

// Results ----------------------------------------------------------------------------------------

const listing = (r) => ({
  entries: (r.entries ?? []).map((e) => {
    if (typeof e.name !== 'string' || typeof e.type !== 'string') throw new TypeError('bad entry');
    return { name: e.name, type: e.type };
  }),
  truncated: r.truncated,
});

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

const data = (r) => {
  const text = r.bytes ?? '';
  if (typeof text !== 'string' || !BASE64.test(text)) throw new TypeError('bytes is not base64');
  return { data: Buffer.from(text, 'base64'), hasUnread: r.hasUnread };
};

const identityOf = (r) => {
  if (typeof r.identity !== 'string') throw new TypeError('no identity');
  return r.identity;
};

const joinName = (base, name) => (base === '' || base === '.' ? name : `${base}/${name}`);

// The service ---------------------------------------------------------------------------------------

/** Operations shared by a service and its projects; each supplies scope() and send(). */
class Operations {
  /** The entries of a directory (at most 1000; truncated tells when there are more). */
  list(path = '.', options = {}) {
    return this._send('list', { ...this._scope(options), path }, listing, path);
  }

  /** The first maxCharacters * 4 + 4 bytes of a regular file, and whether more follow. */
  read(path, maxCharacters = READ_LIMIT, options = {}) {
    return this._send('read', { ...this._scope(options), path, maxCharacters }, data, path);
  }

  /** At most maxCharacters characters of a UTF-8 text file, and whether more follow. */
  async readText(path, maxCharacters = READ_LIMIT, options = {}) {
    const { data: bytes, hasUnread } = await this.read(path, maxCharacters, options);
    const decoder = new TextDecoder(options.encoding ?? 'utf-8', { fatal: options.fatal ?? true });
    // When the file goes on, its last character may have been cut; that part counts as unread.
    const characters = Array.from(decoder.decode(bytes, { stream: hasUnread }));
    return { text: characters.slice(0, maxCharacters).join(''), hasUnread: hasUnread || characters.length > maxCharacters };
  }

  /** Stores text (a string, or a Buffer holding UTF-8) in a new file, or with overwrite in an existing one. */
  write(path, contents, options = {}) {
    if (typeof contents !== 'string') {
      try {
        contents = new TextDecoder('utf-8', { fatal: true }).decode(contents);
      } catch {
        return Promise.reject(new TypeError('write stores text: bytes that are not UTF-8 would reach the file as U+FFFD'));
      }
    }
    const fields = { ...this._scope(options), path, contents };
    if (options.overwrite) fields.overwrite = true;
    return this._send('write', fields, (r) => r.bytesWritten, path);
  }

  /** The identity digest of a directory. */
  inspect(path = '.', options = {}) {
    return this._send('inspect', { ...this._scope(options), path }, identityOf, path);
  }

  /**
   * Every entry beneath a directory, its listings pipelined level by level. Links are listed as
   * "other" and not followed. maxDepth: levels of entries reported (1: those of path itself).
   */
  async walk(path = '.', options = {}) {
    const { maxDepth = null } = options;
    if (maxDepth !== null && maxDepth < 1) throw new RangeError('maxDepth counts the levels of entries reported, from 1');
    const found = { entries: [], truncated: [], unvisited: [], errors: [], complete: true };
    let level = [[path, '', 0]];
    while (level.length > 0) {
      const outcomes = await Promise.all(level.map(([p]) => this.list(p, options).catch((e) => e)));
      const deeper = [];
      level.forEach(([requestPath, shown, depth], i) => {
        const outcome = outcomes[i];
        if (outcome instanceof ResultError) {
          found.errors.push({ path: shown || '.', error: outcome });
          return;
        }
        if (outcome instanceof Error) throw outcome;
        if (outcome.truncated) found.truncated.push(shown || '.');
        for (const entry of outcome.entries) {
          const child = joinName(shown, entry.name);
          found.entries.push({ path: child, type: entry.type });
          if (entry.type !== 'directory') continue;
          const childRequest = joinName(requestPath, entry.name);
          if ((maxDepth !== null && depth + 1 >= maxDepth) ||
              Buffer.byteLength(childRequest) > PATH_LIMIT ||
              entry.name.includes('\ufffd')) { // a name the listing could not spell names another object
            found.unvisited.push(child);
          } else {
            deeper.push([childRequest, child, depth + 1]);
          }
        }
      });
      level = deeper;
    }
    found.complete = !(found.truncated.length || found.unvisited.length || found.errors.length);
    return found;
  }

  /**
   * Creates a directory, each element as the child of a directory whose identity digest the
   * service has just reported, and returns the new directory's digest.
   */
  async mkdir(path, options = {}) {
    const { parents = false, existOk = false } = options;
    let parts = String(path).replaceAll('\\', '/').split('/').filter((p) => p !== '' && p !== '.');
    if (parts.length === 0 || parts.includes('..')) {
      throw new TypeError(`mkdir needs a path of new directory names, without '..': ${JSON.stringify(path)}`);
    }
    const scope = this._scope(options);
    let identity = await this._identity(scope);
    let done = [];
    if (parts.length > 1 && !parents) {
      done = parts.slice(0, -1);
      identity = await this.inspect(done.join('/'), options);
      parts = parts.slice(-1);
    }
    const base = scope.projectPath ?? '.';
    for (let i = 0; i < parts.length; i++) {
      const last = i === parts.length - 1;
      const parent = done.join('/');
      const name = parts[i];
      const made = this._service._send('mkdir', {
        root: scope.root, projectPath: joinName(base, parent) || '.', projectIdentity: identity, path: name,
      }, () => null, joinName(parent, name)).catch((e) => e);
      const inspected = this.inspect(joinName(parent, name), options).catch((e) => e);
      const [m, d] = await Promise.all([made, inspected]);
      if (m instanceof Error && !(m instanceof Exists && (last ? existOk : parents))) throw m;
      if (d instanceof Error) throw d;
      identity = d;
      done.push(name);
    }
    return identity;
  }
}

export class Service extends Operations {
  /**
   * Starts the program and approves roots (paths, whose identity is read now, or {path, dev, ino}).
   * options.program: path, name on PATH, or [command, ...args] (default "rooted");
   * options.timeout: ms to wait for the next answer owed before the service is ended;
   * options.onResponse: called with each response line as it arrives; options.stderr: for spawn.
   */
  static async start(roots, options = {}) {
    const service = new Service(roots.map(asRoot), options);
    try {
      await service._send('init', { roots: service.roots }, () => null, '');
    } catch (e) {
      if (e instanceof RootedError) await service._stop();
      throw e;
    }
    return service;
  }

  constructor(roots, options) {
    super();
    this.roots = roots;
    this.timeout = options.timeout ?? null;
    this._service = this;
    this._onResponse = options.onResponse ?? null;
    this._nextId = 1n;
    this._pending = [];
    this._ended = null;
    this._buffered = [];
    this._timer = null;
    const [file, ...args] = programCommand(options.program ?? 'rooted');
    this.process = spawn(file, args, { stdio: ['pipe', 'pipe', options.stderr ?? 'inherit'] });
    this._closed = new Promise((resolveClosed) => {
      this.process.on('close', (code, signal) => {
        this._finish(code, signal);
        resolveClosed();
      });
    });
    this.process.on('error', (e) => {
      this._end(new ProgramNotFound(`the rooted program could not be started: ${e.message}`));
    });
    this.process.stdin.on('error', () => {}); // a service that ended; its close says so
    this.process.stdout.on('data', (chunk) => this._data(chunk));
  }

  /** A project directory beneath a root; its digest is asked for now unless given. */
  async project(path, options = {}) {
    const root = options.root ?? 0;
    const identity = options.identity ?? (await this.inspect(path, { root }));
    return new Project(this, root, path, identity);
  }

  /** Sends any request as given; resolves to the response object (result codes still reject). */
  request(operation, fields = {}) {
    return this._send(operation, fields, (r) => r, fields.path ?? '');
  }

  /** Ends the service after it has answered every request already sent. */
  async close() {
    if (this._ended === null) {
      this._ended = new ServiceEnded('the service was closed', { byClient: true });
      this.process.stdin.end();
    }
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 10_000);
    await this._closed;
    clearTimeout(timer);
  }

  _scope(options) {
    if (options.root !== undefined && typeof options.root !== 'number') throw new TypeError('root is an index');
    return { root: options.root ?? 0 };
  }

  async _identity(scope) {
    // The client cannot always compute a root's digest (Linux adds the inode generation), so the
    // service is asked once per root. The root is held open from init on, so it cannot change.
    if (!this.roots[scope.root]) return '';
    this._rootDigests ??= new Map();
    if (!this._rootDigests.has(scope.root)) this._rootDigests.set(scope.root, await this.inspect('.', scope));
    return this._rootDigests.get(scope.root);
  }

  _send(operation, fields, convert, path) {
    if (this._ended !== null) return Promise.reject(this._ended);
    let line;
    try {
      line = encodeRequest(this._nextId, operation, fields);
    } catch (e) {
      return Promise.reject(e);
    }
    const id = this._nextId++;
    return new Promise((resolveRequest, rejectRequest) => {
      this._pending.push({ id, operation, path, convert, resolve: resolveRequest, reject: rejectRequest });
      this._arm();
      this.process.stdin.write(line);
    });
  }

  /** Times the wait for the oldest request's answer, the next one the service owes. */
  _arm() {
    if (this.timeout === null || this._timer || this._pending.length === 0) return;
    const { id } = this._pending[0];
    this._timer = setTimeout(() => {
      this._end(new ServiceTimeout(`no answer came within ${this.timeout} ms; the service was ended`, { lastRequestId: id }));
    }, this.timeout);
  }

  _disarm() {
    clearTimeout(this._timer);
    this._timer = null;
  }

  _data(chunk) {
    let start = 0;
    for (;;) {
      const newline = chunk.indexOf(10, start);
      if (newline < 0) break;
      this._buffered.push(chunk.subarray(start, newline + 1));
      const line = Buffer.concat(this._buffered).toString('utf8');
      this._buffered = [];
      start = newline + 1;
      this._receive(line);
    }
    if (start < chunk.length) this._buffered.push(chunk.subarray(start));
  }

  _receive(line) {
    if (this._ended !== null && !this._ended.byClient) return; // nothing after a fault is trusted
    if (this._onResponse) this._onResponse(line);
    const entry = this._pending[0];
    if (entry === undefined) {
      this._end(new ProtocolError(`the program wrote a line when no request was waiting: ${line.slice(0, 200)}`));
      return;
    }
    let response;
    try {
      response = parseResponse(line);
    } catch {
      this._end(new ProtocolError(`the answer to request id ${entry.id} is not a response: ${line.slice(0, 200)}`, { lastRequestId: entry.id }));
      return;
    }
    if (response.id !== entry.id) {
      this._end(new ProtocolError(`the answer to request id ${entry.id} carries id ${response.id}`, { lastRequestId: entry.id }));
      return;
    }
    if (!hasShape(response)) {
      this._end(new ProtocolError(`the answer to request id ${entry.id} is not a response: ${line.slice(0, 200)}`, { lastRequestId: entry.id }));
      return;
    }
    let failure = null;
    let value;
    if (response.error !== undefined) {
      const ErrorClass = RESULT_ERRORS[response.error];
      if (!ErrorClass) {
        this._end(new ProtocolError(`request id ${entry.id} was answered with the unknown code ${JSON.stringify(response.error)}`, { lastRequestId: entry.id }));
        return;
      }
      failure = new ErrorClass(response.error, entry.id, entry.operation, entry.path, response);
    } else {
      try {
        value = entry.convert(response);
      } catch {
        this._end(new ProtocolError(`the answer to request id ${entry.id} does not hold what ${entry.operation} returns: ${line.slice(0, 200)}`, { lastRequestId: entry.id }));
        return;
      }
    }
    this._pending.shift();
    this._disarm();
    this._arm();
    if (failure) entry.reject(failure);
    else entry.resolve(value);
  }

  _finish(exitCode, signal) {
    let error;
    const status = exitCode !== null ? ` (exit status ${exitCode})` : signal ? ` (signal ${signal})` : '';
    if (this._buffered.length > 0) {
      error = new ProtocolError(`the service's output ended inside a line: ${Buffer.concat(this._buffered).toString('utf8').slice(0, 200)}`, { exitCode, signal });
    } else if (this._ended !== null && this._ended.byClient) {
      error = new ServiceEnded('the service was closed', { byClient: true, exitCode, signal });
    } else if (this._pending.length > 0) {
      const first = this._pending[0].id;
      error = new ServiceEnded(`the service ended after request id ${first} without answering it (a line it could not decode, or an init that failed)${status}`, { lastRequestId: first, exitCode, signal });
    } else {
      error = new ServiceEnded(`the service ended${status}`, { exitCode, signal });
    }
    this._end(error);
  }

  /** Ends the session with error: every pending request and every later one rejects with it. */
  _end(error) {
    if (this._ended === null || (this._ended.byClient && error.byClient)) this._ended = error;
    const pending = this._pending;
    this._pending = [];
    if (!(error.byClient) && this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGKILL');
    }
    this._disarm();
    for (const entry of pending) entry.reject(error);
  }

  async _stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGKILL');
    if (this.process.pid !== undefined) await this._closed;
  }
}

/** A verified project directory: every request names it with its cached identity digest. */
export class Project extends Operations {
  constructor(service, root, path, identity) {
    super();
    this._service = service;
    this.root = root;
    this.path = path;
    this.identity = identity;
  }

  _scope(options) {
    if (options.root !== undefined) throw new TypeError("a project's requests act in its own root");
    return { root: this.root, projectPath: this.path, projectIdentity: this.identity };
  }

  _identity() {
    return this.identity;
  }

  _send(...args) {
    return this._service._send(...args);
  }
}

// Launch mode ------------------------------------------------------------------------------------

export const REFUSALS = {
  'ROOTED_PROGRAM_UNAVAILABLE: program could not be found on this machine\n': 'ROOTED_PROGRAM_UNAVAILABLE',
  'ROOTED_CWD_REFUSED: could not start in the approved directory\n': 'ROOTED_CWD_REFUSED',
};

/**
 * Starts program with args in the directory path beneath root, through `rooted --exec`, and
 * resolves to {status, signal, stdout, stderr, refusal}. With timeout (ms), a program still running
 * then is ended: rooted is asked to end it (SIGTERM, which it passes on; on Windows rooted is
 * terminated and its job object ends the program), then after grace ms everything left in its
 * process group is killed, and the promise rejects with LaunchTimeout.
 */
export function launch(program, args = [], options = {}) {
  const root = asRoot(options.root);
  const document = { roots: [root], path: options.path ?? '.', program: String(program), args: args.map(String) };
  if (options.projectIdentity) document.projectIdentity = options.projectIdentity;
  checkText(document, 'launch');
  const line = JSON.stringify(document) + '\n';
  const size = Buffer.byteLength(line);
  if (size > LINE_LIMIT) return Promise.reject(new LineTooLong('launch', size));
  let command;
  try {
    command = programCommand(options.rooted ?? 'rooted');
  } catch (e) {
    return Promise.reject(e);
  }
  const posix = process.platform !== 'win32';
  const grace = options.grace ?? 2000;
  return new Promise((resolveLaunch, rejectLaunch) => {
    // Its own process group on POSIX, so that what the program leaves behind can be ended too.
    const child = spawn(command[0], [...command.slice(1), '--exec'], { stdio: 'pipe', env: options.env, detached: posix });
    const out = [];
    const err = [];
    let timedOut = false;
    let timer = null;
    let killer = null;
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.stdin.on('error', () => {});
    child.on('error', (e) => {
      clearTimeout(timer);
      rejectLaunch(new ProgramNotFound(`the rooted program could not be started: ${e.message}`));
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      clearTimeout(killer);
      const stdout = Buffer.concat(out);
      const stderr = Buffer.concat(err);
      if (timedOut) {
        killGroup(child, posix);
        rejectLaunch(new LaunchTimeout(options.timeout, stdout, stderr, status, signal));
        return;
      }
      const refusal = status === 126 ? REFUSALS[stderr.toString('utf8')] ?? null : null;
      resolveLaunch({ status, signal, stdout, stderr, refusal });
    });
    if (options.timeout != null) {
      timer = setTimeout(() => {
        timedOut = true;
        child.kill(posix ? 'SIGTERM' : undefined);
        killer = setTimeout(() => killGroup(child, posix), grace);
      }, options.timeout);
    }
    child.stdin.end(line);
  });
}

function killGroup(child, posix) {
  try {
    if (posix) process.kill(-child.pid, 'SIGKILL');
    else child.kill('SIGKILL');
  } catch {
    // Nothing is left of it.
  }
}
