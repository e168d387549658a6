#!/usr/bin/env node
// Packs the package as `npm pack` does, installs the tarball into a fresh folder, installs
// the library with `cmake --install` into a fresh prefix, and runs the README's Node example
// there: first with MOBREL_LIBRARY naming the installed libmobrel.so.0, then with that file
// copied into the installed package (native/) and no variable set.
//
// Usage: install_from_pack.mjs SOURCE_DIR BUILD_DIR WORK_DIR LIBDIR (CMAKE: the cmake to use)
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const EXPECTED_FIRST_LINE = 'deny mobrel.default.external-trace-containment';
const [source, build, work, libdir] = process.argv.slice(2).map((arg, i) =>
  (i < 3 ? path.resolve(arg) : arg));
if (!libdir) {
  console.error('usage: install_from_pack.mjs SOURCE_DIR BUILD_DIR WORK_DIR LIBDIR');
  process.exit(2);
}

function run(command, args, options = {}) {
  console.log(`+ ${command} ${args.join(' ')}`);
  const done = spawnSync(command, args, { encoding: 'utf8', timeout: 300000, ...options });
  process.stdout.write(done.stdout ?? '');
  process.stderr.write(done.stderr ?? '');
  if (done.status !== 0) {
    const why = done.error ? `: ${done.error}` : '';
    throw new Error(`${command} failed with status ${done.status}${why}`);
  }
  return done.stdout;
}

/** The first ```js block of a markdown text, within the section from `heading` if given. */
function snippet(file, heading) {
  let text = fs.readFileSync(file, 'utf8');
  if (heading) {
    const start = text.search(new RegExp(`^${heading}\\n`, 'm'));
    if (start < 0) throw new Error(`${file} has no section ${heading}`);
    const rest = text.slice(start + 1);
    const end = rest.search(/^## /m);
    text = end < 0 ? rest : rest.slice(0, end);
  }
  const block = /^```(?:js|javascript|mjs)\n([\s\S]*?)^```/m.exec(text);
  if (!block) throw new Error(`${file}${heading ? ` (${heading})` : ''} has no js block`);
  return block[1];
}

fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true });
const env = { ...process.env, npm_config_update_notifier: 'false', npm_config_fund: 'false',
  npm_config_audit: 'false' };
delete env.MOBREL_LIBRARY;
// A sanitizer runtime preloaded for a sanitized library is needed only where it loads.
const preload = env.LD_PRELOAD;
delete env.LD_PRELOAD;

const prefix = path.join(work, 'prefix');
run(process.env.CMAKE || 'cmake', ['--install', build, '--prefix', prefix], { env });
const installed = path.join(prefix, libdir, 'libmobrel.so.0');
if (!fs.existsSync(installed)) throw new Error(`cmake --install left no ${installed}`);

const packed = run('npm', ['pack', '--json', '--pack-destination', work], {
  cwd: path.join(source, 'node'), env });
const [{ filename, files }] = JSON.parse(packed.slice(packed.indexOf('[')));
const names = files.map((file) => file.path).sort();
for (const wanted of ['index.cjs', 'index.d.ts', 'index.mjs', 'package.json', 'lib/engine.cjs']) {
  if (!names.includes(wanted)) throw new Error(`the package lacks ${wanted}: ${names}`);
}
if (names.some((name) => name.startsWith('test/') || name.startsWith('node_modules/'))) {
  throw new Error(`the package holds files it should not: ${names}`);
}

const app = path.join(work, 'app');
fs.mkdirSync(app);
fs.writeFileSync(path.join(app, 'package.json'),
  JSON.stringify({ name: 'readme-example', private: true, type: 'module' }));
// koffi comes from the npm cache that `npm ci` in node/ filled, else from the registry; its
// install script is not needed (its native parts are inside its package).
run('npm', ['install', '--prefer-offline', '--ignore-scripts', '--no-package-lock',
  path.join(work, filename)], { cwd: app, env });
const where = fs.realpathSync(path.join(app, 'node_modules', 'mobrel'));
if (!where.startsWith(fs.realpathSync(app))) {
  throw new Error(`mobrel was installed as a link to ${where}, not into the folder`);
}

const examples = [
  ['node/README.md', snippet(path.join(source, 'node', 'README.md'))],
  ['README.md', snippet(path.join(source, 'README.md'), '## Use from Node\\.js')],
];

const routes = [
  ['MOBREL_LIBRARY', { MOBREL_LIBRARY: installed }, installed],
  ['the copy inside the package', {}, path.join(where, 'native', 'libmobrel.so.0')],
];
for (const [route, extra, expectedPath] of routes) {
  if (!extra.MOBREL_LIBRARY) {
    fs.mkdirSync(path.join(where, 'native'), { recursive: true });
    fs.copyFileSync(installed, path.join(where, 'native', 'libmobrel.so.0'));
  }
  const routeEnv = { ...env, ...extra, ...(preload ? { LD_PRELOAD: preload } : {}) };
  for (const [origin, code] of examples) {
    const file = path.join(app, 'example.mjs');
    fs.writeFileSync(file, `${code}\nimport { libraryPath as __path } from 'mobrel';\n` +
      'console.log(`library: ${__path()}`);\n');
    const output = run(process.execPath, [file], { cwd: app, env: routeEnv });
    const lines = output.split('\n');
    if (lines[0] !== EXPECTED_FIRST_LINE) {
      throw new Error(`${origin}'s example printed ${JSON.stringify(lines[0])} first, expected ` +
        JSON.stringify(EXPECTED_FIRST_LINE));
    }
    const library = lines.find((line) => line.startsWith('library: '));
    if (library !== `library: ${expectedPath}`) {
      throw new Error(`${origin} via ${route}: loaded ${library}, expected ${expectedPath}`);
    }
    console.log(`${origin}'s example works from the packed package, library via ${route}`);
  }
}
