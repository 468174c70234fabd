// Type declarations of the rooted client.

export declare const version: string;
export declare const LINE_LIMIT: number;
export declare const PATH_LIMIT: number;
export declare const LIST_LIMIT: number;
export declare const READ_LIMIT: number;
export declare const WRITE_LIMIT: number;
export declare const ROOT_LIMIT: number;
export declare const ARGUMENT_LIMIT: number;

export interface Root { path: string; dev: string; ino: string }
export type EntryType = 'directory' | 'file' | 'other';
export interface Entry { name: string; type: EntryType }
export interface Listing {
  /** The entries whose names can be sent back. */
  entries: Entry[];
  truncated: boolean;
  /** Entries whose name holds U+FFFD: it may stand for a byte that is not UTF-8, so it names another object or none. */
  unspellable: Entry[];
}
export interface Data { data: Buffer; hasUnread: boolean }
export interface Text { text: string; hasUnread: boolean }
export interface WalkEntry { path: string; type: EntryType }
export interface WalkError { path: string; error: ResultError }
export interface WalkFindings {
  /** Directories with more than 1000 entries: only the first 1000 are in entries. */
  truncated: string[];
  /** Directories not entered: beyond maxDepth or beyond the path limit. */
  unvisited: string[];
  /** Directories whose listing failed. */
  errors: WalkError[];
  /** Entries whose name holds U+FFFD, never read through and never entered. */
  unspellable: WalkEntry[];
  complete: boolean;
}
export interface Walk extends WalkFindings {
  entries: WalkEntry[];
}
export interface WalkIterator extends WalkFindings, AsyncIterable<WalkEntry> {}
export interface WalkProgress { listed: number; queued: number; entries: number }
export interface Response {
  id: bigint; error?: string; bytes?: string; hasUnread: boolean; bytesWritten: number;
  entries?: Entry[]; truncated: boolean; identity?: string;
}

export declare class RootedError extends Error {
  /** The service's result code, or the client's own kind ("LINE_TOO_LONG", "SERVICE_ENDED", ...). */
  code: string;
}
export declare class ResultError extends RootedError {
  code: string; requestId: bigint; operation: string; path: string; response: Response;
  /** What the client adds to the code, where it knows more (empty otherwise). */
  detail: string;
}
export declare class RootChanged extends ResultError {
  /** After a failed init: the index of the first root the client found changed, or null. */
  root: number | null;
}
export declare class ProjectChanged extends ResultError {}
export declare class NotFound extends ResultError {}
export declare class Exists extends ResultError {}
export declare class Refused extends ResultError {}
export declare class InvalidArgument extends RootedError {}
export declare class InvalidPath extends InvalidArgument { operation: string; path: unknown; reason: string }
export declare class LimitExceeded extends RootedError { operation: string; size: number; limit: number; over: number }
export declare class LineTooLong extends LimitExceeded {}
export declare class PathTooLong extends LimitExceeded {}
export declare class ReadTooLarge extends LimitExceeded {}
export declare class WriteTooLarge extends LimitExceeded {}
export declare class TooManyRoots extends LimitExceeded {}
export declare class TooManyArguments extends LimitExceeded {}
export declare class ServiceEnded extends RootedError {
  byClient: boolean; firstUnansweredId: bigint | null; exitCode: number | null; signal: string | null;
  /** The former name of firstUnansweredId. */
  readonly lastRequestId: bigint | null;
}
export declare class ProtocolError extends ServiceEnded {}
export declare class ServiceTimeout extends ServiceEnded {}
export declare class ProgramNotFound extends RootedError {}
export declare class LaunchTimeout extends RootedError {
  timeout: number; stdout: Buffer | null; stderr: Buffer | null; status: number | null; signal: string | null;
}

export declare function spellable(name: string): boolean;
export declare function digest(dev: string | bigint, ino: string | bigint, incarnation?: string): string;
export declare function rootOf(path: string): Root;
export declare function encodeRequest(id: bigint | number, operation: string, fields: object): string;
export declare function parseResponse(line: string): Response;
export declare function programCommand(program: string | string[]): string[];

export interface CallOption {
  /** An aborted call rejects with AbortError; its answer, when it comes, is dropped. */
  signal?: AbortSignal;
}
export interface RootOption extends CallOption { root?: number }
export interface ReadTextOptions extends RootOption { encoding?: string; fatal?: boolean }
export interface WriteOptions extends RootOption { overwrite?: boolean }
export interface WalkOptions extends RootOption { maxDepth?: number | null; onProgress?: (progress: WalkProgress) => void }
export interface MkdirOptions extends RootOption { parents?: boolean; existOk?: boolean }

declare class Operations {
  list(path?: string, options?: RootOption): Promise<Listing>;
  read(path: string, maxCharacters?: number, options?: RootOption): Promise<Data>;
  readText(path: string, maxCharacters?: number, options?: ReadTextOptions): Promise<Text>;
  write(path: string, contents: string | Uint8Array, options?: WriteOptions): Promise<number>;
  inspect(path?: string, options?: RootOption): Promise<string>;
  walk(path?: string, options?: WalkOptions): Promise<Walk>;
  iterWalk(path?: string, options?: WalkOptions): WalkIterator;
  /** Resolves to the new directory's identity digest. */
  mkdir(path: string, options?: MkdirOptions): Promise<string>;
}

export interface ServiceOptions {
  program?: string | string[];
  timeout?: number | null;
  onResponse?: (line: string) => void;
  stderr?: 'inherit' | 'ignore' | 'pipe' | number;
  env?: NodeJS.ProcessEnv;
}

export declare class Service extends Operations {
  static start(roots: (string | Root)[], options?: ServiceOptions): Promise<Service>;
  readonly roots: Root[];
  readonly process: import('node:child_process').ChildProcess;
  project(path: string, options?: { root?: number; identity?: string; signal?: AbortSignal }): Promise<Project>;
  request(operation: string, fields?: object, options?: CallOption): Promise<Response>;
  /** timeout: ms after which a service that has not ended is killed (default 10000). */
  close(options?: { timeout?: number }): Promise<void>;
}

export declare class Project extends Operations {
  readonly root: number;
  readonly path: string;
  readonly identity: string;
}

export interface LaunchOptions {
  root: string | Root;
  path?: string;
  projectIdentity?: string;
  timeout?: number | null;
  grace?: number;
  rooted?: string | string[];
  env?: NodeJS.ProcessEnv;
  signal?: AbortSignal;
  /** 'inherit' passes the program's output through to this process's own (default 'collect'). */
  output?: 'collect' | 'inherit';
  onStdout?: (chunk: Buffer) => void;
  onStderr?: (chunk: Buffer) => void;
}
export interface Launched {
  status: number | null;
  signal: string | null;
  /** null when passed through or streamed. */
  stdout: Buffer | null;
  stderr: Buffer | null;
  refusal: 'ROOTED_PROGRAM_UNAVAILABLE' | 'ROOTED_CWD_REFUSED' | null;
}
export declare const REFUSALS: Record<string, string>;
export declare function launch(program: string, args?: string[], options?: LaunchOptions): Promise<Launched>;
