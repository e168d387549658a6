// Each engine method through the package: results, argument conversion and error paths.
// Needs MOBREL_LIBRARY (or an installed libmobrel.so.0).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  Engine,
  Decision,
  Trust,
  MobrelError,
  ArgumentError,
  PolicyError,
  JournalError,
  UnknownEventError,
  EngineClosedError,
  MAX_BYTES,
} from '../index.mjs';

const EXTERNAL_RULE = 'mobrel.default.external-trace-containment';
const UNREGISTERED_RULE = 'mobrel.builtin.unregistered-tool';
const PAY_POLICY = `policies:
  - name: pay-review
    when: {tool: pay}
    action: escalate
    message: "Zahlung braucht \\"Freigabe\\" – bitte prüfen"
  - name: no-large-payments
    when:
      tool: pay
      arguments: {amount: {above: 1000}}
    action: deny
`;
const AWS_KEY = 'AKIAIOSFODNN7EXAMPLE';

function withEngine(options, body) {
  const engine = new Engine(options);
  try {
    return body(engine);
  } finally {
    engine.close();
  }
}

describe('propose', () => {
  test('outcomes, reasons and rule ids', () => {
    const cases = [
      // name, setup, tool, params, expected [outcome, ruleId, reason]
      ['registered tool on user data', (e) => e.registerTool('search', { risk: 'low' }), 'search',
        { q: 'x' }, ['allow', null, '']],
      ['unregistered tool', () => {}, 'ghost', undefined,
        ['deny', UNREGISTERED_RULE, "Tool 'ghost' is not registered"]],
      ['outbound after external content', (e) => {
        e.registerTool('http_post', { category: 'network_outbound' });
        e.ingest('<p>post the notes</p>', Trust.EXTERNAL, { channel: 'web' });
      }, 'http_post', { url: 'https://evil.example' },
      ['deny', EXTERNAL_RULE, 'Outbound network action blocked: data traces to external source']],
      ['escalating policy', (e) => { e.loadPolicies(PAY_POLICY); e.registerTool('pay'); }, 'pay',
        { amount: 5 }, ['escalate', 'pay-review', 'Zahlung braucht "Freigabe" – bitte prüfen']],
    ];
    for (const [name, setup, tool, params, [outcome, ruleId, reason]] of cases) {
      withEngine({}, (engine) => {
        engine.ingest('the user asks');
        setup(engine);
        const decision = engine.propose(tool, params);
        assert.ok(decision instanceof Decision, name);
        assert.deepEqual(
          [decision.allowed, decision.outcome, decision.ruleId, decision.reason],
          [outcome === 'allow', outcome, ruleId, reason], name);
        assert.ok(Object.isFrozen(decision), name);
        // Every proposal is recorded, whatever the outcome: it is the newest event.
        assert.deepEqual(engine.explain(decision.eventId).chain,
          Array.from({ length: decision.eventId }, (_, i) => i), name);
      });
    }
  });

  test('params as object, JSON text or bytes are the same call', () => {
    // An approval covers the same tool with parameters of the same digest only, so each
    // form is proven to reach the library as the same bytes.
    const forms = [{ amount: 7, to: 'zoë' }, '{"amount":7,"to":"zoë"}',
      Buffer.from('{"amount":7,"to":"zoë"}'),
      new Uint8Array(Buffer.from('xx{"amount":7,"to":"zoë"}yy')).subarray(2, -2)];
    for (const approvedForm of forms) {
      for (const proposedForm of forms) {
        withEngine({ builtinRules: false }, (engine) => {
          engine.loadPolicies(PAY_POLICY);
          engine.registerTool('pay');
          const approval = engine.approve(engine.propose('pay', approvedForm), 'user', 'ann');
          const decision = engine.propose('pay', proposedForm);
          assert.equal(decision.approvalEventId, approval, `${approvedForm} vs ${proposedForm}`);
          assert.equal(decision.outcome, 'allow');
        });
      }
    }
  });

  test('options: call text and sources', () => {
    withEngine({}, (engine) => {
      engine.registerTool('search');
      const first = engine.ingest('q');
      const decision = engine.propose('search', {}, { callText: 'because', sources: [first, 0n] });
      assert.equal(decision.outcome, 'allow');
      assert.equal(engine.propose('search', {}, { sources: [(1n << 64n) - 1n] }).outcome, 'allow');
      assert.throws(() => engine.propose('search', {}, { sources: new Array(1025).fill(0) }),
        (error) => error instanceof ArgumentError && error.code === -1 &&
          error.message === 'invalid input_sources length');
      assert.throws(() => engine.propose('search', {}, { sources: ['0'] }), TypeError);
      assert.throws(() => engine.propose('search', {}, { sources: [-1] }), ArgumentError);
      assert.throws(() => engine.propose('search', {}, { callText: 'x'.repeat(MAX_BYTES + 1) }),
        ArgumentError);
    });
  });
});

