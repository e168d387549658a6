'use strict';
// Errors thrown by the package. Every error it throws on purpose is a MobrelError, so one
// `instanceof MobrelError` catches all of them; TypeError is thrown for arguments of the
// wrong type, as JavaScript's own functions do.

class MobrelError extends Error {
  /**
   * @param {string} message the library's own error text where it gave one (for example
   *   "invalid trust_level"), otherwise a description written by this package
   * @param {number | null} code the C return code that reported the failure, or null when
   *   the package refused the argument before calling the library
   */
  constructor(message, code = null) {
    super(message);
    this.name = new.target.name;
    this.code = code;
  }
}

/** An argument was rejected, by the library (code -1) or before reaching it. */
class ArgumentError extends MobrelError {}
/** A policy document failed to load; the message is the loader's text, unchanged. */
class PolicyError extends MobrelError {}
/** The session journal could not be opened or resumed, or can no longer be written. */
class JournalError extends MobrelError {}
/** No event with the given id has been recorded (message "event not found"). */
class UnknownEventError extends MobrelError {}
/** The engine was used after close(). */
class EngineClosedError extends MobrelError {}
/** The shared library could not be found or is not a mobrel library. */
class LibraryNotFoundError extends MobrelError {}

module.exports = {
  MobrelError,
  ArgumentError,
  PolicyError,
  JournalError,
  UnknownEventError,
  EngineClosedError,
  LibraryNotFoundError,
};
