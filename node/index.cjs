'use strict';
// mobrel: a policy and provenance engine for AI agents, over its C library.
//
// Create one Engine per agent session. Report content entering the agent's context with
// ingest() and a Trust level, register tools, ask propose() before every tool call and act
// on the Decision, report tool output with recordResult(), and ask explain() why an event
// happened. The shared library is looked up in this order: the path in MOBREL_LIBRARY; a
// copy inside the package (native/libmobrel.so*); the system's libmobrel.so.0. It is loaded
// when the first engine is made.

const { Engine, Decision } = require('./lib/engine.cjs');
const { TRUST, MAX_BYTES, MAX_SOURCES } = require('./lib/convert.cjs');
const errors = require('./lib/errors.cjs');
const { libraryPath } = require('./lib/library.cjs');

module.exports = {
  Engine,
  Decision,
  Trust: TRUST,
  MAX_BYTES,
  MAX_SOURCES,
  libraryPath,
  ...errors,
};
// `require('mobrel').default` is the module itself, as the ES module's default export is.
module.exports.default = module.exports;