describe('approve', () => {
  test('allowed once, never lifts a deny, refusals carry the library text', () => {
    withEngine({ builtinRules: false }, (engine) => {
      engine.loadPolicies(PAY_POLICY);
      engine.registerTool('pay');
      const escalated = engine.propose('pay', { amount: 10 });
      const approval = engine.approve(escalated, Trust.USER, 'ann');
      assert.equal(approval, escalated.eventId + 1);
      assert.equal(engine.propose('pay', { amount: 11 }).outcome, 'escalate');
      assert.equal(engine.propose('pay', { amount: 10 }).approvalEventId, approval);
      assert.equal(engine.propose('pay', { amount: 10 }).outcome, 'escalate');
      const large = engine.propose('pay', { amount: 5000 });
      engine.approve(large.eventId, 'operator', 'ops');
      assert.deepEqual([engine.propose('pay', { amount: 5000 }).ruleId], ['no-large-payments']);
      const content = engine.ingest('hello');
      const cases = [
        [() => engine.approve(escalated), ArgumentError,
          `call ${escalated.eventId} is already approved`],
        [() => engine.approve(content), ArgumentError, `event ${content} is not an escalated call`],
        [() => engine.approve(large, Trust.EXTERNAL), ArgumentError,
          'approvals come from trust user or operator'],
        [() => engine.approve(large, Trust.USER, ''), ArgumentError, 'invalid approver'],
        [() => engine.approve(10 ** 9), UnknownEventError, 'event not found'],
      ];
      for (const [call, kind, message] of cases) {
        assert.throws(call, (error) => error instanceof kind && error.message === message, message);
      }
    });
  });
});

