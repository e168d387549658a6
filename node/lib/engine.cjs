'use strict';
// The engine: one per agent session, over the C interface's handle.

const { isMainThread } = require('node:worker_threads');
const library = require('./library.cjs');
const convert = require('./convert.cjs');
const {
  MobrelError,
  ArgumentError,
  PolicyError,
  JournalError,
  UnknownEventError,
  EngineClosedError,
} = require('./errors.cjs');

const OK = 0;
const REJECTED = -1;
const DENIED = -2;
const ESCALATED = -3;
const NOT_FOUND = -5;
const JOURNAL_BROKEN = 'the session journal cannot be written';
const OPTION_NAMES = ['builtinRules', 'findingLabels', 'enforceApprovalFrom', 'journal'];

/** Copies `length` bytes at a pointer the library handed out, then releases them. */
function takeText(fns, pointer, length) {
  try {
    return Buffer.from(new Uint8Array(library.koffi.view(pointer, length)));
  } finally {
    fns.mobrel_free_string(pointer, length);
  }
}

/** The calling thread's error or decision text, if any (its buffer is released). */
function takeSlot(fns) {
  const pointer = [null];
  const length = [0];
  if (fns.mobrel_last_error(pointer, length) !== OK) return null;
  return takeText(fns, pointer[0], Number(length[0]));
}

function jsonObject(raw) {
  const value = JSON.parse(raw.toString('utf8'));
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new MobrelError(`the library handed out ${raw} where a JSON object was expected`);
  }
  return value;
}

/** The "error" member of an error text. */
function slotMessage(slot) {
  if (slot === null) return null;
  const message = jsonObject(slot).error;
  return typeof message === 'string' ? message : slot.toString('utf8');
}

/** The error for a failed call: the library's text, or `otherwise` if it gave none. */
function rejection(code, slot, otherwise) {
  const message = slotMessage(slot);
  if (code === REJECTED && message !== null && message.startsWith(JOURNAL_BROKEN)) {
    return new JournalError(message, code);
  }
  if (code === REJECTED) return new ArgumentError(message ?? otherwise, code);
  return new MobrelError(`unexpected return code ${code} (${message ?? otherwise})`, code);
}

/** Event ids come back as Numbers while they are safe integers, as BigInts beyond. */
function id(value) {
  if (typeof value === 'bigint' && value <= BigInt(Number.MAX_SAFE_INTEGER)) return Number(value);
  return value;
}

function length(bytes) {
  return bytes === null ? 0 : bytes.length;
}

/** The engine's judgement of a proposed tool call. */
class Decision {
  constructor(allowed, outcome, reason, ruleId, eventId, approvalEventId = null) {
    /** true exactly for outcome "allow" */
    this.allowed = allowed;
    /** "allow", "deny" or "escalate" (the call should wait for a person's approval) */
    this.outcome = outcome;
    /** why the call was refused; empty for an allowed call */
    this.reason = reason;
    /** the rule that refused the call; null for an allowed call */
    this.ruleId = ruleId;
    /** the recorded tool-call event (every proposal is recorded, whatever the outcome) */
    this.eventId = eventId;
    /** for a call allowed under a person's approval: the approval's event */
    this.approvalEventId = approvalEventId;
    Object.freeze(this);
  }
}

// The engines of this thread not yet closed, by a token each: an engine collected without
// close() is freed by the finalizer, and those still open when a worker ends are freed then
// (releasing their journals). A worker stopped by terminate() runs no code at its end: close
// its engines before.
const open = new Map();
function release(token) {
  const entry = open.get(token);
  if (entry === undefined) return;
  open.delete(token);
  entry.fns.mobrel_engine_free(entry.handle);
}
const finalizer = new FinalizationRegistry(release);
if (!isMainThread) {
  process.on('exit', () => {
    for (const token of [...open.keys()]) release(token);
  });
}

/**
 * A policy and provenance engine for one agent session. Calls are synchronous (each takes
 * microseconds). An engine belongs to the thread that made it: a worker makes its own.
 */
class Engine {
  #fns;
  #handle = null;
  #token = {};

