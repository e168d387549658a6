// Round-trip latency of a trivial MCP tool call (the reference server's echo), directly and
// through `mobrel mcp`, measured in the same run. Not part of the test suite.
//
//   (cd tests/mcp && npm ci)     # once; scripts/install-deps.sh does it
//   node bench/mcp_latency.mjs build/src/cli/mobrel [calls]
//
// The gateway runs with --no-builtin-rules: the built-in rate limit (30 calls a minute) would
// otherwise refuse nearly every call and the run would time the refusal path instead.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";

const here = fileURLToPath(new URL(".", import.meta.url));
const require = createRequire(resolve(here, "../tests/mcp/package.json"));
const resolveModule = (name) => require.resolve(name);
const { Client } = await import(resolveModule("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(resolveModule("@modelcontextprotocol/sdk/client/stdio.js"));
const SERVER = resolve(here, "../tests/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js");

const mobrel = resolve(process.argv[2] ?? "build/src/cli/mobrel");
const calls = Number(process.argv[3] ?? 10000);
const warmup = 200;

async function measure(label, command, args) {
  const client = new Client({ name: "mobrel-bench", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command, args, stderr: "ignore" }));
  await client.listTools();
  const times = [];
  for (let i = 0; i < warmup + calls; ++i) {
    const start = process.hrtime.bigint();
    const result = await client.callTool({ name: "echo", arguments: { message: `m${i}` } });
    const elapsed = Number(process.hrtime.bigint() - start) / 1000;
    if (result.isError) throw new Error(`${label}: call ${i} refused: ${JSON.stringify(result)}`);
    if (i >= warmup) times.push(elapsed);
  }
  await client.close();
  // The first, middle and last thousand calls show whether the cost grows with the session.
  const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const sorted = times.slice().sort((a, b) => a - b);
  const stats = {
    median: sorted[Math.floor(sorted.length / 2)],
    p99: sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))],
    first1k: median(times.slice(0, 1000)),
    last1k: median(times.slice(-1000)),
  };
  console.log(`${label.padEnd(8)} calls ${calls}  median ${stats.median.toFixed(1)} us  ` +
              `p99 ${stats.p99.toFixed(1)} us  median of first 1000 ${stats.first1k.toFixed(1)} us  ` +
              `median of last 1000 ${stats.last1k.toFixed(1)} us`);
  return stats;
}

const direct = await measure("direct", "node", [SERVER, "stdio"]);
const gated = await measure("gateway", mobrel,
                            ["mcp", "--no-builtin-rules", "--", "node", SERVER, "stdio"]);
console.log(`gateway / direct: median ${(gated.median / direct.median).toFixed(2)}x, ` +
            `p99 ${(gated.p99 / direct.p99).toFixed(2)}x; added median ` +
            `${(gated.median - direct.median).toFixed(1)} us`);
