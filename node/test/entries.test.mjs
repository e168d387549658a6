// The package's entries: ES module and CommonJS give the same objects, the types name them,
// and the library is found where the lookup order says, each case in a fresh process.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as esm from '../index.mjs';
import esmDefault from '../index.mjs';

const require = createRequire(import.meta.url);
const PACKAGE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const BUILT = process.env.MOBREL_LIBRARY;
const SONAME = 'libmobrel.so.0';

describe('entries', () => {
  test('ES module and CommonJS export the same objects', () => {
    const cjs = require('../index.cjs');
    assert.equal(cjs.default, cjs);
    const names = Object.keys(cjs).filter((name) => name !== 'default').sort();
    assert.deepEqual(Object.keys(esm).filter((name) => name !== 'default').sort(), names);
    for (const name of names) {
      assert.equal(esm[name], cjs[name], name);
      assert.equal(esmDefault[name], cjs[name], name);
    }
    // An engine made through one entry is an instance of the other's class.
    const engine = new esm.Engine();
    try {
      assert.ok(engine instanceof cjs.Engine);
      assert.ok(engine.propose('ghost') instanceof cjs.Decision);
    } finally {
      engine.close();
    }
    assert.deepEqual(cjs.Trust, { SYSTEM: 0, OPERATOR: 1, USER: 2, EXTERNAL: 3, UNKNOWN: 4 });
    assert.ok(Object.isFrozen(cjs.Trust));
  });

  test('the declarations name every export and every Engine method', () => {
    const declarations = fs.readFileSync(path.join(PACKAGE, 'index.d.ts'), 'utf8');
    const cjs = require('../index.cjs');
    assert.match(declarations, /^export default mobrel;$/m);
    for (const name of Object.keys(cjs).filter((key) => key !== 'default')) {
      assert.match(declarations, new RegExp(`export declare (const|class|function) ${name}\\b`),
        name);
    }
    const engineBlock = declarations.slice(declarations.indexOf('export declare class Engine'));
    for (const method of Object.getOwnPropertyNames(cjs.Engine.prototype)) {
      if (method === 'constructor') continue;
      assert.match(engineBlock.slice(0, engineBlock.indexOf('\n}')),
        new RegExp(`\\n  (readonly )?${method}\\b`), method);
    }
    const pkg = JSON.parse(fs.readFileSync(path.join(PACKAGE, 'package.json'), 'utf8'));
    assert.deepEqual(pkg.exports['.'],
      { types: './index.d.ts', import: './index.mjs', require: './index.cjs' });
  });
});

const PROBE = `
const mobrel = require('mobrel');
try {
  const engine = new mobrel.Engine();
  const event = engine.ingest('probe');
  engine.close();
  console.log(JSON.stringify({ path: mobrel.libraryPath(), event }));
} catch (error) {
  console.log(JSON.stringify({ error: error.message, name: error.name,
    isMobrel: error instanceof mobrel.MobrelError }));
}`;

function probe(root, env) {
  const environment = { ...process.env };
  for (const name of ['MOBREL_LIBRARY', 'LD_LIBRARY_PATH', 'NODE_PATH']) delete environment[name];
  Object.assign(environment, env, { NODE_PATH: root });
  const done = spawnSync(process.execPath, ['-e', PROBE], { env: environment, cwd: root,
    encoding: 'utf8', timeout: 60000 });
  assert.equal(done.status, 0, done.stderr);
  return JSON.parse(done.stdout);
}

function systemHasLibrary() {
  try {
    return execFileSync('/sbin/ldconfig', ['-p'], { encoding: 'utf8' }).includes(SONAME);
  } catch {
    return false;
  }
}

describe('library lookup', { skip: !BUILT && 'MOBREL_LIBRARY must name the built library' }, () => {
  // Two copies of the package (without and with a shipped library) and three places for
  // the library, as symbolic links to the one built.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'mobrel-node-lookup-'));
  const copy = (name) => {
    const target = path.join(root, name, 'mobrel');
    fs.mkdirSync(target, { recursive: true });
    for (const entry of ['package.json', 'index.cjs', 'index.mjs', 'index.d.ts', 'lib']) {
      fs.cpSync(path.join(PACKAGE, entry), path.join(target, entry), { recursive: true });
    }
    // The binding is found from the package's own folder, as it is once installed.
    fs.symlinkSync(path.join(PACKAGE, 'node_modules'), path.join(target, 'node_modules'));
    return path.join(root, name);
  };
  const plain = copy('plain');
  const shipped = copy('shipped');
  const shippedLibrary = path.join(shipped, 'mobrel', 'native', SONAME);
  fs.mkdirSync(path.dirname(shippedLibrary));
  fs.symlinkSync(BUILT, shippedLibrary);
  const explicit = path.join(root, 'explicit', 'libmobrel.so');
  fs.mkdirSync(path.dirname(explicit));
  fs.symlinkSync(BUILT, explicit);
  const systemDir = path.join(root, 'system');
  fs.mkdirSync(systemDir);
  fs.symlinkSync(BUILT, path.join(systemDir, SONAME));

  test('order: the variable, then the shipped copy, then the system', (t) => {
    t.after(() => fs.rmSync(root, { recursive: true, force: true }));
    const cases = [
      ['variable first', shipped, { MOBREL_LIBRARY: explicit, LD_LIBRARY_PATH: systemDir },
        explicit],
      ['then the shipped copy', shipped, { LD_LIBRARY_PATH: systemDir }, shippedLibrary],
      ['an empty variable counts as unset', shipped, { MOBREL_LIBRARY: '' }, shippedLibrary],
      ["then the system's", plain, { LD_LIBRARY_PATH: systemDir }, SONAME],
    ];
    for (const [name, where, env, expected] of cases) {
      assert.deepEqual(probe(where, env), { path: expected, event: 0 }, name);
    }
    const failures = [
      ['variable names a missing file', shipped,
        { MOBREL_LIBRARY: path.join(root, 'nowhere.so'), LD_LIBRARY_PATH: systemDir },
        ['nowhere.so', 'MOBREL_LIBRARY']],
      ['variable names another library', plain, { MOBREL_LIBRARY: 'libm.so.6' },
        ['libm.so.6', 'not a mobrel library']],
    ];
    if (!systemHasLibrary()) {
      failures.push(['nothing anywhere', plain, {}, ['MOBREL_LIBRARY', 'native', SONAME]]);
    }
    for (const [name, where, env, texts] of failures) {
      const result = probe(where, env);
      assert.equal(result.name, 'LibraryNotFoundError', name);
      assert.equal(result.isMobrel, true, name);
      for (const text of texts) assert.ok(result.error.includes(text), `${name}: ${result.error}`);
    }
  });
});
