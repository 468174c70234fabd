// Type declarations of the rooted client.

export declare const version: string;
export declare const LINE_LIMIT: number;
export declare const PATH_LIMIT: number;
export declare const LIST_LIMIT: number;
export declare const READ_LIMIT: number;
export declare const WRITE_LIMIT: number;

export interface Root { path: string; dev: string; ino: string }
export type EntryType = 'directory' | 'file' | 'other';
export interface Entry { name: string; type: EntryType }
export interface Listing { entries: Entry[]; truncated: boolean }
export interface Data { data: Buffer; hasUnread: boolean }
export interface Text { text: string; hasUnread: boolean }
export interface Walk {
  entries: { path: string; type: EntryType }[];
  /** Directories with more than 1000 entries: only the first 1000 are in entries. */
  truncated: string[];
  /** Directories not entered: beyond maxDepth, beyond the path limit, or with an unspellable name. */
  unvisited: string[];
  /** Directories whose listing failed. */
  errors: { path: string; error: ResultError }[];
  complete: boolean;
}
export interface Response {
  id: bigint; error?: string; bytes?: string; hasUnread: boolean; bytesWritten: number;
  entries?: Entry[]; truncated: boolean; identity?: string;
}

export declare class RootedError extends Error {}
export declare class ResultError extends RootedError {
  code: string; requestId: bigint; operation: string; path: string; response: Response;
}
export declare class RootChanged extends ResultError {}
export declare class ProjectChanged extends ResultError {}
export declare class NotFound extends ResultError {}
export declare class Exists extends ResultError {}
export declare class Refused extends ResultError {}
export declare class LineTooLong extends RootedError { operation: string; size: number; limit: number }
export declare class ServiceEnded extends RootedError {
  byClient: boolean; lastRequestId: bigint | null; exitCode: number | null; signal: string | null;
}
export declare class ProtocolError extends ServiceEnded {}
export declare class ServiceTimeout extends ServiceEnded {}
export declare class ProgramNotFound extends RootedError {}
export declare class LaunchTimeout extends RootedError {
  timeout: number; stdout: Buffer; stderr: Buffer; status: number | null; signal: string | null;
}

export declare function digest(dev: string | bigint, ino: string | bigint, incarnation?: string): string;
export declare function rootOf(path: string): Root;
export declare function encodeRequest(id: bigint | number, operation: string, fields: object): string;
export declare function parseResponse(line: string): Response;
export declare function programCommand(program: string | string[]): string[];

export interface RootOption { root?: number }
export interface ReadTextOptions extends RootOption { encoding?: string; fatal?: boolean }
export interface WriteOptions extends RootOption { overwrite?: boolean }
export interface WalkOptions extends RootOption { maxDepth?: number | null }
export interface MkdirOptions extends RootOption { parents?: boolean; existOk?: boolean }

declare class Operations {
  list(path?: string, options?: RootOption): Promise<Listing>;
  read(path: string, maxCharacters?: number, options?: RootOption): Promise<Data>;
  readText(path: string, maxCharacters?: number, options?: ReadTextOptions): Promise<Text>;
  write(path: string, contents: string | Uint8Array, options?: WriteOptions): Promise<number>;
  inspect(path?: string, options?: RootOption): Promise<string>;
  walk(path?: string, options?: WalkOptions): Promise<Walk>;
  /** Resolves to the new directory's identity digest. */
  mkdir(path: string, options?: MkdirOptions): Promise<string>;
}

export interface ServiceOptions {
  program?: string | string[];
  timeout?: number | null;
  onResponse?: (line: string) => void;
  stderr?: 'inherit' | 'ignore' | 'pipe' | number;
}

export declare class Service extends Operations {
  static start(roots: (string | Root)[], options?: ServiceOptions): Promise<Service>;
  readonly roots: Root[];
  readonly process: import('node:child_process').ChildProcess;
  project(path: string, options?: { root?: number; identity?: string }): Promise<Project>;
  request(operation: string, fields?: object): Promise<Response>;
  close(): Promise<void>;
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
}
export interface Launched {
  status: number | null;
  signal: string | null;
  stdout: Buffer;
  stderr: Buffer;
  refusal: 'ROOTED_PROGRAM_UNAVAILABLE' | 'ROOTED_CWD_REFUSED' | null;
}
export declare const REFUSALS: Record<string, string>;
export declare function launch(program: string, args?: string[], options?: LaunchOptions): Promise<Launched>;
