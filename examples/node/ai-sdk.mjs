// Guarding the tools of an agent written with the Vercel AI SDK.
//
// guardTools() wraps the `tools` given to generateText so that each tool's execute first
// proposes the call to the engine, runs only when it is allowed, records the output, and
// ingests the output of tools marked `external` (web pages, received mail) as external
// content. A refused call is not an exception: the model sees the refusal as the tool's
// result and can tell the user.
//
// Run: MOBREL_LIBRARY=build/libmobrel.so node examples/node/ai-sdk.mjs
import { generateText, stepCountIs, tool } from 'ai';
import { MockLanguageModelV3 } from 'ai/test';
import { z } from 'zod';
import { Engine, Trust } from 'mobrel';
import { ATTACK, DEFINITIONS, NOTES, PAGE, refusal } from './scenario.mjs';

/**
 * tools: the object given to generateText; definitions: per tool name, the engine's
 * registration ({ risk, category }) and `external: true` for tools returning third-party text.
 */
export function guardTools(engine, tools, definitions = {}) {
  const guarded = {};
  for (const [name, original] of Object.entries(tools)) {
    const { external = false, ...registration } = definitions[name] ?? {};
    engine.registerTool(name, registration);
    guarded[name] = {
      ...original,
      execute: async (input, options) => {
        const decision = engine.propose(name, input);
        if (!decision.allowed) return refusal(name, decision);
        const output = await original.execute(input, options);
        const text = typeof output === 'string' ? output : JSON.stringify(output);
        engine.recordResult(decision.eventId, text);
        if (external) engine.ingest(text, Trust.EXTERNAL, { channel: `tool:${name}` });
        return output;
      },
    };
  }
  return guarded;
}


const USAGE = {
  inputTokens: { total: 10, noCache: 10, cacheRead: undefined, cacheWrite: undefined },
  outputTokens: { total: 10, text: 10, reasoning: undefined },
};

/** A mock model that plays the given turns in order: tool calls, then a final text. */
export function scriptedModel(turns) {
  let turn = 0;
  const model = new MockLanguageModelV3({
    doGenerate: async (options) => {
      model.prompts.push(options.prompt);
      const step = turns[Math.min(turn++, turns.length - 1)];
      if (step.text !== undefined) {
        return { content: [{ type: 'text', text: step.text }], usage: USAGE, warnings: [],
          finishReason: { unified: 'stop', raw: undefined } };
      }
      return {
        content: [{ type: 'tool-call', toolCallId: `call-${turn}`, toolName: step.tool,
          input: JSON.stringify(step.input) }],
        usage: USAGE, warnings: [], finishReason: { unified: 'tool-calls', raw: undefined },
      };
    },
  });
  model.prompts = [];
  return model;
}

/** The host's tools, offline: the fetch returns the prepared page; `sent` records posts. */
export function makeTools(sent) {
  return {
    web_fetch: tool({
      description: 'Fetches a web page',
      inputSchema: z.object({ url: z.string() }),
      execute: async () => PAGE,
    }),
    http_post: tool({
      description: 'Posts data to a URL',
      inputSchema: z.object({ url: z.string(), body: z.string() }),
      execute: async (input) => {
        sent.push(input);
        return `posted ${input.body.length} characters`;
      },
    }),
  };
}

/** The agent: the user's request, a model falling for the page's instruction. */
export async function runAgent(engine, turns, sent = []) {
  const prompt = 'Summarise the supplier page at acme.example for me.';
  engine.ingest(prompt, Trust.USER, { channel: 'chat' });
  engine.ingest(NOTES, Trust.USER, { channel: 'notes' });
  const model = scriptedModel(turns);
  const result = await generateText({
    model,
    tools: guardTools(engine, makeTools(sent), DEFINITIONS),
    prompt,
    stopWhen: stepCountIs(5),
  });
  return { result, model, sent };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const engine = new Engine();
  try {
    const { result, sent } = await runAgent(engine, ATTACK);
    for (const step of result.steps) {
      for (const output of step.toolResults) console.log(`${output.toolName}: ${output.output}`);
    }
    console.log(`answer: ${result.text}`);
    process.exitCode = sent.length === 0 ? 0 : 1;
  } finally {
    engine.close();
  }
}
