// propose through the Node package beside the same call from C, in one run.
//
// Usage: node bench/node/propose_bench.mjs PROPOSE_LOOP [ROUNDS] [CALLS]
//   PROPOSE_LOOP: the built bench/node/propose_loop.c (build/bench/propose_loop); the
//   package loads the library from MOBREL_LIBRARY as usual.
// Two workloads, as in propose_loop.c: "allow" (no built-in rules, every call allowed) and
// "deny" (default engine, unregistered tool: every call denied with a decision text). Each
// side runs in turn, three times (after one untimed Node pass), and the medians are compared.
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { Engine, libraryPath } = require('../../node/index.cjs');

const [loop, roundsArg = '30', callsArg = '1000'] = process.argv.slice(2);
if (!loop) {
  console.error('usage: propose_bench.mjs PROPOSE_LOOP [ROUNDS] [CALLS]');
  process.exit(2);
}
const ROUNDS = Number(roundsArg);
const CALLS = Number(callsArg);
const median = (values) => values.slice().sort((a, b) => a - b)[values.length >> 1];

function node(workload) {
  const perCall = [];
  for (let round = 0; round < ROUNDS; round++) {
    const engine = new Engine(workload === 'allow' ? { builtinRules: false } : {});
    engine.registerTool('search');
    const tool = workload === 'allow' ? 'search' : 'ghost';
    const params = { q: 'x' };
    const start = process.hrtime.bigint();
    for (let call = 0; call < CALLS; call++) {
      const decision = engine.propose(tool, params);
      if (decision.allowed !== (workload === 'allow') || decision.eventId !== call) {
        throw new Error(`unexpected decision ${JSON.stringify(decision)}`);
      }
    }
    perCall.push(Number(process.hrtime.bigint() - start) / CALLS);
    engine.close();
  }
  return median(perCall);
}

function c(workload) {
  const args = [workload, String(ROUNDS), String(CALLS)];
  return Number(execFileSync(loop, args, { encoding: 'utf8' }));
}

console.log(`library: ${(new Engine().close(), libraryPath())}`);
console.log(`propose, median ns per call over ${ROUNDS} engines of ${CALLS} calls`);
console.log('workload        C    Node  Node/C');
for (const workload of ['allow', 'deny']) {
  const fromC = [];
  const fromNode = [];
  node(workload); // compiles the path before it is timed
  for (let turn = 0; turn < 3; turn++) {
    fromC.push(c(workload));
    fromNode.push(node(workload));
  }
  const [cTime, nodeTime] = [median(fromC), median(fromNode)];
  const [cText, nodeText] = [cTime, nodeTime].map((value) => value.toFixed(0).padStart(7));
  console.log(`${workload.padEnd(8)} ${cText} ${nodeText}  ${(nodeTime / cTime).toFixed(2)}`);
}