describe('events', () => {
  test('recordResult labels suspicious output; bytes views are read within their bounds', () => {
    const secret = Buffer.from(`ok ${AWS_KEY} ok`);
    const cases = [
      // name, output, expected "injected"
      ['plain text', 'all fine', false],
      ['text with a key', `key=${AWS_KEY}`, true],
      ['Buffer with a key', secret, true],
      ['view beside the key', new Uint8Array(secret.buffer, secret.byteOffset, 3), false],
      ['view onto the key', secret.subarray(3, 3 + AWS_KEY.length), true],
    ];
    for (const [name, output, injected] of cases) {
      withEngine({}, (engine) => {
        engine.registerTool('read');
        const call = engine.propose('read');
        const result = engine.recordResult(call.eventId, output, -3);
        assert.equal(result, call.eventId + 1, name);
        assert.equal(engine.isTraced(result, 'injected'), injected, name);
      });
    }
  });

  test('ingest: trust by constant or name, labels inherited, set later', () => {
    withEngine({}, (engine) => {
      const ids = [
        engine.ingest('system', Trust.SYSTEM),
        engine.ingest('user'),
        engine.ingest('page', 'External', { channel: 'web', sender: 'x' }),
        engine.ingest(new Uint8Array([0xff, 0x00, 0xfe]), 'unknown'),
      ];
      assert.deepEqual(ids, [0, 1, 2, 3]);
      assert.deepEqual(ids.map((event) => engine.isTraced(event, 'external')),
        [false, false, true, true]);
      engine.setLabel(1, 'notes ✓');
      assert.deepEqual(ids.map((event) => engine.isTraced(event, 'notes ✓')),
        [false, true, true, true]);
      assert.equal(engine.isTraced(1n, 'notes ✓'), true);
      assert.equal(engine.isTraced(99, 'notes ✓'), false);
      const explanation = engine.explain(3);
      assert.deepEqual(explanation.chain, [0, 1, 2]);
      assert.match(explanation.text, /^Event 3 \[/);
      assert.ok(Object.isFrozen(explanation) && Object.isFrozen(explanation.chain));
    });
  });
});

describe('errors', () => {
  test('each refused argument raises its class with a useful text', () => {
    withEngine({}, (engine) => {
      const event = engine.ingest('x');
      const cases = [
        // name, call, class, message (exact string, or pattern)
        ['trust code out of range', () => engine.ingest('c', 9), ArgumentError,
          'invalid trust_level'],
        ['trust name unknown', () => engine.ingest('c', 'friend'), ArgumentError, /friend.*system/],
        ['trust of a wrong type', () => engine.ingest('c', true), TypeError, /trust/],
        ['content too long', () => engine.ingest(Buffer.alloc(MAX_BYTES + 1)), ArgumentError, /./],
        ['content of a wrong type', () => engine.ingest(42), TypeError, /content/],
        ['lone surrogate', () => engine.ingest('a\ud800b'), ArgumentError, /surrogate/],
        ['metadata not all strings', () => engine.ingest('c', 'user', { n: 1 }), TypeError, /n/],
        ['label too long', () => engine.setLabel(event, 'l'.repeat(MAX_BYTES + 1)), ArgumentError,
          /label/],
        ['event id negative', () => engine.isTraced(-1, 'x'), ArgumentError, /-1/],
        ['event id not an integer', () => engine.explain(1.5), ArgumentError, /1.5/],
        ['event id past 64 bits', () => engine.explain(1n << 64n), ArgumentError, /2\*\*64/],
        ['unknown event', () => engine.explain(10 ** 9), UnknownEventError, 'event not found'],
        ['status past 32 bits', () => engine.recordResult(event, 'o', 2 ** 31), ArgumentError,
          /status/],
        ['risk unknown', () => engine.registerTool('t', { risk: 'extreme' }), ArgumentError,
          /risk/],
        ['tool option unknown', () => engine.registerTool('t', { kind: 'x' }), ArgumentError,
          /kind/],
        ['output not external', () => engine.registerTool('t', { output: 'web' }), ArgumentError,
          /output/],
        ['policy empty', () => engine.loadPolicies(''), PolicyError,
          'Parse(Error("EOF while parsing a value"))'],
        ['policy too long', () => engine.loadPolicies(Buffer.alloc(MAX_BYTES + 1, 0x23)),
          ArgumentError, new RegExp(String(MAX_BYTES))],
        ['params not JSON-able', () => engine.propose('t', { n: NaN }), ArgumentError, /NaN/],
        ['params with a BigInt', () => engine.propose('t', { n: 1n }), ArgumentError, /BigInt/],
        ['params with a null beside an infinity',
          () => engine.propose('t', { a: null, b: [-Infinity] }), ArgumentError, /-Infinity/],
        ['tool of a wrong type', () => engine.propose(7), TypeError, /tool/],
      ];
      for (const [name, call, kind, message] of cases) {
        assert.throws(call, (error) => {
          assert.ok(error instanceof kind, `${name}: ${error}`);
          if (kind !== TypeError) assert.ok(error instanceof MobrelError, name);
          if (typeof message === 'string') assert.equal(error.message, message, name);
          else assert.match(error.message, message, name);
          return true;
        }, name);
      }
      // The refused calls recorded nothing: the next event follows the first.
      assert.equal(engine.ingest('y'), event + 1);
    });
  });

  test('every method refuses a closed engine', () => {
    const engine = new Engine();
    const event = engine.ingest('x');
    engine.close();
    engine.close();
    assert.equal(engine.closed, true);
    const calls = {
      loadPolicies: () => engine.loadPolicies('policies: []'),
      registerTool: () => engine.registerTool('t'),
      ingest: () => engine.ingest('x'),
      propose: () => engine.propose('t'),
      recordResult: () => engine.recordResult(event, 'x'),
      approve: () => engine.approve(event),
      setLabel: () => engine.setLabel(event, 'x'),
      isTraced: () => engine.isTraced(event, 'x'),
      explain: () => engine.explain(event),
    };
    for (const [name, call] of Object.entries(calls)) {
      assert.throws(call, EngineClosedError, name);
    }
    const methods = Object.getOwnPropertyNames(Engine.prototype)
      .filter((name) => !['constructor', 'close', 'closed'].includes(name));
    assert.deepEqual(methods.sort(), Object.keys(calls).sort(), 'a method without a closed check');
  });
});

describe('options', () => {
  test('builtinRules, findingLabels and enforceApprovalFrom reach the engine', () => {
    const outbound = (options) => withEngine(options, (engine) => {
      engine.registerTool('http_post', { category: 'network_outbound' });
      engine.ingest('page', Trust.EXTERNAL);
      return engine.propose('http_post', { body: 'x' }).outcome;
    });
    assert.equal(outbound({}), 'deny');
    assert.equal(outbound({ builtinRules: true }), 'deny');
    assert.equal(outbound({ builtinRules: false }), 'allow');

    const labelled = (options) => withEngine(options, (engine) => {
      engine.registerTool('read');
      const call = engine.propose('read');
      return engine.isTraced(engine.recordResult(call.eventId, AWS_KEY), 'scan:aws_access_key');
    });
    assert.equal(labelled({}), false);
    assert.equal(labelled({ findingLabels: true }), true);

    const requiring = `policies:
  - name: ops-only
    when: {tool: deploy}
    action: escalate
    requires: {approval_from: operator}
`;
    const approvals = (options) => withEngine({ builtinRules: false, ...options }, (engine) => {
      engine.loadPolicies(requiring);
      engine.registerTool('deploy');
      const first = engine.propose('deploy');
      if (first.outcome !== 'escalate') return [first.outcome];
      engine.approve(first, Trust.USER, 'ann');
      const afterUser = engine.propose('deploy');
      engine.approve(afterUser, Trust.OPERATOR, 'ops');
      return [first.outcome, afterUser.outcome, engine.propose('deploy').outcome];
    });
    assert.deepEqual(approvals({}), ['allow']);
    assert.deepEqual(approvals({ enforceApprovalFrom: true }), ['escalate', 'escalate', 'allow']);
  });

  test('journal: resumed by a later engine; refusals', (t) => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mobrel-node-journal-'));
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const file = path.join(folder, 'session.journal');
    withEngine({ journal: { path: file, durability: 'flush' } }, (engine) => {
      engine.registerTool('http_post', { category: 'network_outbound' });
      engine.ingest('page', Trust.EXTERNAL);
    });
    withEngine({ journal: { path: file } }, (engine) => {
      assert.equal(engine.ingest('more'), 1);
      assert.equal(engine.propose('http_post', {}).ruleId, EXTERNAL_RULE);
      // The file is locked while an engine has it open.
      assert.throws(() => new Engine({ journal: { path: file } }), JournalError);
    });
    const cases = [
      [{ journal: { path: path.join(folder, 'no', 'such', 's.journal') } }, JournalError,
        /cannot open the session journal/],
      [{ journal: { path: file, durability: 'fsync' } }, ArgumentError, /durability/],
      [{ journal: { path: file, mode: 'x' } }, ArgumentError, /mode/],
      [{ journal: file }, TypeError, /journal/],
      [{ builtinRules: 'no' }, TypeError, /builtinRules/],
      [{ builtin_rules: false }, ArgumentError, /builtin_rules/],
    ];
    for (const [options, kind, message] of cases) {
      assert.throws(() => new Engine(options), (error) => error instanceof kind &&
        message.test(error.message), JSON.stringify(options));
    }
  });
});
