// Worker threads: an engine belongs to the thread that made it (handing it to a worker gives
// the worker nothing it can call), and engines made by several workers run at the same time
// without mixing their events or their decision and error texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Engine, Trust, JournalError } from '../index.mjs';

const ENTRY = JSON.stringify(new URL('../index.cjs', import.meta.url).pathname);

const WORKERS = 4;
const CALLS = 150;

function run(source, workerData, transferList) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData, transferList });
    let message;
    worker.on('message', (value) => { message = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(message)
      : reject(new Error(`worker exited with ${code}`))));
  });
}

test('an engine handed to a worker arrives without handle or methods', async () => {
  const engine = new Engine();
  try {
    engine.registerTool('search');
    const seen = await run(`
      const { parentPort, workerData } = require('node:worker_threads');
      const mobrel = require(${ENTRY});
      const received = workerData.engine;
      parentPort.postMessage({ keys: Object.keys(received),
        proto: Object.getPrototypeOf(received) === Object.prototype,
        isEngine: received instanceof mobrel.Engine, propose: typeof received.propose });
    `, { engine });
    assert.deepEqual(seen, { keys: [], proto: true, isEngine: false, propose: 'undefined' });
    // The engine stays whole on its own thread.
    assert.equal(engine.ingest('still here'), 0);
    assert.equal(engine.propose('search').outcome, 'allow');
  } finally {
    engine.close();
  }
});

test('engines of several workers run at once, each with its own texts', async () => {
  // Workers wait on a shared counter so that their calls overlap.
  const gate = new Int32Array(new SharedArrayBuffer(4));
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const mobrel = require(${ENTRY});
    const { index, gate, calls, workers } = workerData;
    const engine = new mobrel.Engine();
    Atomics.add(gate, 0, 1);
    while (Atomics.load(gate, 0) < workers) Atomics.wait(gate, 0, Atomics.load(gate, 0), 5);
    const tool = 'tool_' + index + '_ü';
    const results = [];
    for (let call = 0; call < calls; call++) {
      const decision = call % 3 === 0 && index % 2 === 0
        ? (engine.ingest('page ' + call, mobrel.Trust.EXTERNAL), null) : engine.propose(tool);
      let error = null;
      try { engine.explain(10 ** 9 + index); } catch (caught) { error = caught.message; }
      try { engine.ingest('c', 9); } catch (caught) { error += '|' + caught.message; }
      results.push(decision && [decision.eventId, decision.ruleId, decision.reason, error]);
    }
    const events = engine.ingest('last');
    engine.close();
    parentPort.postMessage({ results, events });
  `;
  const outcomes = await Promise.all(Array.from({ length: WORKERS }, (_, index) =>
    run(source, { index, gate, calls: CALLS, workers: WORKERS })));
  outcomes.forEach(({ results, events }, index) => {
    // Each worker's engine holds its own events only, ids dense from 0.
    assert.equal(events, CALLS, `worker ${index}`);
    let previous = -1;
    for (const result of results) {
      if (result === null) continue;
      const [eventId, ruleId, reason, error] = result;
      assert.ok(eventId > previous, `worker ${index}: event ids rise`);
      previous = eventId;
      assert.equal(ruleId, 'mobrel.builtin.unregistered-tool');
      assert.equal(reason, `Tool 'tool_${index}_ü' is not registered`);
      assert.equal(error, 'event not found|invalid trust_level');
    }
    assert.equal(results.filter((result) => result !== null).length,
      index % 2 === 0 ? CALLS - CALLS / 3 : CALLS);
  });
  // The main thread's own engine is untouched by all of that.
  const engine = new Engine();
  try {
    assert.equal(engine.ingest('main', Trust.USER), 0);
  } finally {
    engine.close();
  }
});

// An engine left open holds its journal locked; these show that it is freed all the same.
test('engines left open are freed when their worker ends, or when collected', async (t) => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mobrel-node-release-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  const journal = path.join(folder, 'worker.journal');
  const events = await run(`
    const { parentPort, workerData } = require('node:worker_threads');
    const mobrel = require(${ENTRY});
    const engine = new mobrel.Engine({ journal: { path: workerData } });
    engine.ingest('left open');
    // The journal is locked while the engine lives.
    let locked = false;
    try { new mobrel.Engine({ journal: { path: workerData } }); } catch (error) {
      locked = error instanceof mobrel.JournalError;
    }
    parentPort.postMessage(locked ? 1 : 0);
  `, journal);
  assert.equal(events, 1, 'the worker saw its journal locked');
  const resumed = new Engine({ journal: { path: journal } });
  try {
    assert.equal(resumed.ingest('after the worker'), 1);
    assert.throws(() => new Engine({ journal: { path: journal } }), JournalError);
  } finally {
    resumed.close();
  }

  const collected = path.join(folder, 'collected.journal');
  const done = spawnSync(process.execPath, ['--expose-gc', '--input-type=module', '-e', `
    import { createRequire } from 'node:module';
    const mobrel = createRequire(import.meta.url)(${ENTRY});
    const path = ${JSON.stringify(collected)};
    (() => { new mobrel.Engine({ journal: { path } }).ingest('dropped'); })();
    let reopened = null;
    for (let attempt = 0; attempt < 50 && reopened === null; attempt++) {
      globalThis.gc();
      await new Promise((resolve) => setTimeout(resolve, 10));
      try { reopened = new mobrel.Engine({ journal: { path } }); } catch (error) {
        if (!(error instanceof mobrel.JournalError)) throw error;
      }
    }
    console.log(reopened === null ? 'still locked' : reopened.ingest('again'));
  `], { encoding: 'utf8', timeout: 60000 });
  assert.equal(done.status, 0, done.stderr);
  assert.equal(done.stdout.trim(), '1');
});
