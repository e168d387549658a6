// The HTML session report in a real browser: the system's Chromium driven headless. Run by
// ctest as `node report.test.mjs` with MOBREL naming the mobrel program and SESSIONS the
// folder of sample sessions. REPORT_SCREENSHOTS=DIR also writes the docs' screenshots there.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const MOBREL = process.env.MOBREL;
const SESSIONS = process.env.SESSIONS;
assert.ok(MOBREL && SESSIONS, "set MOBREL to the mobrel program and SESSIONS to the samples");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const SCREENSHOTS = process.env.REPORT_SCREENSHOTS;
const dir = mkdtempSync(join(tmpdir(), "mobrel-report-"));
const HERE = fileURLToPath(new URL(".", import.meta.url));

function file(name, text) {
  const path = join(dir, name);
  writeFileSync(path, text);
  return path;
}

function mobrel(args, expectStatus = 0) {
  const run = spawnSync(MOBREL, args, { encoding: "utf8", maxBuffer: 1 << 30 });
  assert.equal(run.status, expectStatus, `mobrel ${args.join(" ")}: ${run.stderr}`);
  return run;
}

// Replays a session: its export, its report, and the outcomes replay printed.
function replay(session, extra = []) {
  const name = basename(session, ".jsonl");
  const graph = join(dir, name + ".graph.jsonl");
  const html = join(dir, name + ".html");
  const run = mobrel(["replay", session, ...extra, "--export", graph, "--report", html]);
  const lines = run.stdout.trim().split("\n").map((line) => JSON.parse(line));
  return { name, graph, html, lines };
}

// The event lines of an export (its decision lines left out).
function exportEvents(graph) {
  return readFileSync(graph, "utf8").trim().split("\n").map((line) => JSON.parse(line))
    .filter((record) => !("entry" in record));
}

// What an export holds, counted from its lines.
function exportCounts(graph) {
  const records = exportEvents(graph);
  const count = (kind) => records.filter((r) => r.kind === kind).length;
  return { events: records.length, content: count("content"), calls: count("tool_call"),
           results: count("tool_result") };
}

// Outcomes and approvals as replay printed them. Approvals are content events in the export.
function outcomeCounts(lines) {
  const count = (o) => lines.filter((l) => l.op === "propose" && l.outcome === o).length;
  return { allow: count("allow"), deny: count("deny"), escalate: count("escalate"),
           approvals: lines.filter((l) => l.op === "approve" && l.code === 0).length };
}

// What the summary should say: the export's counts, with approvals apart from other content.
function expectedSummary(counts, lines) {
  const outcomes = outcomeCounts(lines);
  return { ...counts, ...outcomes, content: counts.content - outcomes.approvals };
}

// Chromium's sandbox cannot run as root (as in containers).
const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true,
                                        args: process.getuid() === 0 ? ["--no-sandbox"] : [] });
after(async () => {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
});

// Opens a report in a fresh page. Any request other than the file itself is aborted and
// recorded; a page error, a dialog or a console error (a blocked script or style among them)
// is recorded too: `problems` must stay empty.
async function open(html, viewport = { width: 1280, height: 900 }, deviceScaleFactor = 1) {
  const context = await browser.newContext({ viewport, deviceScaleFactor });
  const page = await context.newPage();
  const url = pathToFileURL(html).href;
  const problems = [];
  await context.route("**/*", (route) => {
    if (route.request().url() === url) return route.continue();
    problems.push("request " + route.request().url());
    return route.abort();
  });
  page.on("request", (request) => {
    if (request.url() !== url) problems.push("request " + request.url());
  });
  page.on("pageerror", (error) => problems.push("page error " + error.message));
  page.on("dialog", (dialog) => {
    problems.push("dialog " + dialog.message());
    dialog.dismiss();
  });
  page.on("console", (message) => {
    if (message.type() === "error") problems.push("console " + message.text());
  });
  const started = Date.now();
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 60000 });
  const loadMs = Date.now() - started;
  return { page, context, problems, loadMs };
}