  constructor(options = {}) {
    if (options === null || typeof options !== 'object') {
      throw new TypeError(`options must be an object, not ${convert.typeName(options)}`);
    }
    for (const name of Object.keys(options)) {
      if (!OPTION_NAMES.includes(name)) {
        throw new ArgumentError(
          `unknown option ${name}: expected one of ${OPTION_NAMES.join(', ')}`);
      }
    }
    const native = {};
    for (const [name, cName, fallback] of [
      ['builtinRules', 'builtin_rules', true],
      ['findingLabels', 'finding_labels', false],
      ['enforceApprovalFrom', 'enforce_approval_from', false],
    ]) {
      const value = options[name];
      if (value === undefined) continue;
      if (typeof value !== 'boolean') {
        throw new TypeError(`${name} must be a boolean, not ${convert.typeName(value)}`);
      }
      if (value !== fallback) native[cName] = value;
    }
    if (options.journal !== undefined) native.journal = journalOption(options.journal);

    this.#fns = library.load();
    let handle;
    if (Object.keys(native).length === 0) {
      handle = this.#fns.mobrel_engine_new();
    } else {
      const encoded = Buffer.from(JSON.stringify(native), 'utf8');
      handle = this.#fns.mobrel_engine_new_with_options(encoded, encoded.length);
      if (handle === null) {
        const message = slotMessage(takeSlot(this.#fns)) ?? 'options rejected';
        throw native.journal ? new JournalError(message) : new ArgumentError(message);
      }
    }
    if (handle === null) throw new MobrelError('mobrel_engine_new returned NULL');
    this.#handle = handle;
    open.set(this.#token, { fns: this.#fns, handle });
    finalizer.register(this, this.#token, this);
  }

  /** Destroys the engine and everything recorded in it; closing twice does nothing. */
  close() {
    if (this.#handle === null) return;
    this.#handle = null;
    finalizer.unregister(this);
    release(this.#token);
  }

  /** Whether close() has been called. */
  get closed() {
    return this.#handle === null;
  }

  #pinned() {
    if (this.#handle === null) throw new EngineClosedError('the engine is closed');
    return this.#handle;
  }

  /** Appends the rules of one YAML policy document; all or nothing (PolicyError). */
  loadPolicies(yaml) {
    const document = convert.data(yaml, 'policy document');
    const code = this.#fns.mobrel_load_policies_yaml(this.#pinned(), document, document.length);
    if (code === OK) return;
    const slot = takeSlot(this.#fns);
    if (code === REJECTED && slot !== null) throw new PolicyError(slotMessage(slot) ?? '', code);
    throw rejection(code, slot,
      `policy document of ${document.length} bytes rejected (at most ${convert.MAX_BYTES} bytes)`);
  }

  /** Registers a tool, or replaces its whole entry: `{ risk, category, output }`. */
  registerTool(name, options = {}) {
    const encodedName = convert.text(name, 'tool name');
    const definition = convert.toolDefinition(options);
    const code = this.#fns.mobrel_register_tool(this.#pinned(), encodedName, encodedName.length,
      definition, length(definition));
    if (code !== OK) {
      throw rejection(code, takeSlot(this.#fns), `tool definition of ${length(definition)} bytes ` +
        `rejected (at most ${convert.MAX_BYTES} bytes)`);
    }
  }

  /** Records content that entered the agent's context; returns its event id. */
  ingest(content, trust = convert.TRUST.USER, metadata = undefined) {
    const encoded = convert.data(content, 'content');
    const trustCode = convert.trust(trust);
    const meta = convert.metadata(metadata);
    const event = [0];
    const code = this.#fns.mobrel_ingest(this.#pinned(), encoded, encoded.length, trustCode, meta,
      length(meta), event);
    if (code !== OK) throw rejection(code, takeSlot(this.#fns), 'content rejected');
    return id(event[0]);
  }

  /**
   * Records a proposed tool call and judges it; returns the Decision (a refusal is a
   * normal return). `params` is an object (written as JSON), a string or bytes;
   * `options.callText` is kept with the call, `options.sources` names input event ids.
   */
  propose(tool, params = undefined, options = {}) {
    if (typeof tool !== 'string') {
      throw new TypeError(`tool must be a string, not ${convert.typeName(tool)}`);
    }
    const encodedTool = convert.data(tool, 'tool name');
    const encodedParams = convert.params(params);
    const { callText, sources } = options ?? {};
    const encodedText = callText === undefined || callText === null ? null
      : convert.text(callText, 'call text');
    const sourceIds = convert.sources(sources);
    const event = [0];
    const code = this.#fns.mobrel_propose(this.#pinned(), encodedTool, encodedTool.length,
      encodedParams, length(encodedParams), encodedText, length(encodedText), sourceIds,
      length(sourceIds), event);
    if (code === OK) {
      // A text is left only for a call allowed under a person's approval.
      const slot = takeSlot(this.#fns);
      const approval = slot === null ? null : jsonObject(slot).approval_event_id ?? null;
      return new Decision(true, 'allow', '', null, id(event[0]), approval);
    }
    const slot = takeSlot(this.#fns);
    if ((code === DENIED || code === ESCALATED) && slot !== null) {
      const verdict = jsonObject(slot);
      return new Decision(false, code === DENIED ? 'deny' : 'escalate', verdict.reason ?? '',
        verdict.rule_id ?? null, id(event[0]));
    }
    throw rejection(code, slot, 'tool call rejected');
  }

  /** Records a tool's output for the call event `callId`; returns the new event's id. */
  recordResult(callId, output, status = 0) {
    const call = convert.eventId(callId, 'call id');
    const encoded = convert.data(output, 'output');
    const statusValue = convert.status(status);
    const event = [0];
    const code = this.#fns.mobrel_record_result(this.#pinned(), call, encoded, encoded.length,
      statusValue, event);
    if (code !== OK) throw rejection(code, takeSlot(this.#fns), 'output rejected');
    return id(event[0]);
  }

  /**
   * Records a person's approval of an escalated call (a Decision or its event id); returns
   * the approval's event id. The same call proposed again within ten minutes is allowed once.
   */
  approve(decision, trust = convert.TRUST.USER, approver = 'user') {
    const callId = decision instanceof Decision ? decision.eventId : decision;
    const call = convert.eventId(callId, 'call id');
    const trustCode = convert.trust(trust);
    const encoded = convert.text(approver, 'approver');
    const event = [0];
    const code = this.#fns.mobrel_approve(this.#pinned(), call, trustCode, encoded,
      encoded.length, event);
    if (code === NOT_FOUND) {
      throw new UnknownEventError(slotMessage(takeSlot(this.#fns)) ?? 'event not found', code);
    }
    if (code !== OK) throw rejection(code, takeSlot(this.#fns), 'approval rejected');
    return id(event[0]);
  }

  /** Attaches a trace label to an event and to every event already derived from it. */
  setLabel(eventId, label) {
    const event = convert.eventId(eventId);
    const encoded = convert.text(label, 'label');
    const code = this.#fns.mobrel_set_label(this.#pinned(), event, encoded, encoded.length);
    if (code !== OK) throw rejection(code, takeSlot(this.#fns), 'label rejected');
  }

  /** Whether the event carries the trace label, set on it or inherited. */
  isTraced(eventId, label) {
    const event = convert.eventId(eventId);
    const encoded = convert.text(label, 'label');
    const traced = [0];
    const code = this.#fns.mobrel_is_traced(this.#pinned(), event, encoded, encoded.length,
      traced);
    if (code !== OK) throw rejection(code, takeSlot(this.#fns), 'trace query rejected');
    return traced[0] === 1;
  }

  /** Why an event happened: `{ text, chain, tracedArguments }`; UnknownEventError if none. */
  explain(eventId) {
    const event = convert.eventId(eventId);
    const pointer = [null];
    const size = [0];
    const code = this.#fns.mobrel_explain(this.#pinned(), event, pointer, size);
    if (code === NOT_FOUND) {
      throw new UnknownEventError(slotMessage(takeSlot(this.#fns)) ?? 'event not found', code);
    }
    if (code !== OK) throw rejection(code, takeSlot(this.#fns), 'explanation refused');
    const explanation = jsonObject(takeText(this.#fns, pointer[0], Number(size[0])));
    return Object.freeze({
      text: explanation.text,
      chain: Object.freeze(explanation.trace_chain.slice()),
      tracedArguments: Object.freeze((explanation.traced_arguments ?? []).slice()),
    });
  }

  get [Symbol.toStringTag]() {
    return this.#handle === null ? 'mobrel.Engine (closed)' : 'mobrel.Engine';
  }
}

if (typeof Symbol.dispose === 'symbol') {
  Engine.prototype[Symbol.dispose] = function dispose() {
    this.close();
  };
}

function journalOption(journal) {
  if (journal === null || typeof journal !== 'object') {
    throw new TypeError(
      `journal must be an object { path, durability }, not ${convert.typeName(journal)}`);
  }
  const { path, durability = 'sync', ...rest } = journal;
  const unknown = Object.keys(rest);
  if (unknown.length) {
    throw new ArgumentError(`unknown journal option ${unknown[0]}: expected path, durability`);
  }
  if (typeof path !== 'string') {
    throw new TypeError(`journal.path must be a string, not ${convert.typeName(path)}`);
  }
  if (durability !== 'sync' && durability !== 'flush') {
    throw new ArgumentError(
      `journal.durability must be "sync" or "flush", not ${JSON.stringify(durability)}`);
  }
  return { path, durability };
}

module.exports = { Engine, Decision };
