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

export const ROOT_LIMIT = 128; // roots per service
export const ARGUMENT_LIMIT = 100; // arguments per launched program

/** Base of every error the client raises; code is the service's result code or the client's own kind. */
export class RootedError extends Error {
  static code = 'ROOTED_CLIENT_ERROR';
  constructor(message, options) {
    super(message, options);
    this.name = new.target.name;
    this.code = new.target.code;
  }
}

/** The service answered a request with a result code. */
export class ResultError extends RootedError {
  constructor(code, requestId, operation, path, response, detail = '') {
    super(`${code}: ${operation} ${JSON.stringify(path)} (request id ${requestId})${detail ? `: ${detail}` : ''}`);
    this.code = code;
    this.requestId = requestId;
    this.operation = operation;
    this.path = path;
    this.response = response;
    this.detail = detail;
  }
}

/** After a failed init, root is the index of the first root the client found changed (null when it could not tell). */
export class RootChanged extends ResultError {}
RootChanged.prototype.root = null;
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

/** An argument the client cannot send as it is; nothing was sent. */
export class InvalidArgument extends RootedError {
  static code = 'INVALID_ARGUMENT';
}

/** A path the service would refuse on sight: not a string, not relative, or holding a NUL; nothing was sent. */
export class InvalidPath extends InvalidArgument {
  static code = 'INVALID_PATH';
  constructor(operation, path, reason) {
    super(`${operation} ${typeof path === 'string' ? JSON.stringify(path) : String(path)}: ${reason}; nothing was sent`);
    this.operation = operation;
    this.path = path;
    this.reason = reason;
  }
}

/**
 * A request over one of the service's limits, found before sending; nothing was sent and the
 * service goes on. size is the request's measure, limit the most allowed, over the difference.
 */
export class LimitExceeded extends RootedError {
  static code = 'LIMIT_EXCEEDED';
  static what = '';
  static unit = '';
  constructor(operation, size, limit = new.target.limit) {
    super(`${operation}: ${new.target.what} of ${size} ${new.target.unit} is ${size - limit} over the limit of ${limit}; nothing was sent`);
    this.operation = operation;
    this.size = size;
    this.limit = limit;
    this.over = size - limit;
  }
}

const limitError = (name, code, what, unit, limit) => {
  const c = { [name]: class extends LimitExceeded {} }[name];
  Object.assign(c, { code, what, unit, limit });
  return c;
};

/** A request would not fit in one request line; it was not sent and the service goes on. */
export const LineTooLong = limitError('LineTooLong', 'LINE_TOO_LONG', 'request line', 'bytes with its line feed', LINE_LIMIT);
/** A path longer than 4096 bytes in UTF-8. */
export const PathTooLong = limitError('PathTooLong', 'PATH_TOO_LONG', 'path', 'bytes', PATH_LIMIT);
/** A read budget above 200,000 characters. */
export const ReadTooLarge = limitError('ReadTooLarge', 'READ_TOO_LARGE', 'read budget', 'characters', READ_LIMIT);
/** Contents above 2,000,000 bytes in UTF-8. */
export const WriteTooLarge = limitError('WriteTooLarge', 'WRITE_TOO_LARGE', 'contents', 'bytes', WRITE_LIMIT);
/** More than 128 roots. */
export const TooManyRoots = limitError('TooManyRoots', 'TOO_MANY_ROOTS', 'roots', 'roots', ROOT_LIMIT);
/** More than 100 arguments for a launched program. */
export const TooManyArguments = limitError('TooManyArguments', 'TOO_MANY_ARGUMENTS', 'arguments', 'arguments', ARGUMENT_LIMIT);

/**
 * The service can answer no more requests. byClient: close() ended it. Otherwise it ended on its
 * own: firstUnansweredId is the first request it left unanswered (null when none; lastRequestId
 * is its former name), exitCode and signal how the process ended, when known.
 */
export class ServiceEnded extends RootedError {
  static code = 'SERVICE_ENDED';
  constructor(message, { byClient = false, firstUnansweredId = null, lastRequestId = null, exitCode = null, signal = null } = {}) {
    super(message);
    this.byClient = byClient;
    this.firstUnansweredId = firstUnansweredId ?? lastRequestId;
    this.exitCode = exitCode;
    this.signal = signal;
  }

