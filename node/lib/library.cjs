'use strict';
// Finding and loading the shared library, and the C prototypes of its exports.

const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');
const { LibraryNotFoundError } = require('./errors.cjs');

const ENV_VAR = 'MOBREL_LIBRARY';
const SONAME = 'libmobrel.so.0';
// A copy shipped inside the package: native/libmobrel.so* beside lib/.
const PACKAGED_DIR = path.resolve(__dirname, '..', 'native');

// As declared in include/mobrel.h. Engines are opaque pointers; byte ranges are taken as
// Buffers or typed arrays (or null), out-parameters as one-element arrays.
const PROTOTYPES = {
  mobrel_engine_new: 'void *mobrel_engine_new()',
  mobrel_engine_new_with_options:
    'void *mobrel_engine_new_with_options(const uint8_t *options, size_t len)',
  mobrel_engine_free: 'void mobrel_engine_free(void *engine)',
  mobrel_last_error: 'int32_t mobrel_last_error(_Out_ void **out_ptr, _Out_ size_t *out_len)',
  mobrel_free_string: 'void mobrel_free_string(void *ptr, size_t len)',
  mobrel_load_policies_yaml:
    'int32_t mobrel_load_policies_yaml(void *engine, const uint8_t *yaml, size_t len)',
  mobrel_ingest:
    'int32_t mobrel_ingest(void *engine, const uint8_t *content, size_t content_len, ' +
    'uint32_t trust, const uint8_t *metadata, size_t metadata_len, _Out_ uint64_t *event)',
  mobrel_register_tool:
    'int32_t mobrel_register_tool(void *engine, const uint8_t *name, size_t name_len, ' +
    'const uint8_t *definition, size_t definition_len)',
  mobrel_propose:
    'int32_t mobrel_propose(void *engine, const uint8_t *tool, size_t tool_len, ' +
    'const uint8_t *params, size_t params_len, const uint8_t *text, size_t text_len, ' +
    'const uint64_t *sources, size_t sources_len, _Out_ uint64_t *event)',
  mobrel_record_result:
    'int32_t mobrel_record_result(void *engine, uint64_t call, const uint8_t *output, ' +
    'size_t output_len, int32_t status, _Out_ uint64_t *event)',
  mobrel_approve:
    'int32_t mobrel_approve(void *engine, uint64_t call, uint32_t trust, ' +
    'const uint8_t *approver, size_t approver_len, _Out_ uint64_t *event)',
  mobrel_set_label:
    'int32_t mobrel_set_label(void *engine, uint64_t event, const uint8_t *label, size_t len)',
  mobrel_is_traced:
    'int32_t mobrel_is_traced(void *engine, uint64_t event, const uint8_t *label, ' +
    'size_t len, _Out_ int32_t *traced)',
  mobrel_explain:
    'int32_t mobrel_explain(void *engine, uint64_t event, _Out_ void **out_ptr, ' +
    '_Out_ size_t *out_len)',
};

let loaded = null; // { fns, path }: the first successful lookup is kept

function packagedCopies() {
  let names;
  try {
    names = fs.readdirSync(PACKAGED_DIR);
  } catch {
    return [];
  }
  // The file named by the soname first, then the others in name order.
  return names
    .filter((name) => name.startsWith('libmobrel.so'))
    .sort()
    .sort((a, b) => (b === SONAME) - (a === SONAME))
    .map((name) => path.join(PACKAGED_DIR, name));
}

function open(file, origin) {
  let lib;
  try {
    lib = koffi.load(file);
  } catch (error) {
    throw new LibraryNotFoundError(`cannot load ${file} (${origin}): ${error.message}`);
  }
  const fns = {};
  for (const [name, prototype] of Object.entries(PROTOTYPES)) {
    try {
      fns[name] = lib.func(prototype);
    } catch {
      lib.unload?.();
      throw new LibraryNotFoundError(
        `${file} (${origin}) is not a mobrel library: it has no ${name}`);
    }
  }
  fns.free = (ptr, len) => fns.mobrel_free_string(ptr, len);
  return fns;
}

function findAndOpen() {
  // 1. An explicit path wins and is never silently replaced by another copy.
  const explicit = process.env[ENV_VAR];
  if (explicit) return { fns: open(explicit, `named by ${ENV_VAR}`), path: explicit };
  // 2. A copy shipped inside the package.
  const packaged = packagedCopies();
  if (packaged.length) {
    return { fns: open(packaged[0], 'installed with the package'), path: packaged[0] };
  }
  // 3. The system's library, found by the dynamic loader.
  try {
    return { fns: open(SONAME, "the system's library"), path: SONAME };
  } catch (error) {
    throw new LibraryNotFoundError(
      `libmobrel not found: ${ENV_VAR} is not set, ${PACKAGED_DIR} holds no libmobrel.so*, ` +
        `and the dynamic loader found no ${SONAME} (${error.message}). Build the library ` +
        `(cmake --build build --target mobrel) and set ${ENV_VAR} to its path, or install it.`,
    );
  }
}

/** The library's functions, loaded once per thread (each worker loads its own binding). */
function load() {
  if (loaded === null) loaded = findAndOpen();
  return loaded.fns;
}

/** The path (or, for the system's copy, the soname) the library was loaded from. */
function libraryPath() {
  load();
  return loaded.path;
}

module.exports = { load, libraryPath, koffi, ENV_VAR, SONAME, PACKAGED_DIR };