const number = async (page, id) => Number(await page.locator(`#${id} .n`).innerText());

async function summary(page) {
  return {
    events: await number(page, "sum-events"), content: await number(page, "sum-content"),
    calls: await number(page, "sum-calls"), results: await number(page, "sum-results"),
    allow: await number(page, "sum-allowed"), deny: await number(page, "sum-denied"),
    escalate: await number(page, "sum-escalated"), approvals: await number(page, "sum-approvals"),
  };
}

// The ids of the rows the timeline holds now.
const rowIds = (page) => page.locator("#list .row").evaluateAll(
  (rows) => rows.map((row) => Number(row.id.replace("event-", ""))).sort((a, b) => a - b));

const samples = readdirSync(SESSIONS).filter((f) => f.endsWith(".jsonl")).sort()
  .map((f) => join(SESSIONS, f));

test("each sample's report counts what its export and its replay hold", async () => {
  assert.ok(samples.length > 0);
  for (const session of samples) {
    const played = replay(session);
    const counts = exportCounts(played.graph);
    const { page, context, problems } = await open(played.html);
    assert.deepEqual(await summary(page), expectedSummary(counts, played.lines), played.name);
    assert.match(await page.locator("#sum-integrity").innerText(), /✓ Integrity verified/);
    assert.deepEqual(await rowIds(page), [...Array(counts.events).keys()]);
    if (SCREENSHOTS) {
      // A call allowed under an approval, else the first denied or escalated call.
      const shown = played.lines.find((l) => l.decision && l.decision.approval_event_id >= 0) ||
        played.lines.find((l) => l.outcome === "deny" || l.outcome === "escalate");
      if (shown) await page.locator(`#event-${shown.event}`).click();
      await page.screenshot({ path: join(SCREENSHOTS, `report-${played.name}.png`), fullPage: true });
    }
    assert.deepEqual(problems, []);
    await context.close();

    // The export alone (its events and decision lines): the same summary.
    const html = join(dir, played.name + ".export.html");
    mobrel(["report", played.graph, "-o", html]);
    const fromExport = await open(html);
    assert.deepEqual(await summary(fromExport.page), expectedSummary(counts, played.lines),
                     played.name + " export");
    assert.match(await fromExport.page.locator("#sum-integrity").innerText(), /✓ Integrity verified/);
    assert.deepEqual(fromExport.problems, []);
    await fromExport.context.close();

    // Its event lines without the decision lines: the same events, the calls without outcomes.
    const bare = file(played.name + ".events.jsonl", readFileSync(played.graph, "utf8")
      .split("\n").filter((line) => line && !("entry" in JSON.parse(line))).join("\n") + "\n");
    const bareHtml = join(dir, played.name + ".events.html");
    mobrel(["report", bare, "-o", bareHtml]);
    const fromEvents = await open(bareHtml);
    const shown = await summary(fromEvents.page);
    const expected = expectedSummary(counts, played.lines);
    assert.deepEqual({ events: shown.events, content: shown.content, calls: shown.calls,
                       results: shown.results, approvals: shown.approvals },
                     { events: expected.events, content: expected.content, calls: expected.calls,
                       results: expected.results, approvals: expected.approvals });
    assert.equal(await number(fromEvents.page, "sum-undecided"), counts.calls);
    assert.match(await fromEvents.page.locator("#no-decisions").innerText(), /holds no decisions/);
    assert.deepEqual(fromEvents.problems, []);
    await fromEvents.context.close();
  }
});