  get lastRequestId() {
    return this.firstUnansweredId;
  }
}

/** The program wrote something that is not the response due; the client ended the service. */
export class ProtocolError extends ServiceEnded {
  static code = 'PROTOCOL_ERROR';
}

/** No answer came within the service's timeout; the client ended the service. */
export class ServiceTimeout extends ServiceEnded {
  static code = 'SERVICE_TIMEOUT';
}

/** The rooted program could not be started. */
export class ProgramNotFound extends RootedError {
  static code = 'PROGRAM_NOT_FOUND';
}

/** A launched program did not end in time and was ended; the output read until then is kept. */
export class LaunchTimeout extends RootedError {
  static code = 'LAUNCH_TIMEOUT';
  constructor(timeout, stdout, stderr, status, signal) {
    super(`the launched program did not end within ${timeout} ms and was ended`);
    Object.assign(this, { timeout, stdout, stderr, status, signal });
  }
}

/** The platform's error for a call given an AbortSignal that aborted. */
function abortError(signal) {
  return new DOMException('This operation was aborted', 'AbortError', { cause: signal.reason });
}

/** A TypeError or RangeError, as the platform raises for arguments of the wrong kind, with a code. */
function argumentError(Class, code, message) {
  const e = new Class(message);
  e.code = code;
  return e;
}

