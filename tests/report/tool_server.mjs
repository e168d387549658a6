// A minimal MCP tool server on standard I/O for the report tests: it lists two tools and
// answers every call with "ok".
import { createInterface } from "node:readline";

const answer = (id, result) => process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id, result }) + "\n");
for await (const line of createInterface({ input: process.stdin })) {
  const message = JSON.parse(line);
  if (message.id === undefined) continue;  // a notification
  if (message.method === "initialize")
    answer(message.id, { protocolVersion: "2025-06-18", capabilities: { tools: {} },
                         serverInfo: { name: "report-test", version: "1" } });
  else if (message.method === "tools/list")
    answer(message.id, { tools: [{ name: "echo", inputSchema: { type: "object" } },
                                 { name: "wipe", inputSchema: { type: "object" } }] });
  else answer(message.id, { content: [{ type: "text", text: "ok" }] });
}
