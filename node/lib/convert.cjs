'use strict';
// Turning JavaScript arguments into what the C interface takes, without losing anything.
// The library silently reads some unusable arguments as empty (an over-long label or tool
// name, an over-long call text, metadata with a non-text value); those are refused here.
// Everything the library itself checks and reports is left to it, so that its text reaches
// the caller.

const { ArgumentError } = require('./errors.cjs');

const MAX_BYTES = 1048576;
const MAX_SOURCES = 1024;
const RISKS = ['low', 'medium', 'high', 'critical'];
const TRUST = Object.freeze({ SYSTEM: 0, OPERATOR: 1, USER: 2, EXTERNAL: 3, UNKNOWN: 4 });
const MAX_U64 = (1n << 64n) - 1n;

function typeName(value) {
  if (value === null) return 'null';
  if (typeof value === 'object') return value.constructor?.name ?? 'object';
  return typeof value;
}

function utf8(value, what) {
  // A lone surrogate would be written as U+FFFD: the text would not be what was given.
  if (!value.isWellFormed()) {
    throw new ArgumentError(`${what} cannot be encoded as UTF-8: it holds a lone surrogate`);
  }
  return Buffer.from(value, 'utf8');
}

/** Text as UTF-8; Uint8Array (Buffer included) as it is, without a copy. */
function data(value, what) {
  if (typeof value === 'string') return utf8(value, what);
  if (value instanceof Uint8Array) return value;
  throw new TypeError(`${what} must be a string or a Uint8Array, not ${typeName(value)}`);
}

/** A text argument that the library would read as empty when too long. */
function text(value, what) {
  if (typeof value !== 'string') {
    throw new TypeError(`${what} must be a string, not ${typeName(value)}`);
  }
  const encoded = utf8(value, what);
  if (encoded.length > MAX_BYTES) {
    throw new ArgumentError(`${what} is longer than ${MAX_BYTES} bytes`);
  }
  return encoded;
}

/** An event id: a non-negative integer Number (at most 2**53-1) or a BigInt below 2**64. */
function eventId(value, what = 'event id') {
  if (typeof value === 'bigint') {
    if (value < 0n || value > MAX_U64) {
      throw new ArgumentError(`${what} ${value} is outside 0..2**64-1`);
    }
    return value;
  }
  if (typeof value !== 'number') {
    throw new TypeError(`${what} must be a number or a bigint, not ${typeName(value)}`);
  }
  if (!Number.isSafeInteger(value) || value < 0) {
    throw new ArgumentError(`${what} ${value} is not a non-negative safe integer`);
  }
  return value;
}

function status(value) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`status must be an integer, not ${typeName(value)} ${String(value)}`);
  }
  if (value < -(2 ** 31) || value >= 2 ** 31) {
    throw new ArgumentError(`status ${value} does not fit a signed 32-bit integer`);
  }
  return value;
}

/** A trust level code, from a Trust constant or a name. Codes above 4 go to the library. */
function trust(value) {
  if (typeof value === 'string') {
    const code = Object.hasOwn(TRUST, value.toUpperCase()) ? TRUST[value.toUpperCase()] : undefined;
    if (code === undefined) {
      const names = Object.keys(TRUST).map((name) => name.toLowerCase()).join(', ');
      throw new ArgumentError(
        `invalid trust level ${JSON.stringify(value)}: expected one of ${names}`);
    }
    return code;
  }
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`trust must be a Trust constant or its name, not ${typeName(value)}`);
  }
  if (value < 0 || value >= 2 ** 32) {
    throw new ArgumentError(`invalid trust level: ${value} is not a trust code (0 to 4)`);
  }
  return value;
}

function isPlainObject(value) {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function metadata(value) {
  if (value === undefined || value === null) return null;
  if (!isPlainObject(value)) {
    throw new TypeError(`metadata must be an object of strings, not ${typeName(value)}`);
  }
  for (const [name, member] of Object.entries(value)) {
    if (typeof member !== 'string') {
      throw new TypeError(`metadata values must be strings, got ${name}: ${typeName(member)}`);
    }
  }
  return utf8(JSON.stringify(value), 'metadata');
}

function params(value) {
  if (value === undefined || value === null) return null;
  if (typeof value === 'string' || value instanceof Uint8Array) return data(value, 'params');
  if (typeof value !== 'object') {
    throw new TypeError(
      `params must be an object, a string or a Uint8Array, not ${typeName(value)}`);
  }
  let encoded;
  try {
    encoded = JSON.stringify(value);
  } catch (error) {
    throw new ArgumentError(`params cannot be written as JSON: ${error.message}`);
  }
  if (typeof encoded !== 'string') {
    throw new ArgumentError('params cannot be written as JSON: they write as nothing');
  }
  // JSON.stringify writes NaN and the infinities as null without a word: refuse them, as a
  // call with other parameters than the ones given would be judged and recorded. Only texts
  // holding a null can hide one, so only those are looked at again.
  if (encoded.includes('null')) {
    JSON.stringify(value, (key, member) => {
      if (typeof member === 'number' && !Number.isFinite(member)) {
        throw new ArgumentError(`params cannot be written as JSON: ${key} is ${member}`);
      }
      return member;
    });
  }
  return utf8(encoded, 'params');
}

function toolDefinition(options) {
  if (options === undefined || options === null) return null;
  if (typeof options !== 'object') {
    throw new TypeError(`tool options must be an object, not ${typeName(options)}`);
  }
  const { risk, category, output, ...rest } = options;
  const unknown = Object.keys(rest);
  if (unknown.length) {
    throw new ArgumentError(`unknown tool option ${unknown[0]}: expected risk, category, output`);
  }
  const definition = {};
  if (risk !== undefined) {
    if (typeof risk !== 'string') {
      throw new TypeError(`risk must be a string, not ${typeName(risk)}`);
    }
    // The library compares ASCII letters without case and reads anything else as medium.
    if (!RISKS.includes(risk.toLowerCase()) || !/^[A-Za-z]+$/.test(risk)) {
      throw new ArgumentError(
        `invalid risk ${JSON.stringify(risk)}: expected one of ${RISKS.join(', ')}`);
    }
    definition.risk = risk;
  }
  if (category !== undefined) {
    if (typeof category !== 'string') {
      throw new TypeError(`category must be a string, not ${typeName(category)}`);
    }
    definition.category = category;
  }
  if (output !== undefined) {
    // The library reads only "external" and ignores anything else; refuse it here.
    if (output !== 'external') {
      throw new ArgumentError(`invalid output ${JSON.stringify(output)}: expected "external"`);
    }
    definition.output = output;
  }
  if (Object.keys(definition).length === 0) return null;
  return utf8(JSON.stringify(definition), 'tool definition');
}

function sources(value) {
  if (value === undefined || value === null) return null;
  if (!Array.isArray(value)) {
    throw new TypeError(`sources must be an array of event ids, not ${typeName(value)}`);
  }
  if (value.length === 0) return null;
  const ids = new BigUint64Array(value.length);
  value.forEach((id, index) => {
    ids[index] = BigInt(eventId(id, 'input source'));
  });
  return ids;
}

module.exports = {
  MAX_BYTES,
  MAX_SOURCES,
  TRUST,
  data,
  text,
  eventId,
  status,
  trust,
  metadata,
  params,
  toolDefinition,
  sources,
  typeName,
};