/** path as the service takes it: a relative path without NUL, at most 4096 bytes in UTF-8. */
function requestPath(operation, path) {
  if (typeof path !== 'string') throw new InvalidPath(operation, path, 'a path is a string');
  if (path.includes('\0')) throw new InvalidPath(operation, path, 'a path holds no NUL');
  if (path[0] === '/' || path[0] === '\\' || (path[1] === ':' && path.charCodeAt(0) < 128)) {
    throw new InvalidPath(operation, path, 'the path is not relative (it names a drive or begins with a separator)');
  }
  if (path.length > PATH_LIMIT / 4) {
    const size = Buffer.byteLength(path, 'utf8');
    if (size > PATH_LIMIT) throw new PathTooLong(operation, size);
  }
  return path;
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
      throw argumentError(TypeError, 'NOT_TEXT', `${operation}: a string holds a lone surrogate, which is not text (the service would store U+FFFD in its place)`);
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

/**
 * Whether a listed name can be sent back to name the same object. The service writes each byte of
 * a name that is not UTF-8 as U+FFFD, so a name holding U+FFFD may stand for another name, and a
 * request that sends it back reaches the object truly named with U+FFFD, or nothing.
 */
export const spellable = (name) => !name.includes('\ufffd');

const listing = (r) => {
  const entries = [];
  const unspellable = [];
  for (const e of r.entries ?? []) {
    if (typeof e.name !== 'string' || typeof e.type !== 'string') throw new TypeError('bad entry');
    (spellable(e.name) ? entries : unspellable).push({ name: e.name, type: e.type });
  }
  return { entries, truncated: r.truncated, unspellable };
};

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

/** Runs fn, turning what it throws into a rejected promise, as every call reports its errors. */
function rejecting(fn) {
  try {
    return fn();
  } catch (e) {
    return Promise.reject(e);
  }
}

const WALK_WINDOW = 512; // listings in flight at once during a walk

/**
 * A walk breadth first: the directories still to list and what was found. Each batch lists up to
 * WALK_WINDOW of them pipelined; take() files their outcomes and returns the entries that can be read.
 */
class WalkState {
  constructor(ops, path, options) {
    const { maxDepth = null, onProgress = null } = options;
    if (maxDepth !== null && maxDepth < 1) throw argumentError(RangeError, 'INVALID_ARGUMENT', 'maxDepth counts the levels of entries reported, from 1');
    this.ops = ops;
    this.options = options;
    this.maxDepth = maxDepth;
    this.onProgress = onProgress;
    this.found = { truncated: [], unvisited: [], errors: [], unspellable: [] };
    this.queue = [[requestPath('walk', path), '', 0]];
    this.head = 0;
    this.listed = 0;
    this.count = 0;
  }

  get done() {
    return this.head >= this.queue.length;
  }

  async next() {
    const taken = this.queue.slice(this.head, this.head + WALK_WINDOW);
    this.head += taken.length;
    if (this.head > 4096 && this.head * 2 > this.queue.length) {
      this.queue = this.queue.slice(this.head);
      this.head = 0;
    }
    const outcomes = await Promise.all(taken.map(([p]) => this.ops.list(p, this.options).catch((e) => e)));
    const readable = [];
    const { found } = this;
    taken.forEach(([requestPath, shown, depth], i) => {
      const outcome = outcomes[i];
      this.listed++;
      if (outcome instanceof ResultError) {
        found.errors.push({ path: shown || '.', error: outcome });
        return;
      }
      if (outcome instanceof Error) throw outcome;
      if (outcome.truncated) found.truncated.push(shown || '.');
      for (const entry of outcome.unspellable) found.unspellable.push({ path: joinName(shown, entry.name), type: entry.type });
      for (const entry of outcome.entries) {
        const child = joinName(shown, entry.name);
        readable.push({ path: child, type: entry.type });
        if (entry.type !== 'directory') continue;
        const childRequest = joinName(requestPath, entry.name);
        if ((this.maxDepth !== null && depth + 1 >= this.maxDepth) || Buffer.byteLength(childRequest) > PATH_LIMIT) {
          found.unvisited.push(child);
        } else {
          this.queue.push([childRequest, child, depth + 1]);
        }
      }
      this.count += outcome.entries.length + outcome.unspellable.length;
    });
    if (this.onProgress) this.onProgress({ listed: this.listed, queued: this.queue.length - this.head, entries: this.count });
    return readable;
  }

  get complete() {
    const f = this.found;
    return this.done && !(f.truncated.length || f.unvisited.length || f.errors.length || f.unspellable.length);
  }
}

/** A walk handed out entry by entry as its listings arrive; its fields say where it could not see everything. */
class WalkIterator {
  constructor(state) {
    this._state = state;
  }

  get truncated() { return this._state.found.truncated; }
  get unvisited() { return this._state.found.unvisited; }
  get errors() { return this._state.found.errors; }
  get unspellable() { return this._state.found.unspellable; }
  get complete() { return this._state.complete; }

  async *[Symbol.asyncIterator]() {
    while (!this._state.done) yield* await this._state.next();
  }
}

// The service ---------------------------------------------------------------------------------------

/** Operations shared by a service and its projects; each supplies scope() and send(). */
class Operations {
  /** The entries of a directory (at most 1000; truncated tells when there are more). */
  list(path = '.', options = {}) {
    return rejecting(() => {
      path = requestPath('list', path);
      return this._send('list', { ...this._scope(options), path }, listing, path, options.signal);
    });
  }

  /** The first maxCharacters * 4 + 4 bytes of a regular file, and whether more follow. */
  read(path, maxCharacters = READ_LIMIT, options = {}) {
    return rejecting(() => {
      path = requestPath('read', path);
      if (!Number.isInteger(maxCharacters)) throw new InvalidArgument(`read ${JSON.stringify(path)}: maxCharacters is a whole number, not ${maxCharacters}`);
      if (maxCharacters > READ_LIMIT) throw new ReadTooLarge('read', maxCharacters);
      if (maxCharacters < 1) throw new InvalidArgument(`read ${JSON.stringify(path)}: maxCharacters counts from 1, not ${maxCharacters}`);
      return this._send('read', { ...this._scope(options), path, maxCharacters }, data, path, options.signal);
    });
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
    return rejecting(() => {
      path = requestPath('write', path);
      if (typeof contents !== 'string') {
        try {
          contents = new TextDecoder('utf-8', { fatal: true }).decode(contents);
        } catch {
          throw argumentError(TypeError, 'NOT_TEXT', 'write stores text: bytes that are not UTF-8 would reach the file as U+FFFD');
        }
      }
      if (contents.length > WRITE_LIMIT / 3) {
        const size = Buffer.byteLength(contents, 'utf8');
        if (size > WRITE_LIMIT) throw new WriteTooLarge('write', size);
      }
      const fields = { ...this._scope(options), path, contents };
      if (options.overwrite) fields.overwrite = true;
      return this._send('write', fields, (r) => r.bytesWritten, path, options.signal);
    });
  }

  /** The identity digest of a directory. */
  inspect(path = '.', options = {}) {
    return rejecting(() => {
      path = requestPath('inspect', path);
      return this._send('inspect', { ...this._scope(options), path }, identityOf, path, options.signal);
    });
  }

  /**
   * Every entry beneath a directory, its listings pipelined level by level. Links are listed as
   * "other" and not followed. maxDepth: levels of entries reported (1: those of path itself).
   * Entries whose name holds U+FFFD are kept apart in unspellable.
   */
  async walk(path = '.', options = {}) {
    const state = new WalkState(this, path, options);
    const entries = [];
    while (!state.done) for (const e of await state.next()) entries.push(e);
    return { entries, ...state.found, complete: state.complete };
  }

  /** The same walk as an async iterator of its entries, handed out as their listings arrive. */
  iterWalk(path = '.', options = {}) {
    return new WalkIterator(new WalkState(this, path, options));
  }

  /**
   * Creates a directory, each element as the child of a directory whose identity digest the
   * service has just reported, and returns the new directory's digest.
   */
  async mkdir(path, options = {}) {
    const { parents = false, existOk = false, signal } = options;
    requestPath('mkdir', path);
    let parts = String(path).replaceAll('\\', '/').split('/').filter((p) => p !== '' && p !== '.');
    if (parts.length === 0 || parts.includes('..')) {
      throw argumentError(TypeError, 'INVALID_PATH', `mkdir needs a path of new directory names, without '..': ${JSON.stringify(path)}`);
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
      }, () => null, joinName(parent, name), signal).catch((e) => e);
      const inspected = this.inspect(joinName(parent, name), options).catch((e) => e);
      const [m, d] = await Promise.all([made, inspected]);
      const accepted = m instanceof Exists && (last ? existOk : parents);
      if (m instanceof Error && !accepted) throw m;
      if (d instanceof ResultError && accepted) {
        // What exists there is no directory: the mkdir's own answer says what failed.
        throw new Exists(m.code, m.requestId, 'mkdir', m.path, m.response, 'it exists and is not a directory it may enter (a file, or a link it does not follow)');
      }
      if (d instanceof Error) throw d;
      identity = d;
      done.push(name);
    }
    return identity;
  }
}

