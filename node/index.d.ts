// Types of the mobrel package (CommonJS and ES module entries export the same objects).

/** Text (written as UTF-8) or bytes (kept as they are). */
export type Data = string | Uint8Array;

/** How far content entering the agent's context is trusted (the C interface's codes). */
export declare const Trust: Readonly<{
  SYSTEM: 0;
  OPERATOR: 1;
  USER: 2;
  EXTERNAL: 3;
  UNKNOWN: 4;
}>;
export type TrustLevel = (typeof Trust)[keyof typeof Trust];
/** A trust level, as a Trust constant or its name in any letter case. */
export type TrustLike =
  | TrustLevel
  | 'system'
  | 'operator'
  | 'user'
  | 'external'
  | 'unknown'
  | string;

/** The longest byte range the library accepts for any text or data argument. */
export declare const MAX_BYTES: 1048576;
/** The most input sources one proposal may name. */
export declare const MAX_SOURCES: 1024;

/** An event id: a Number (ids are dense from 0); BigInt is accepted where ids are taken. */
export type EventId = number;

export interface EngineOptions {
  /** false: no built-in rules; loaded policy documents decide alone. Default true. */
  builtinRules?: boolean;
  /** true: scanned tool output gets a label per kind of finding ("scan:jwt", ...). */
  findingLabels?: boolean;
  /** true: rules' requires.approval_from is checked against approve(). */
  enforceApprovalFrom?: boolean;
  /** Every change is appended to the file before the call returns; an existing file is resumed. */
  journal?: { path: string; durability?: 'sync' | 'flush' };
}

export interface ToolOptions {
  /** "low", "medium" (the default), "high" or "critical", any letter case. */
  risk?: string;
  /** Free text that rules match, e.g. "network_outbound". */
  category?: string;
  /** "external": the tool returns third-party text; its recorded results carry "external". */
  output?: 'external';
}

export interface ProposeOptions {
  /** Text kept with the call. */
  callText?: string;
  /** At most MAX_SOURCES event ids named as the call's inputs. */
  sources?: Array<EventId | bigint>;
}

/** The engine's judgement of a proposed tool call. */
export declare class Decision {
  private constructor();
  /** true exactly for outcome "allow". */
  readonly allowed: boolean;
  readonly outcome: 'allow' | 'deny' | 'escalate';
  /** Why the call was refused; empty for an allowed call. */
  readonly reason: string;
  /** The rule that refused the call; null for an allowed call. */
  readonly ruleId: string | null;
  /** The recorded tool-call event. */
  readonly eventId: EventId;
  /** For a call allowed under a person's approval: the approval's event. */
  readonly approvalEventId: EventId | null;
}

export interface TracedArgument {
  path: string;
  value: string;
  event_id: EventId;
  label: string;
}

export interface Explanation {
  /** One line naming the event, its labels and its chain. */
  readonly text: string;
  /** The ids of every event it derives from, ascending. */
  readonly chain: readonly EventId[];
  /** For calls judged by rules with argument_from: arguments found in earlier content. */
  readonly tracedArguments: readonly TracedArgument[];
}

/** A policy and provenance engine for one agent session; it belongs to the thread that made it. */
export declare class Engine {
  constructor(options?: EngineOptions);
  readonly closed: boolean;
  close(): void;
  [Symbol.dispose](): void;
  loadPolicies(yaml: Data): void;
  registerTool(name: string, options?: ToolOptions): void;
  ingest(content: Data, trust?: TrustLike, metadata?: Record<string, string>): EventId;
  propose(tool: string, params?: object | Data | null, options?: ProposeOptions): Decision;
  recordResult(callId: EventId | bigint, output: Data, status?: number): EventId;
  approve(decision: Decision | EventId | bigint, trust?: TrustLike, approver?: string): EventId;
  setLabel(eventId: EventId | bigint, label: string): void;
  isTraced(eventId: EventId | bigint, label: string): boolean;
  explain(eventId: EventId | bigint): Explanation;
}

/** Base class of every error the package throws on purpose. */
export declare class MobrelError extends Error {
  constructor(message: string, code?: number | null);
  /** The C return code that reported the failure; null if refused before the library. */
  readonly code: number | null;
}
export declare class ArgumentError extends MobrelError {}
export declare class PolicyError extends MobrelError {}
export declare class JournalError extends MobrelError {}
export declare class UnknownEventError extends MobrelError {}
export declare class EngineClosedError extends MobrelError {}
export declare class LibraryNotFoundError extends MobrelError {}

/** The path (or, for the system's copy, the soname) the library was loaded from. */
export declare function libraryPath(): string;

declare const mobrel: {
  Engine: typeof Engine;
  Decision: typeof Decision;
  Trust: typeof Trust;
  MAX_BYTES: typeof MAX_BYTES;
  MAX_SOURCES: typeof MAX_SOURCES;
  libraryPath: typeof libraryPath;
  MobrelError: typeof MobrelError;
  ArgumentError: typeof ArgumentError;
  PolicyError: typeof PolicyError;
  JournalError: typeof JournalError;
  UnknownEventError: typeof UnknownEventError;
  EngineClosedError: typeof EngineClosedError;
  LibraryNotFoundError: typeof LibraryNotFoundError;
};
export default mobrel;
