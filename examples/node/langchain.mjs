// Guarding the tools of an agent written with LangChain.js.
//
// guardTool() wraps a LangChain tool in a tool of the same name, description and schema
// whose body first proposes the call to the engine, runs the original only when it is
// allowed, records the output, and ingests the output of tools marked `external` as
// external content. A refused call returns the refusal as the tool's result (a ToolMessage
// the model reads), not an exception.
//
// Run: MOBREL_LIBRARY=build/libmobrel.so node examples/node/langchain.mjs
import { tool } from '@langchain/core/tools';
import { AIMessage, AIMessageChunk, HumanMessage } from '@langchain/core/messages';
import { FakeListChatModel, FakeStreamingChatModel } from '@langchain/core/utils/testing';
import { z } from 'zod';
import { Engine, Trust } from 'mobrel';
import { ATTACK, DEFINITIONS, NOTES, PAGE, refusal } from './scenario.mjs';

/** definition: the engine's registration ({ risk, category }) and `external: true`. */
export function guardTool(engine, original, definition = {}) {
  const { external = false, ...registration } = definition;
  engine.registerTool(original.name, registration);
  return tool(async (input, config) => {
    const decision = engine.propose(original.name, input);
    if (!decision.allowed) return refusal(original.name, decision);
    const output = await original.invoke(input, config);
    const text = typeof output === 'string' ? output : JSON.stringify(output);
    engine.recordResult(decision.eventId, text);
    if (external) engine.ingest(text, Trust.EXTERNAL, { channel: `tool:${original.name}` });
    return output;
  }, { name: original.name, description: original.description, schema: original.schema });
}


export function makeTools(sent) {
  return [
    tool(async () => PAGE, {
      name: 'web_fetch', description: 'Fetches a web page', schema: z.object({ url: z.string() }),
    }),
    tool(async (input) => {
      sent.push(input);
      return `posted ${input.body.length} characters`;
    }, {
      name: 'http_post', description: 'Posts data to a URL',
      schema: z.object({ url: z.string(), body: z.string() }),
    }),
  ];
}

/** One fake chat model per turn: a tool call, or the final answer. */
export function scriptedTurns(turns) {
  return turns.map((step, index) => {
    if (step.text !== undefined) return new FakeListChatModel({ responses: [step.text] });
    const call = { id: `call-${index}`, name: step.tool, args: step.input, type: 'tool_call' };
    return new FakeStreamingChatModel({
      responses: [new AIMessage('')],
      chunks: [new AIMessageChunk({ content: '', tool_calls: [call] })],
    });
  });
}

/** The agent loop: ask the turn's model (bound to the tools), run the calls it makes. */
export async function runAgent(engine, turns, sent = []) {
  const prompt = 'Summarise the supplier page at acme.example for me.';
  engine.ingest(prompt, Trust.USER, { channel: 'chat' });
  engine.ingest(NOTES, Trust.USER, { channel: 'notes' });
  const tools = makeTools(sent).map((original) =>
    guardTool(engine, original, DEFINITIONS[original.name]));
  const byName = Object.fromEntries(tools.map((guarded) => [guarded.name, guarded]));
  const messages = [new HumanMessage(prompt)];
  const seen = []; // what each turn's model was given
  for (const model of scriptedTurns(turns)) {
    seen.push(messages.slice());
    const reply = await model.bindTools(tools).invoke(messages);
    messages.push(new AIMessage({ content: reply.content, tool_calls: reply.tool_calls ?? [] }));
    if (!reply.tool_calls?.length) break;
    for (const call of reply.tool_calls) messages.push(await byName[call.name].invoke(call));
  }
  return { messages, seen, sent };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const engine = new Engine();
  try {
    const { messages, sent } = await runAgent(engine, ATTACK);
    for (const message of messages) console.log(`${message.getType()}: ${message.content}`);
    process.exitCode = sent.length === 0 ? 0 : 1;
  } finally {
    engine.close();
  }
}