/** A queue of pending requests: push at the tail, shift at the head, in constant time. */
class Queue {
  constructor() {
    this.items = [];
    this.head = 0;
  }

  get length() {
    return this.items.length - this.head;
  }

  push(item) {
    this.items.push(item);
  }

  first() {
    return this.items[this.head];
  }

  shift() {
    const item = this.items[this.head];
    this.items[this.head++] = undefined;
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.head = 0;
    }
    return item;
  }

  drain() {
    const items = this.items.slice(this.head);
    this.items = [];
    this.head = 0;
    return items;
  }
}

/** A failed init's RootChanged, naming the first root the client finds changed. */
function initFailure(error, roots, command) {
  const exe = /\.exe$/i.test(command[command.length - 1]) && roots.some((r) => r.path.startsWith('/'));
  const hint = exe ? '; rooted.exe names roots as Windows paths (Z:\\... under Wine, dev as Wine reports it), or run the Linux program' : '';
  let index = null;
  let reason = '';
  for (let i = 0; i < roots.length && index === null; i++) {
    const root = roots[i];
    if (!isAbsolute(root.path)) continue; // a path of another system (under Wine, say)
    let now;
    try {
      now = rootOf(root.path);
    } catch (e) {
      index = i;
      reason = `it cannot be opened: ${e.code ?? e.message}`;
      break;
    }
    if (now.dev !== String(root.dev) || now.ino !== String(root.ino)) {
      index = i;
      reason = `its identity is dev ${now.dev}, ino ${now.ino}, not the approved ${root.dev}, ${root.ino}`;
    }
  }
  const detail = index === null
    ? `a root could not be opened or has another identity (${roots.map((r) => JSON.stringify(r.path)).join(', ')})${hint}`
    : `root ${index} ${JSON.stringify(roots[index].path)}: ${reason}${hint}`;
  const failure = new RootChanged(error.code, error.requestId, 'init', index === null ? (roots[0]?.path ?? '') : roots[index].path, error.response, detail);
  failure.root = index;
  return failure;
}