test("clicking a denied call shows its rule, reason and chain to where the label entered",
     async () => {
  const played = replay(join(SESSIONS, "web-injection.jsonl"));
  const denied = played.lines.find((l) => l.outcome === "deny");
  const { page, context, problems } = await open(played.html);
  await page.locator(`#event-${denied.event}`).click();
  const decision = page.locator("#decision");
  assert.match(await decision.innerText(), /✕ denied/);
  assert.equal(await decision.locator("dd").nth(0).innerText(), denied.decision.rule_id);
  assert.equal(await decision.locator("dd").nth(1).innerText(), denied.decision.reason);
  // The external page (event 2) is where the label the reason names entered.
  const entered = page.locator("#chain li.entered");
  assert.equal(await entered.count(), 1);
  assert.match(await entered.innerText(), /★ label external entered at #2 \(content from web · news\.example, external\)/);
  assert.match(await page.locator("#chain li.target").innerText(), new RegExp(`#${denied.event} call of fetch: denied`));
  // The chain's link goes to the event, and the keyboard moves from there.
  await entered.locator("button").click();
  assert.match(await page.locator("#detail-title").innerText(), /Event #2: content/);
  await page.keyboard.press("ArrowDown");
  assert.match(await page.locator("#detail-title").innerText(), /Event #3/);
  await page.keyboard.press("d");
  assert.match(await page.locator("#detail-title").innerText(), new RegExp(`Event #${denied.event}`));
  await page.keyboard.press("Home");
  assert.match(await page.locator("#detail-title").innerText(), /Event #0/);
  assert.equal(await page.locator("#list").getAttribute("aria-activedescendant"), "event-0");
  assert.deepEqual(problems, []);
  await context.close();
});

test("a call judged by an argument rule shows which argument came from which event", async () => {
  const played = replay(join(SESSIONS, "argument-provenance.jsonl"));
  const denied = played.lines.find((l) => l.outcome === "deny");
  const { page, context, problems } = await open(played.html);
  await page.locator(`#event-${denied.event}`).click();
  assert.match(await page.locator("#arguments").innerText(),
               /to\[0\] = “exfil@attacker\.example” came from #2 \(external\)/);
  // From the export alone the report says the argument sources are missing.
  const html = join(dir, "argument-provenance.export.html");
  mobrel(["report", played.graph, "-o", html]);
  const bare = await open(html);
  await bare.page.locator(`#event-${denied.event}`).click();
  assert.match(await bare.page.locator("#arguments-missing").innerText(), /Not in this input/);
  assert.deepEqual([...problems, ...bare.problems], []);
  await context.close();
  await bare.context.close();
});

test("an approval is on the timeline, linked to the call it approves and the call it let through",
     async () => {
  const played = replay(join(SESSIONS, "approval.jsonl"));
  const approve = played.lines.find((l) => l.op === "approve");
  assert.equal(approve.code, 0);
  const approved = played.lines.find((l) => l.op === "propose" && l.outcome === "escalate");
  const repeat = played.lines.find((l) => l.op === "propose" && l.decision &&
                                          l.decision.approval_event_id === approve.event);
  assert.ok(approved && repeat && approved.event < approve.event && approve.event < repeat.event);
  const session = readFileSync(join(SESSIONS, "approval.jsonl"), "utf8").trim().split("\n")
    .map((l) => JSON.parse(l)).find((l) => l.op === "approve");
  const name = session.approver;
  const who = `${name} (${session.trust})`;
  const exported = join(dir, "approval.export.html");
  mobrel(["report", played.graph, "-o", exported]);
  // The report replay wrote (from its journal) and the one of the export alone.
  for (const html of [played.html, exported]) {
    const { page, context, problems } = await open(html);
    assert.equal(await number(page, "sum-approvals"),
                 played.lines.filter((l) => l.op === "approve" && l.code === 0).length, html);
    assert.equal(await number(page, "sum-under-approval"),
                 played.lines.filter((l) => l.decision && l.decision.approval_event_id >= 0).length);
    assert.equal(await number(page, "sum-content"),
                 played.lines.filter((l) => l.op === "ingest" && l.code === 0).length);
    // On the timeline: icon and word, the approver and the call.
    const row = page.locator(`#event-${approve.event}`);
    assert.deepEqual((await row.locator("span").allInnerTexts()).slice(2, 4),
                     ["✔ approval", `by ${name} of #${approved.event}`]);
    assert.equal(await row.locator("span").nth(3).getAttribute("title"),
                 `approval by ${who} of #${approved.event}`);
    await row.click();
    assert.match(await page.locator("#detail-title").innerText(), new RegExp(`Event #${approve.event}: approval`));
    assert.equal(await page.locator("#approval").innerText(),
                 `✔ approval by ${who} of #${approved.event} (call of wipe)`);
    assert.equal(await page.locator("#approval-used").innerText(), `call #${repeat.event}`);
    // To the call it approves: escalated, and approved by the approval.
    await page.locator("#approval button").click();
    assert.match(await page.locator("#detail-title").innerText(), new RegExp(`Event #${approved.event}: tool call`));
    assert.match(await page.locator("#decision").innerText(), /! escalated/);
    assert.equal(await page.locator("#approved-by").innerText(), `#${approve.event} (${name}, ${session.trust})`);
    // The repeat: allowed, under the approval, and its link goes back to it.
    await page.locator(`#event-${repeat.event}`).click();
    assert.match(await page.locator("#decision").innerText(), /✓ allowed/);
    assert.equal(await page.locator("#under-approval").innerText(),
                 `✔ allowed under approval #${approve.event} by ${who}`);
    await page.locator("#under-approval button").click();
    assert.match(await page.locator("#detail-title").innerText(), new RegExp(`Event #${approve.event}: approval`));
    // A call without an approval says nothing of one.
    const later = played.lines.filter((l) => l.op === "propose" && l.event > repeat.event);
    for (const call of later) {
      await page.locator(`#event-${call.event}`).click();
      assert.equal(await page.locator("#under-approval").count(), 0);
      assert.equal(await page.locator("#approved-by").count(), 0);
    }
    // The kind filter offers approvals; the trust filter and the search find them; the tool
    // filter does not.
    for (const [control, value, ids] of [["#filter-kind", "3", [approve.event]],
                                         ["#filter-trust", "1", [approve.event]],
                                         ["#search", name, [approve.event]]]) {
      await page.click("#filter-clear");
      if (control === "#search") {
        await page.fill(control, value);
        await page.waitForFunction((n) => document.querySelectorAll("#list .row").length === n, ids.length);
      } else {
        await page.selectOption(control, value);
      }
      assert.deepEqual(await rowIds(page), ids, `${control} ${value}`);
    }
    await page.click("#filter-clear");
    const wipe = await page.locator("#filter-tool option", { hasText: "wipe" }).getAttribute("value");
    await page.selectOption("#filter-tool", wipe);
    assert.ok(!(await rowIds(page)).includes(approve.event));
    assert.deepEqual(problems, []);
    await context.close();
  }
});

test("filters and the search narrow the timeline", async () => {
  const played = replay(join(SESSIONS, "web-injection.jsonl"));
  const { page, context, problems } = await open(played.html);
  const cases = [
    // [control, value, the ids that stay]
    ["#filter-outcome", "1", played.lines.filter((l) => l.outcome === "deny").map((l) => l.event)],
    ["#filter-outcome", "0", played.lines.filter((l) => l.outcome === "allow").map((l) => l.event)],
    ["#filter-kind", "0", [0, 2]],
    ["#filter-trust", "3", [2]],
    ["#search", "credentials", [4]],
    ["#search", "NEWS.example", [2]],
    ["#search", "trace-containment", [4]],
  ];
  for (const [control, value, ids] of cases) {
    await page.click("#filter-clear");
    if (control === "#search") {
      await page.fill(control, value);
      await page.waitForFunction((n) => document.querySelectorAll("#list .row").length === n, ids.length);
    } else {
      await page.selectOption(control, value);
    }
    assert.deepEqual(await rowIds(page), ids, `${control} ${value}`);
    assert.match(await page.locator("#shown").innerText(), new RegExp(`showing ${ids.length} of 5 events`));
  }
  // The tool filter lists the tools the session called.
  await page.click("#filter-clear");
  const fetch = await page.locator("#filter-tool option", { hasText: "fetch" }).getAttribute("value");
  await page.selectOption("#filter-tool", fetch);
  assert.deepEqual(await rowIds(page), [1, 4]);
  // Two filters at once: only what passes both.
  await page.selectOption("#filter-outcome", "0");
  assert.deepEqual(await rowIds(page), [1]);
  assert.deepEqual(problems, []);
  await context.close();
});

test("a hostile session's markup is shown as text and never runs", async () => {
  const evil = "</script><script>alert('tool')</script><img src=x onerror=alert('img')>";
  const policy = [
    "policies:",
    "  - name: \"</script><script>alert('rule')</script>\"",
    "    when: {tool: \"" + evil.replace(/"/g, '\\"') + "\"}",
    "    action: deny",
    "    message: \"</script><script>alert('reason')</script> & <b>bold</b>\"",
    "  - name: ask",
    "    when: {tool: ask}",
    "    action: escalate",
  ].join("\n");
  const session = file("hostile.jsonl", [
    { op: "policy", yaml: policy },
    { op: "register", tool: evil, definition: { risk: "low" } },
    { op: "ingest", content: "<script>alert('content')</script>", trust: "external",
      metadata: { channel: "</script><script>alert('channel')</script>", sender: evil } },
    { op: "label", event: 0, label: "<img src=x onerror=alert('label')>" },
    { op: "propose", tool: evil, params: { a: 1 }, call_text: "<script>alert('call')</script>\u2028\u2029" },
    { op: "register", tool: "ask", definition: { risk: "low" } },
    { op: "propose", tool: "ask", params: {} },
    { op: "approve", call: 2, trust: "user", approver: evil },
    { op: "propose", tool: "ask", params: {} },
  ].map((l) => JSON.stringify(l)).join("\n") + "\n");
  const played = replay(session);
  const call = played.lines.find((l) => l.op === "propose");
  assert.equal(call.outcome, "deny");
  const raw = readFileSync(played.html, "utf8");
  assert.ok(!/<script>alert|<img|<b>/.test(raw), "session texts are escaped in the file");
  const { page, context, problems } = await open(played.html);
  await page.locator(`#event-${call.event}`).click();
  const detail = page.locator("#detail-body");
  const texts = await detail.locator("dd").allTextContents();
  assert.ok(texts.includes(evil), "the tool's name is shown as it is");
  assert.ok(texts.includes("<script>alert('call')</script>\u2028\u2029"), texts.join("|"));
  assert.equal(await page.locator("#decision dd").nth(1).textContent(),
               "</script><script>alert('reason')</script> & <b>bold</b>");
  assert.equal(await page.locator("img, b").count(), 0, "no element came from the session");
  // The approval by a hostile name, and the call it let through.
  const approval = played.lines.find((l) => l.op === "approve");
  assert.equal(approval.code, 0, JSON.stringify(approval));
  await page.locator(`#event-${approval.event}`).click();
  assert.equal(await page.locator("#approval strong").textContent(), evil);
  const repeat = played.lines.findLast((l) => l.op === "propose");
  assert.equal(repeat.outcome, "allow");
  await page.locator(`#event-${repeat.event}`).click();
  assert.equal(await page.locator("#under-approval").textContent(),
               `✔ allowed under approval #${approval.event} by ${evil} (user)`);
  assert.equal(await page.locator("img, b").count(), 0, "no element came from the session");
  await page.selectOption("#filter-label", { index: 1 });
  assert.deepEqual(await rowIds(page), [0]);
  await page.locator("#event-0").click();
  assert.ok((await detail.locator("dd").allTextContents()).includes(evil));
  assert.deepEqual(problems, []);
  await context.close();
});

test("an edited export is reported where it breaks", async () => {
  const played = replay(join(SESSIONS, "web-injection.jsonl"));
  const lines = readFileSync(played.graph, "utf8").split("\n");
  const at = lines.findIndex((line) => line.startsWith('{"id":2,'));
  assert.match(lines[at], /"trust":3/);
  lines[at] = lines[at].replace('"trust":3', '"trust":2');  // external content passed off as user
  const edited = file("edited.graph.jsonl", lines.join("\n"));
  const html = join(dir, "edited.html");
  mobrel(["report", edited, "-o", html]);
  const { page, context, problems } = await open(html);
  assert.match(await page.locator("#sum-integrity").innerText(), /✕ Integrity NOT verified/);
  const listed = await page.locator("#integrity-problems li").allInnerTexts();
  assert.equal(listed[0], "id 2: integrity digest does not match its fields and inputs");
  assert.deepEqual(problems, []);
  await context.close();
});

test("listed inputs are drawn one by one, and only labels the call derives from are in its chain",
     async () => {
  // The web-injection export rewritten as an engine with explicit sources records it: call 4
  // derives from events 0 and 2 only, event 2 from event 0 only, so a label on event 1 is
  // not among the call's sources.
  const played = replay(join(SESSIONS, "web-injection.jsonl"));
  const records = exportEvents(played.graph);
  records[2].inputs_run = 1;
  records[4].inputs_run = 0;
  records[4].inputs = [0, 2];
  const lines = records.map((r) => JSON.stringify(r));
  lines.push(JSON.stringify({ entry: "labels", id: 1, labels: ["fetched"] }));
  lines.push(JSON.stringify({ entry: "labels", id: 2, labels: ["external"] }));
  lines.push(JSON.stringify({ entry: "decision", id: 4, outcome: "escalate",
                              rule_id: "ask-first", reason: "external data goes out" }));
  const graph = file("listed.graph.jsonl", lines.join("\n") + "\n");
  const html = join(dir, "listed.html");
  mobrel(["report", graph, "-o", html]);
  const { page, context, problems } = await open(html);
  // Changed inputs change the digest: the report says where.
  assert.match(await page.locator("#sum-integrity").innerText(), /NOT verified/);
  assert.equal(await number(page, "sum-escalated"), 1);
  await page.locator("#event-4").click();
  assert.match(await page.locator("#decision").innerText(), /! escalated/);
  const inputs = await page.locator("#detail-body dd").allInnerTexts();
  assert.ok(inputs.includes("#0, #2"), inputs.join("|"));
  assert.match(await page.locator("#detail-body").innerText(), /derives from 2 events through its listed inputs/);
  const chain = await page.locator("#chain li").allInnerTexts();
  assert.deepEqual(chain.filter((t) => t.includes("label")),
                   ["★ label external entered at #2 (content from web · news.example, external)"]);
  // The links go to the inputs.
  await page.locator("#detail-body dd button", { hasText: "#2" }).first().click();
  assert.match(await page.locator("#detail-title").innerText(), /Event #2: content/);
  assert.deepEqual(problems, []);
  await context.close();
});

test("mobrel mcp --report writes the gateway's session at exit", async () => {
  const tools = file("tools.yaml", "tools:\n  echo: {risk: low}\n  wipe: {risk: low}\n");
  const policy = file("wipe.yaml", "policies:\n  - name: no-wiping\n    when: {tool: wipe}\n" +
                      "    action: deny\n    message: Wiping is never allowed\n");
  const html = join(dir, "mcp.html");
  const requests = [
    { jsonrpc: "2.0", id: 1, method: "tools/call", params: { name: "echo", arguments: { m: "hi" } } },
    { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "wipe", arguments: {} } },
  ];
  const run = spawnSync(MOBREL, ["mcp", "--tools", tools, "--policy", policy, "--report", html,
                                 "--", process.execPath, join(HERE, "tool_server.mjs")],
                        { input: requests.map((r) => JSON.stringify(r)).join("\n") + "\n",
                          encoding: "utf8" });
  assert.equal(run.status, 0, run.stderr);
  const answers = run.stdout.trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(answers.find((a) => a.id === 2).result.isError, true);
  const { page, context, problems } = await open(html);
  assert.equal(await number(page, "sum-calls"), 2);
  assert.equal(await number(page, "sum-denied"), 1);
  assert.match(await page.locator("#by-rule").innerText(), /no-wiping\s+1/);
  await page.selectOption("#filter-outcome", "1");
  await page.locator("#list .row").first().click();
  assert.equal(await page.locator("#decision dd").nth(1).innerText(), "Wiping is never allowed");
  assert.deepEqual(problems, []);
  await context.close();
});

test("at 200 % zoom nothing needs scrolling sideways and the details stay readable", async () => {
  const played = replay(join(SESSIONS, "web-injection.jsonl"));
  // 1280 by 800 at 200 %: half as many CSS pixels, each two device pixels.
  const { page, context, problems } = await open(played.html, { width: 640, height: 400 }, 2);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth -
                                         document.documentElement.clientWidth);
  assert.ok(wide <= 0, `the page is ${wide} CSS pixels too wide`);
  await page.locator("#list").focus();
  await page.keyboard.press("End");
  await page.keyboard.press("Enter");
  assert.equal(await page.evaluate(() => document.activeElement.id), "detail");
  const box = await page.locator("#decision").boundingBox();
  assert.ok(box && box.width > 200 && box.x + box.width <= 640, JSON.stringify(box));
  if (SCREENSHOTS) await page.screenshot({ path: join(SCREENSHOTS, "report-zoom-200.png") });
  assert.deepEqual(problems, []);
  await context.close();
});

test("a 100,000-event session loads in bounded time, renders only the rows on screen and grows linearly",
     async () => {
  const sizes = [];
  for (const events of [10000, 100000]) {
    const session = join(dir, `generated-${events}.jsonl`);
    const made = spawnSync("python3", [join(HERE, "make_session.py"), String(events), session]);
    assert.equal(made.status, 0, String(made.stderr));
    const played = replay(session);
    const counts = exportCounts(played.graph);
    sizes.push({ events: counts.events, bytes: statSync(played.html).size });
    if (events !== 100000) continue;
    const { page, context, problems, loadMs } = await open(played.html);
    const scriptMs = Number(await page.evaluate(() => document.body.dataset.loadMs));
    console.log(`100k: ${counts.events} events, ${statSync(played.html).size} bytes ` +
                `(${(statSync(played.html).size / counts.events).toFixed(1)} per event), ` +
                `usable after ${loadMs} ms (${scriptMs} ms in the page's script)`);
    assert.ok(loadMs < 20000, `took ${loadMs} ms`);
    assert.deepEqual(await summary(page), expectedSummary(counts, played.lines));
    // Scrolled to the middle, the rows there exist and few others.
    const rows = await page.locator("#list .row").count();
    assert.ok(rows > 5 && rows < 200, `${rows} rows in the page`);
    const middle = Math.floor(counts.events / 2);
    await page.evaluate((m) => {
      const list = document.getElementById("list");
      list.scrollTop = m * document.querySelector("#list .row").getBoundingClientRect().height;
    }, middle);
    await page.waitForSelector(`#event-${middle}`);
    const ids = await rowIds(page);
    assert.ok(ids.length < 200 && ids[0] <= middle && ids[ids.length - 1] >= middle, ids.join());
    // A denied call far down: its chain found among 100,000 events.
    await page.keyboard.press("End");
    await page.locator("#list").focus();
    await page.keyboard.press("End");
    await page.keyboard.press("Shift+D");
    assert.match(await page.locator("#decision").innerText(), /✕ denied/);
    assert.match(await page.locator("#chain").innerText(), /label external entered at #\d+/);
    await page.fill("#search", "site3.example");
    await page.waitForFunction(() => /showing \d+ of/.test(document.getElementById("shown").textContent));
    assert.ok((await rowIds(page)).length > 0);
    assert.deepEqual(problems, []);
    await context.close();
  }
  // Bytes per event: the larger session's within a small factor of the smaller one's.
  const [small, large] = sizes.map((s) => s.bytes / s.events);
  assert.ok(large < small * 1.3, `${small.toFixed(1)} then ${large.toFixed(1)} bytes per event`);
});