export class Service extends Operations {
  /**
   * Starts the program and approves roots (paths, whose identity is read now, or {path, dev, ino}).
   * options.program: path, name on PATH, or [command, ...args] (default "rooted");
   * options.timeout: ms to wait for the next answer owed before the service is ended;
   * options.onResponse: called with each response line as it arrives; options.stderr and
   * options.env: for spawn.
   */
  static async start(roots, options = {}) {
    if (roots.length > ROOT_LIMIT) throw new TooManyRoots('init', roots.length);
    const service = new Service(roots.map(asRoot), options);
    try {
      await service._send('init', { roots: service.roots }, () => null, '');
    } catch (e) {
      if (e instanceof RootedError) await service._stop();
      if (e instanceof RootChanged) throw initFailure(e, service.roots, service._command);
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
    this._pending = new Queue();
    this._ended = null;
    this._buffered = [];
    this._timer = null;
    this._corked = false;
    this._referenced = true;
    this._command = programCommand(options.program ?? 'rooted');
    const [file, ...args] = this._command;
    this.process = spawn(file, args, { stdio: ['pipe', 'pipe', options.stderr ?? 'inherit'], env: options.env });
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
    this._uncork = () => {
      this._corked = false;
      this.process.stdin.uncork();
    };
  }

  /** A project directory beneath a root; its digest is asked for now unless given. */
  async project(path, options = {}) {
    path = requestPath('project', path);
    const root = options.root ?? 0;
    const identity = options.identity ?? (await this.inspect(path, { root, signal: options.signal }));
    return new Project(this, root, path, identity);
  }

  /** Sends any request as given; resolves to the response object (result codes still reject). */
  request(operation, fields = {}, options = {}) {
    return this._send(operation, fields, (r) => r, fields.path ?? '', options.signal);
  }

  /**
   * Ends the service after it has answered every request already sent; a service still running
   * options.timeout ms later (default 10000) is killed.
   */
  async close(options = {}) {
    const { timeout = 10_000 } = options;
    if (this._ended === null) {
      this._ended = new ServiceEnded('the service was closed', { byClient: true });
      this.process.stdin.end();
    }
    this._reference(true);
    const timer = setTimeout(() => this.process.kill('SIGKILL'), timeout);
    await this._closed;
    clearTimeout(timer);
  }

  _scope(options) {
    if (options.root !== undefined && typeof options.root !== 'number') throw argumentError(TypeError, 'INVALID_ARGUMENT', 'root is an index');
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

  _send(operation, fields, convert, path, signal) {
    if (this._ended !== null) return Promise.reject(this._ended);
    if (signal?.aborted) return Promise.reject(abortError(signal));
    let line;
    try {
      line = encodeRequest(this._nextId, operation, fields);
    } catch (e) {
      return Promise.reject(e);
    }
    const id = this._nextId++;
    return new Promise((resolveRequest, rejectRequest) => {
      const entry = { id, operation, path, convert, resolve: resolveRequest, reject: rejectRequest };
      if (signal) {
        // An aborted call rejects now; its answer, when it comes, is checked and dropped.
        const onAbort = () => {
          entry.resolve = entry.reject = () => {};
          rejectRequest(abortError(signal));
        };
        signal.addEventListener('abort', onAbort, { once: true });
        const settle = (f) => (v) => {
          signal.removeEventListener('abort', onAbort);
          f(v);
        };
        entry.resolve = settle(resolveRequest);
        entry.reject = settle(rejectRequest);
      }
      this._pending.push(entry);
      this._reference(true);
      this._arm();
      // Lines written in one turn of the event loop go out together.
      if (!this._corked) {
        this._corked = true;
        this.process.stdin.cork();
        process.nextTick(this._uncork);
      }
      this.process.stdin.write(line);
    });
  }

  /**
   * Keeps Node's event loop alive for the service only while a call waits for its answer, so a
   * program that forgets close() still ends; the service then ends at the end of its input.
   */
  _reference(on) {
    if (on === this._referenced) return;
    this._referenced = on;
    for (const handle of [this.process, this.process.stdin, this.process.stdout]) {
      if (on) handle.ref?.();
      else handle.unref?.();
    }
  }

  /** Times the wait for the oldest request's answer, the next one the service owes. */
  _arm() {
    if (this.timeout === null || this._timer || this._pending.length === 0) return;
    const { id } = this._pending.first();
    this._timer = setTimeout(() => {
      this._end(new ServiceTimeout(`no answer came within ${this.timeout} ms; the service was ended`, { firstUnansweredId: id }));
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
      let line;
      if (this._buffered.length > 0) {
        this._buffered.push(chunk.subarray(start, newline + 1));
        line = Buffer.concat(this._buffered).toString('utf8');
        this._buffered = [];
      } else {
        line = chunk.toString('utf8', start, newline + 1);
      }
      start = newline + 1;
      this._receive(line);
    }
    if (start < chunk.length) this._buffered.push(chunk.subarray(start));
    if (this._pending.length === 0 && this._ended === null) this._reference(false);
  }

  _receive(line) {
    if (this._ended !== null && !this._ended.byClient) return; // nothing after a fault is trusted
    if (this._onResponse) this._onResponse(line);
    const entry = this._pending.first();
    if (entry === undefined) {
      this._end(new ProtocolError(`the program wrote a line when no request was waiting: ${line.slice(0, 200)}`));
      return;
    }
    const fail = (message) => this._end(new ProtocolError(message, { firstUnansweredId: entry.id }));
    let response;
    try {
      response = parseResponse(line);
    } catch {
      fail(`the answer to request id ${entry.id} is not a response: ${line.slice(0, 200)}`);
      return;
    }
    if (response.id !== entry.id) {
      fail(`the answer to request id ${entry.id} carries id ${response.id}`);
      return;
    }
    if (!hasShape(response)) {
      fail(`the answer to request id ${entry.id} is not a response: ${line.slice(0, 200)}`);
      return;
    }
    let failure = null;
    let value;
    if (response.error !== undefined) {
      const ErrorClass = RESULT_ERRORS[response.error];
      if (!ErrorClass) {
        fail(`request id ${entry.id} was answered with the unknown code ${JSON.stringify(response.error)}`);
        return;
      }
      failure = new ErrorClass(response.error, entry.id, entry.operation, entry.path, response);
    } else {
      try {
        value = entry.convert(response);
      } catch {
        fail(`the answer to request id ${entry.id} does not hold what ${entry.operation} returns: ${line.slice(0, 200)}`);
        return;
      }
    }
    this._pending.shift();
    if (this._timer !== null) {
      this._disarm();
      this._arm();
    }
    if (failure) entry.reject(failure);
    else entry.resolve(value);
  }

  _finish(exitCode, signal) {
    let error;
    const status = exitCode !== null ? ` (exit status ${exitCode})` : signal ? ` (ended by ${signal})` : '';
    if (this._buffered.length > 0) {
      error = new ProtocolError(`the service's output ended inside a line: ${Buffer.concat(this._buffered).toString('utf8').slice(0, 200)}`, { exitCode, signal });
    } else if (this._ended !== null && this._ended.byClient) {
      error = new ServiceEnded('the service was closed', { byClient: true, exitCode, signal });
    } else if (this._pending.length > 0) {
      const first = this._pending.first().id;
      const message = signal
        ? `the service was ended by ${signal} before it answered request id ${first}`
        : `the service ended after request id ${first} without answering it (a line it could not decode, or an init that failed)${status}`;
      error = new ServiceEnded(message, { firstUnansweredId: first, exitCode, signal });
    } else {
      error = new ServiceEnded(`the service ended${status}`, { exitCode, signal });
    }
    this._end(error);
  }

  /** Ends the session with error: every pending request and every later one rejects with it. */
  _end(error) {
    if (this._ended === null || (this._ended.byClient && error.byClient)) this._ended = error;
    const pending = this._pending.drain();
    if (!(error.byClient) && this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGKILL');
    }
    this._disarm();
    for (const entry of pending) entry.reject(error);
  }

  async _stop() {
    this._reference(true);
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
    if (options.root !== undefined) throw argumentError(TypeError, 'INVALID_ARGUMENT', "a project's requests act in its own root");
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
const REFUSAL_BYTES = Math.max(...Object.keys(REFUSALS).map((r) => Buffer.byteLength(r)));

/**
 * Starts program with args in the directory path beneath root, through `rooted --exec`, and
 * resolves to {status, signal, stdout, stderr, refusal}. With timeout (ms), a program still running
 * then is ended: rooted is asked to end it (SIGTERM, which it passes on; on Windows rooted is
 * terminated and its job object ends the program), then after grace ms everything left in its
 * process group is killed, and the promise rejects with LaunchTimeout. An aborted signal ends it
 * the same way and rejects with AbortError. output 'inherit' passes the program's output through
 * to this process's own; onStdout / onStderr receive each chunk as it arrives instead of
 * collecting it (stdout / stderr are then null).
 */
export function launch(program, args = [], options = {}) {
  return rejecting(() => {
    const root = asRoot(options.root);
    const path = requestPath('launch', options.path ?? '.');
    if (args.length > ARGUMENT_LIMIT) throw new TooManyArguments('launch', args.length);
    const document = { roots: [root], path, program: String(program), args: args.map(String) };
    if (options.projectIdentity) document.projectIdentity = options.projectIdentity;
    checkText(document, 'launch');
    const line = JSON.stringify(document) + '\n';
    const size = Buffer.byteLength(line);
    if (size > LINE_LIMIT) throw new LineTooLong('launch', size);
    const output = options.output ?? 'collect';
    if (output !== 'collect' && output !== 'inherit') throw new InvalidArgument(`launch: output is 'collect' or 'inherit', not ${JSON.stringify(output)}`);
    const command = programCommand(options.rooted ?? 'rooted');
    if (options.signal?.aborted) throw abortError(options.signal);
    return run(command, line, output, options);
  });
}

function run(command, line, output, options) {
  const posix = process.platform !== 'win32';
  const grace = options.grace ?? 2000;
  const { signal, onStdout = null, onStderr = null } = options;
  return new Promise((resolveLaunch, rejectLaunch) => {
    // Its own process group on POSIX, so that what the program leaves behind can be ended too.
    const inherit = output === 'inherit';
    const child = spawn(command[0], [...command.slice(1), '--exec'], {
      stdio: ['pipe', inherit ? 'inherit' : 'pipe', inherit ? 'inherit' : 'pipe'], env: options.env, detached: posix,
    });
    const out = [];
    const err = [];
    let errHead = Buffer.alloc(0); // enough of a streamed standard error to tell a refusal
    let ended = null; // 'timeout' or 'abort'
    let timer = null;
    let killer = null;
    child.stdout?.on('data', (c) => (onStdout ? onStdout(c) : out.push(c)));
    child.stderr?.on('data', (c) => {
      if (!onStderr) return err.push(c);
      if (errHead.length <= REFUSAL_BYTES) errHead = Buffer.concat([errHead, c]);
      return onStderr(c);
    });
    child.stdin.on('error', () => {});
    const end = (why) => {
      if (ended !== null) return;
      ended = why;
      child.kill(posix ? 'SIGTERM' : undefined);
      killer = setTimeout(() => killGroup(child, posix), grace);
    };
    const onAbort = () => end('abort');
    signal?.addEventListener('abort', onAbort, { once: true });
    child.on('error', (e) => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      rejectLaunch(new ProgramNotFound(`the rooted program could not be started: ${e.message}`));
    });
    child.on('close', (status, exitSignal) => {
      clearTimeout(timer);
      clearTimeout(killer);
      signal?.removeEventListener('abort', onAbort);
      const stdout = inherit || onStdout ? null : Buffer.concat(out);
      const stderr = inherit || onStderr ? null : Buffer.concat(err);
      if (ended !== null) {
        killGroup(child, posix);
        rejectLaunch(ended === 'abort' ? abortError(signal) : new LaunchTimeout(options.timeout, stdout, stderr, status, exitSignal));
        return;
      }
      const told = stderr ?? (onStderr ? errHead : null);
      const refusal = status === 126 && told !== null ? REFUSALS[told.toString('utf8')] ?? null : null;
      resolveLaunch({ status, signal: exitSignal, stdout, stderr, refusal });
    });
    if (options.timeout != null) timer = setTimeout(() => end('timeout'), options.timeout);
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
