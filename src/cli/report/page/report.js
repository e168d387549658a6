"use strict";
// The report page: reads the session from the JSON element and shows it. Every text that
// came from the session is put in with textContent (never as markup).
(function () {
  const started = performance.now();
  const data = JSON.parse(document.getElementById("session-data").textContent);
  const S = data.strings;
  const KIND = ["content", "tool call", "tool result", "approval"];
  const KIND_ICON = ["◆", "▶", "◀", "✔"];
  const APPROVAL = 3;  // content on the approval channel that approves one call
  const TRUST = ["system", "operator", "user", "external", "unknown"];
  const OUTCOME = ["✓ allowed", "✕ denied", "! escalated", "? no decision"];
  const OUTCOME_WORD = ["allowed", "denied", "escalated", "without a decision"];
  const NONE = 3;

  // Elements: el("div", {class: "x"}, "text", child, ...). Strings become text nodes.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    if (attrs) for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, value);
    for (const child of children) {
      if (child === null || child === undefined) continue;
      node.append(typeof child === "string" || typeof child === "number" ? String(child) : child);
    }
    return node;
  }
  const text = (index) => (index >= 0 ? S[index] : "");

  // Columns of the events, by position in the file.
  const events = data.events;
  const n = events.length;
  const ids = new Float64Array(n);
  const kind = new Uint8Array(n);
  const outcome = new Uint8Array(n).fill(NONE);
  const decisionOf = new Int32Array(n).fill(-1);
  const position = new Map();  // event id -> position
  for (let i = 0; i < n; i++) {
    const e = events[i];
    ids[i] = e[0];
    kind[i] = e[1];
    position.set(e[0], i);
  }
  // Approvals (content on the approval channel, found by mobrel report) and the calls they
  // approve.
  const approves = new Map();     // approval position -> the approved call's id
  const approvalsOf = new Map();  // call id -> ids of its approvals
  for (const [approval, call] of data.approvals) {
    const at = position.get(approval);
    if (at === undefined || kind[at] !== 0 || position.get(call) === undefined) continue;
    kind[at] = APPROVAL;
    approves.set(at, call);
    if (!approvalsOf.has(call)) approvalsOf.set(call, []);
    approvalsOf.get(call).push(approval);
  }
  const usedBy = new Map();  // approval id -> ids of the calls its decisions name
  data.decisions.forEach((d, index) => {
    const at = position.get(d[0]);
    if (at === undefined) return;
    outcome[at] = d[1];
    decisionOf[at] = index;
    if (d[5] >= 0) {
      if (!usedBy.has(d[5])) usedBy.set(d[5], []);
      usedBy.get(d[5]).push(d[0]);
    }
  });
  // Labels per event, in file order: [label string, own, line].
  const labelsOf = new Map();
  const labelEvents = new Map();  // label string -> positions that got it
  for (const [id, label, own, line] of data.labels) {
    const at = position.get(id);
    if (at === undefined) continue;
    if (!labelsOf.has(at)) labelsOf.set(at, []);
    labelsOf.get(at).push([label, own, line]);
    if (!labelEvents.has(label)) labelEvents.set(label, []);
    labelEvents.get(label).push(at);
  }
  // A result's call, and each call's results.
  const callOf = new Map();
  const resultsOf = new Map();
  for (let i = 0; i < n; i++) {
    if (kind[i] !== 2) continue;
    const listed = inputList(i);
    if (listed && listed.length === 1) {
      callOf.set(i, listed[0]);
      if (!resultsOf.has(listed[0])) resultsOf.set(listed[0], []);
      resultsOf.get(listed[0]).push(ids[i]);
    }
  }
  const argumentsOf = new Map();
  for (const a of data.arguments) {
    if (!argumentsOf.has(a[0])) argumentsOf.set(a[0], []);
    argumentsOf.get(a[0]).push(a);
  }

  // The event's inputs as ids, or null when they are every earlier event.
  function inputList(i) {
    const given = events[i][8];
    if (given === 0) return null;
    const out = [];
    for (let k = 0; k < given[0]; k++) out.push(k);
    for (let k = 1; k < given.length; k++) out.push(given[k]);
    return out;
  }

  // --- summary ---------------------------------------------------------------------------
  const counts = { content: 0, calls: 0, results: 0, approvals: 0, underApproval: 0,
                   outcome: [0, 0, 0, 0] };
  const byRule = new Map();  // rule -> [allowed, denied, escalated]
  for (let i = 0; i < n; i++) {
    if (kind[i] === 0) counts.content++;
    else if (kind[i] === 2) counts.results++;
    else if (kind[i] === APPROVAL) counts.approvals++;
    else {
      counts.calls++;
      if (decisionOf[i] >= 0 && data.decisions[decisionOf[i]][5] >= 0) counts.underApproval++;
      counts.outcome[outcome[i]]++;
      if (decisionOf[i] >= 0) {
        const rule = data.decisions[decisionOf[i]][2];
        const key = rule >= 0 ? S[rule] : "";
        if (!byRule.has(key)) byRule.set(key, [0, 0, 0]);
        byRule.get(key)[outcome[i]]++;
      }
    }
  }

  function card(id, label, value, cls) {
    return el("li", { id: id }, el("span", { class: "n" + (cls ? " " + cls : "") }, value), label);
  }

  function renderSummary() {
    const body = document.getElementById("summary-body");
    body.replaceChildren();
    body.append(el("ul", { class: "cards" },
      card("sum-events", "events", n),
      card("sum-content", "content", counts.content),
      card("sum-calls", "tool calls", counts.calls),
      card("sum-results", "tool results", counts.results),
      card("sum-allowed", "✓ allowed", counts.outcome[0], "outcome o0"),
      card("sum-denied", "✕ denied", counts.outcome[1], "outcome o1"),
      card("sum-escalated", "! escalated", counts.outcome[2], "outcome o2"),
      card("sum-approvals", "✔ approvals", counts.approvals),
      counts.underApproval ? card("sum-under-approval", "✓ allowed under an approval",
                                  counts.underApproval, "outcome o0") : null,
      counts.outcome[NONE] ? card("sum-undecided", "? without a decision in the input",
                                  counts.outcome[NONE], "outcome o3") : null));
    if (byRule.size) {
      const rows = [...byRule.entries()].sort((a, b) => (b[1][1] + b[1][2]) - (a[1][1] + a[1][2]));
      const table = el("table", { id: "by-rule" },
        el("caption", { class: "visually-hidden" }, "Decisions by rule"),
        el("thead", null, el("tr", null, el("th", { scope: "col" }, "rule"),
          el("th", { scope: "col" }, "✕ denied"), el("th", { scope: "col" }, "! escalated"),
          el("th", { scope: "col" }, "✓ allowed"))));
      const tbody = el("tbody");
      for (const [rule, c] of rows)
        tbody.append(el("tr", null, el("td", null, rule || "(no rule)"),
          el("td", { class: "num" }, c[1]), el("td", { class: "num" }, c[2]),
          el("td", { class: "num" }, c[0])));
      table.append(tbody);
      body.append(el("h3", null, "Decisions by rule"), table);
    } else if (counts.calls) {
      body.append(el("p", { id: "no-decisions" },
        "This input holds no decisions: its calls are shown without outcomes. A journal, or an " +
        "export written with its decisions, shows them."));
    }
    const labelList = el("p", { id: "sum-labels" });
    if (labelEvents.size === 0) labelList.append("Labels: none in this input.");
    else {
      labelList.append("Labels: ");
      for (const [label, at] of [...labelEvents.entries()].sort((a, b) => b[1].length - a[1].length))
        labelList.append(el("span", { class: "tag" }, S[label] + " × " + at.length));
    }
    body.append(labelList);
    const integrity = data.integrity;
    const problems = integrity.problems;
    const status = el("p", { id: "sum-integrity" });
    if (problems.length === 0)
      status.append(el("span", { class: "integrity-ok" }, "✓ Integrity verified: "),
        "every digest of the " + integrity.records + " records" +
        (data.input === "journal" ? " and every chain digest of the journal" : "") + " matches.");
    else
      status.append(el("span", { class: "integrity-bad" }, "✕ Integrity NOT verified: "),
        problems.length + " problem" + (problems.length === 1 ? "" : "s") + ", the first where it breaks:");
    body.append(status);
    if (problems.length) {
      const list = el("ul", { id: "integrity-problems" });
      for (const problem of problems.slice(0, 20)) list.append(el("li", null, problem));
      if (problems.length > 20) list.append(el("li", null, "and " + (problems.length - 20) + " more"));
      body.append(list);
    }
    if (integrity.torn_line !== null)
      body.append(el("p", null, "Line " + integrity.torn_line +
        " of the journal has no line feed (the writer stopped in it) and was not read."));
    if (data.tools.length) {
      const tools = el("p", { id: "sum-tools" }, "Registered tools: ");
      for (const tool of data.tools)
        tools.append(el("span", { class: "tag" }, tool.name + " (" + tool.risk +
          (tool.category ? ", " + tool.category : "") + (tool.external_output ? ", external output" : "") + ")"));
      body.append(tools);
    }
  }

  // --- filters ---------------------------------------------------------------------------
  let shown = new Int32Array(n);  // positions of the rows that pass the filters
  let shownCount = 0;
  let selected = -1;              // a position, or -1
  const controls = {
    search: document.getElementById("search"),
    outcome: document.getElementById("filter-outcome"),
    kind: document.getElementById("filter-kind"),
    tool: document.getElementById("filter-tool"),
    trust: document.getElementById("filter-trust"),
    label: document.getElementById("filter-label"),
  };
  function fillSelect(select, indexes) {
    for (const index of [...indexes].sort((a, b) => (S[a] < S[b] ? -1 : S[a] > S[b] ? 1 : 0)))
      select.append(el("option", { value: String(index) }, S[index] === "" ? "(empty)" : S[index]));
  }
  const toolIndexes = new Set();
  for (let i = 0; i < n; i++) if (kind[i] === 1 || kind[i] === 2) toolIndexes.add(events[i][3]);
  fillSelect(controls.tool, toolIndexes);
  fillSelect(controls.label, labelEvents.keys());

  function applyFilters() {
    const wantOutcome = controls.outcome.value === "" ? -1 : Number(controls.outcome.value);
    const wantKind = controls.kind.value === "" ? -1 : Number(controls.kind.value);
    const wantTool = controls.tool.value === "" ? -1 : Number(controls.tool.value);
    const wantTrust = controls.trust.value === "" ? -1 : Number(controls.trust.value);
    const wantLabel = controls.label.value === "" ? -1 : Number(controls.label.value);
    const query = controls.search.value.trim().toLowerCase();
    // The search runs over the texts once, then over the events' references to them.
    let matchText = null;
    let labelMatch = null;
    if (query) {
      matchText = new Uint8Array(S.length);
      for (let k = 0; k < S.length; k++) if (S[k].toLowerCase().includes(query)) matchText[k] = 1;
      labelMatch = new Uint8Array(n);
      for (const [label, at] of labelEvents) if (matchText[label]) for (const i of at) labelMatch[i] = 1;
    }
    let labelled = null;
    if (wantLabel >= 0) {
      labelled = new Uint8Array(n);
      for (const i of labelEvents.get(wantLabel) || []) labelled[i] = 1;
    }
    shownCount = 0;
    for (let i = 0; i < n; i++) {
      const e = events[i];
      if (wantKind >= 0 && kind[i] !== wantKind) continue;
      if (wantOutcome >= 0 && (kind[i] !== 1 || outcome[i] !== wantOutcome)) continue;
      if (wantTool >= 0 && (!isCall(i) || e[3] !== wantTool)) continue;
      if (wantTrust >= 0 && (isCall(i) || e[6] !== wantTrust)) continue;
      if (labelled && !labelled[i]) continue;
      if (matchText) {
        let hit = (e[3] >= 0 && matchText[e[3]]) || (e[4] >= 0 && matchText[e[4]]) ||
          (e[5] >= 0 && matchText[e[5]]) || labelMatch[i];
        if (!hit && decisionOf[i] >= 0) {
          const d = data.decisions[decisionOf[i]];
          hit = (d[2] >= 0 && matchText[d[2]]) || matchText[d[3]];
        }
        if (!hit && String(ids[i]) === query) hit = true;
        if (!hit) continue;
      }
      shown[shownCount++] = i;
    }
    document.getElementById("shown").textContent =
      shownCount === n ? "showing all " + n + " events" : "showing " + shownCount + " of " + n + " events";
    spacer.style.height = shownCount * rowHeight + "px";
    fitList();
    // From the top, or where the selected event now stands.
    list.scrollTop = 0;
    lastFirst = -1;
    renderRows();
    if (selected >= 0 && shownIndex(selected) >= 0) select(selected, true);
  }
  // A short list takes the room its rows need; a long one at most 60 % of the window.
  function fitList() {
    list.style.height = Math.min(window.innerHeight * 0.6, Math.max(shownCount, 8) * rowHeight + 4) + "px";
  }
  let searchTimer = 0;
  controls.search.addEventListener("input", () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(applyFilters, n > 20000 ? 200 : 60);
  });
  for (const name of ["outcome", "kind", "tool", "trust", "label"])
    controls[name].addEventListener("change", applyFilters);
  document.getElementById("filter-clear").addEventListener("click", clearFilters);
  function clearFilters() {
    controls.search.value = "";
    for (const name of ["outcome", "kind", "tool", "trust", "label"]) controls[name].value = "";
    applyFilters();
  }

  // --- the timeline: only the rows on screen exist -----------------------------------------
  const list = document.getElementById("list");
  const spacer = document.getElementById("spacer");
  let rowHeight = 30;
  function measureRow() {
    const probe = el("div", { class: "row" }, "x");
    list.append(probe);
    rowHeight = probe.getBoundingClientRect().height || 30;
    probe.remove();
  }
  function seconds(ms) {
    return "+" + (ms / 1000).toFixed(3) + " s";
  }
  // A tool call or result (not content, not an approval).
  function isCall(i) {
    return kind[i] === 1 || kind[i] === 2;
  }
  function trustText(i) {
    return TRUST[events[i][6]] || "code " + events[i][6];
  }
  const approver = (i) => text(events[i][4]) || "(no name)";
  // "by NAME (TRUST) of #N"
  function approvalText(i) {
    return "by " + approver(i) + " (" + trustText(i) + ") of #" + approves.get(i);
  }
  function subject(i) {
    const e = events[i];
    if (kind[i] === APPROVAL) return "by " + approver(i) + " of #" + approves.get(i);
    if (kind[i] === 0) return (text(e[3]) || "(no channel)") + " · " + (text(e[4]) || "(no sender)");
    return text(e[3]);
  }
  function labelText(i) {
    const labels = labelsOf.get(i);
    return labels ? labels.map((l) => S[l[0]]).join(", ") : "";
  }
  function rowFor(i) {
    const e = events[i];
    const o = kind[i] === 1 ? outcome[i] : -1;
    const row = el("div", {
      class: "row k" + kind[i] + (o >= 0 ? " d" + o : ""), role: "option", id: "event-" + ids[i],
      "data-position": String(i), "aria-selected": i === selected ? "true" : "false",
    },
      el("span", null, "#" + ids[i]),
      el("span", null, seconds(e[2])),
      el("span", null, KIND_ICON[kind[i]] + " " + KIND[kind[i]]),
      el("span", kind[i] === APPROVAL ? { title: "approval " + approvalText(i) } : null, subject(i)),
      o >= 0 ? el("span", { class: "outcome o" + o }, OUTCOME[o]) : el("span", null, ""),
      el("span", null, isCall(i) ? "" : trustText(i)),
      el("span", null, labelText(i)));
    return row;
  }
  let lastFirst = -1;
  let lastLast = -1;
  const rowsByIndex = new Map();  // index among the shown rows -> element
  function renderRows() {
    const top = list.scrollTop;
    const height = list.clientHeight || 400;
    const first = Math.max(0, Math.floor(top / rowHeight) - 5);
    const last = Math.min(shownCount, Math.ceil((top + height) / rowHeight) + 5);
    if (first === lastFirst && last === lastLast) return;
    const keep = new Map();
    for (const [index, row] of rowsByIndex) {
      if (index >= first && index < last && lastFirst >= 0 && Number(row.dataset.position) === shown[index])
        keep.set(index, row);
      else row.remove();
    }
    rowsByIndex.clear();
    for (let index = first; index < last; index++) {
      let row = keep.get(index);
      if (!row) {
        row = rowFor(shown[index]);
        row.style.top = index * rowHeight + "px";
        list.append(row);
      }
      rowsByIndex.set(index, row);
    }
    lastFirst = first;
    lastLast = last;
  }
  list.addEventListener("scroll", () => requestAnimationFrame(renderRows), { passive: true });
  window.addEventListener("resize", () => {
    measureRow();
    spacer.style.height = shownCount * rowHeight + "px";
    fitList();
    lastFirst = -1;
    renderRows();
  });
  list.addEventListener("click", (event) => {
    const row = event.target.closest(".row");
    if (row) select(Number(row.dataset.position), false);
  });

  // The index of position i among the shown rows, or -1.
  function shownIndex(i) {
    for (let k = 0; k < shownCount; k++) if (shown[k] === i) return k;
    return -1;
  }
  function select(i, scroll) {
    selected = i;
    for (const row of rowsByIndex.values())
      row.setAttribute("aria-selected", Number(row.dataset.position) === i ? "true" : "false");
    if (i >= 0) {
      list.setAttribute("aria-activedescendant", "event-" + ids[i]);
      if (scroll) {
        const index = shownIndex(i);
        if (index >= 0) {
          const y = index * rowHeight;
          if (y < list.scrollTop) list.scrollTop = y;
          else if (y + rowHeight > list.scrollTop + list.clientHeight)
            list.scrollTop = y + rowHeight - list.clientHeight;
          renderRows();
          for (const row of rowsByIndex.values())
            row.setAttribute("aria-selected", Number(row.dataset.position) === i ? "true" : "false");
        }
      }
    }
    renderDetail(i);
  }
  // Selects the event with that id, clearing the filters if they hide it.
  function goTo(id) {
    const i = position.get(id);
    if (i === undefined) return;
    if (shownIndex(i) < 0) clearFilters();
    select(i, true);
    list.focus();
  }
  list.addEventListener("keydown", (event) => {
    if (shownCount === 0) return;
    let index = selected >= 0 ? shownIndex(selected) : -1;
    const page = Math.max(1, Math.floor(list.clientHeight / rowHeight) - 1);
    switch (event.key) {
      case "ArrowDown": index = Math.min(shownCount - 1, index + 1); break;
      case "ArrowUp": index = Math.max(0, index - 1); break;
      case "PageDown": index = Math.min(shownCount - 1, index + page); break;
      case "PageUp": index = Math.max(0, index - page); break;
      case "Home": index = 0; break;
      case "End": index = shownCount - 1; break;
      case "Enter":
        if (selected >= 0) document.getElementById("detail").focus();
        event.preventDefault();
        return;
      case "d": case "D": {
        const step = event.shiftKey ? -1 : 1;
        let k = index + step;
        while (k >= 0 && k < shownCount && !(kind[shown[k]] === 1 && (outcome[shown[k]] === 1 || outcome[shown[k]] === 2))) k += step;
        if (k < 0 || k >= shownCount) return;
        index = k;
        break;
      }
      default: return;
    }
    event.preventDefault();
    select(shown[Math.max(0, index)], true);
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "/" && document.activeElement !== controls.search) {
      event.preventDefault();
      controls.search.focus();
    }
  });
  document.getElementById("detail").addEventListener("keydown", (event) => {
    if (event.key === "Escape") list.focus();
  });

  // --- details ---------------------------------------------------------------------------
  function eventLink(id, label) {
    const button = el("button", { class: "link", type: "button" }, label || "#" + id);
    button.addEventListener("click", () => goTo(id));
    return button;
  }
  function describe(i) {
    const e = events[i];
    if (kind[i] === APPROVAL) return "approval " + approvalText(i);
    if (kind[i] === 0) return "content from " + subject(i) + ", " + trustText(i);
    if (kind[i] === 1) return "call of " + text(e[3]);
    return "result of " + text(e[3]);
  }
  // Positions of the events that position i derives from, or null for every earlier one.
  function ancestors(i) {
    if (events[i][8] === 0) return null;
    const seen = new Uint8Array(n);
    const out = [];
    const todo = [i];
    while (todo.length) {
      const at = todo.pop();
      const listed = inputList(at);
      const from = listed === null ? [...Array(at).keys()].map((k) => ids[k]) : listed;
      for (const id of from) {
        const p = position.get(id);
        if (p === undefined || seen[p] || ids[p] >= ids[at]) continue;
        seen[p] = 1;
        out.push(p);
        todo.push(p);
      }
    }
    return out.sort((a, b) => ids[a] - ids[b]);
  }
  function field(dl, name, value) {
    dl.append(el("dt", null, name), el("dd", null, value));
  }
  function renderDetail(i) {
    const body = document.getElementById("detail-body");
    body.replaceChildren();
    if (i < 0) {
      body.append(el("p", null, "Select an event in the timeline."));
      return;
    }
    const e = events[i];
    const id = ids[i];
    body.append(el("h3", { id: "detail-title" }, KIND_ICON[kind[i]] + " Event #" + id + ": " + KIND[kind[i]]));
    const dl = el("dl", { class: "fields" });
    field(dl, "time", new Date(data.start_ms + e[2]).toISOString() + " (" + seconds(e[2]) + ")");
    if (kind[i] === APPROVAL) {
      const call = approves.get(i);
      body.append(el("p", { id: "approval" }, KIND_ICON[APPROVAL] + " approval by ",
        el("strong", null, approver(i)), " (" + trustText(i) + ") of ",
        eventLink(call), " (" + describe(position.get(call)) + ")"));
      field(dl, "approver", approver(i));
      field(dl, "trust", trustText(i));
      field(dl, "approves", eventLink(call, "call #" + call));
      const used = usedBy.get(id);
      const dd = el("span", { id: "approval-used" });
      if (used) used.forEach((c, k) => dd.append(k ? ", " : "", eventLink(c, "call #" + c)));
      else dd.append("no call in this input was allowed under it");
      field(dl, "allowed", dd);
      field(dl, "size", e[7] + " bytes (the content itself is not in the input)");
    } else if (kind[i] === 0) {
      field(dl, "channel", text(e[3]) || "(none)");
      field(dl, "sender", text(e[4]) || "(none)");
      field(dl, "trust", TRUST[e[6]] || "code " + e[6]);
      field(dl, "size", e[7] + " bytes (the content itself is not in the input)");
    } else if (kind[i] === 1) {
      field(dl, "tool", text(e[3]));
      field(dl, "call text", text(e[4]) || "(none)");
      field(dl, "parameters", text(e[5]) || "(none)");
      field(dl, "size", e[7] + " bytes of parameters");
      const results = resultsOf.get(id);
      if (results) {
        const dd = el("span");
        results.forEach((r, k) => dd.append(k ? ", " : "", eventLink(r)));
        field(dl, "results", dd);
      }
      const approvals = approvalsOf.get(id);
      if (approvals) {
        const dd = el("span", { id: "approved-by" });
        approvals.forEach((a, k) => {
          const at = position.get(a);
          dd.append(k ? ", " : "", eventLink(a), " (" + approver(at) + ", " + trustText(at) + ")");
        });
        field(dl, "approved by", dd);
      }
    } else {
      field(dl, "tool", text(e[3]));
      field(dl, "status", String(e[6]));
      field(dl, "size", e[7] + " bytes of output");
      if (callOf.has(i)) field(dl, "result of", eventLink(callOf.get(i), "call #" + callOf.get(i)));
    }
    const listed = inputList(i);
    if (listed === null) field(dl, "derives from", id === 0 ? "nothing (the first event)" : "every earlier event (" + i + ")");
    else {
      const dd = el("span");
      if (listed.length === 0) dd.append("no event");
      listed.slice(0, 50).forEach((r, k) => dd.append(k ? ", " : "", eventLink(r)));
      if (listed.length > 50) dd.append(" and " + (listed.length - 50) + " more");
      field(dl, "inputs", dd);
    }
    const labels = labelsOf.get(i);
    if (labels) {
      const dd = el("span");
      for (const [label, own] of labels)
        dd.append(el("span", { class: "tag" }, S[label] + (own ? "" : " (set later)")));
      field(dl, "labels", dd);
    }
    body.append(dl);
    if (kind[i] === 1) renderDecision(i, body);
  }
  function renderDecision(i, body) {
    const id = ids[i];
    const o = outcome[i];
    const box = el("section", { class: "decision o" + o, id: "decision", "aria-label": "decision" });
    box.append(el("p", null, el("span", { class: "outcome o" + o }, OUTCOME[o])));
    let decisionLine = Infinity;
    let named = () => false;
    if (decisionOf[i] >= 0) {
      const d = data.decisions[decisionOf[i]];
      decisionLine = d[4];
      const dl = el("dl", { class: "fields" });
      field(dl, "rule", d[2] >= 0 ? S[d[2]] : "(none)");
      field(dl, "reason", S[d[3]]);
      box.append(dl);
      if (d[5] >= 0) {
        const at = position.get(d[5]);
        const by = at !== undefined && kind[at] === APPROVAL ?
          " by " + approver(at) + " (" + trustText(at) + ")" :
          " (not an approval in this input)";
        box.append(el("p", { id: "under-approval" }, KIND_ICON[APPROVAL] + " allowed under approval ",
          eventLink(d[5]), by));
      }
      const said = ((d[2] >= 0 ? S[d[2]] : "") + " " + S[d[3]]).toLowerCase();
      named = (label) => label !== "" && said.includes(label.toLowerCase());
    } else {
      box.append(el("p", null, "The input holds no decision for this call."));
    }
    body.append(box);
    // The chain: where each label entered among the events the call derives from.
    const from = ancestors(i);
    const first = new Map();  // label -> [position, own]
    const consider = (p) => {
      for (const [label, own, line] of labelsOf.get(p) || [])
        if (line < decisionLine && !first.has(label)) first.set(label, [p, own]);
    };
    if (from === null) {
      for (let p = 0; p < n; p++) if (ids[p] < id) consider(p);
    } else for (const p of from) consider(p);
    consider(i);
    body.append(el("h3", null, "Chain"));
    const count = from === null ? i : from.length;
    body.append(el("p", { class: "muted" }, "The call derives from " + (from === null ?
      "every earlier event (" + count + ")" : count + " events through its listed inputs") +
      ". Shown: where each label entered them" + (first.size ? "" : " (none entered)") + ", then the call."));
    const chain = el("ol", { class: "chain", id: "chain" });
    const entries = [...first.entries()].sort((a, b) => ids[a[1][0]] - ids[b[1][0]]);
    for (const [label, [p, own]] of entries) {
      const star = named(S[label]);
      chain.append(el("li", { class: star ? "entered" : "" },
        star ? "★ " : "", "label ", el("strong", null, S[label]), " entered at ",
        eventLink(ids[p]), " (" + describe(p) + (own ? "" : ", set by the host") + ")"));
      chain.append(el("li", { class: "arrow", "aria-hidden": "true" }, "↓"));
    }
    chain.append(el("li", { class: "target" }, "#" + id + " " + describe(i) + ": " + OUTCOME_WORD[outcome[i]]));
    body.append(chain);
    body.append(el("h3", null, "Argument sources"));
    const traced = argumentsOf.get(id);
    if (!data.has_arguments)
      body.append(el("p", { class: "muted", id: "arguments-missing" },
        "Not in this input: exports and journals do not hold which argument came from which " +
        "event. A report written by mobrel replay --report holds them for calls judged by " +
        "argument rules."));
    else if (!traced) body.append(el("p", { class: "muted" }, "No argument of this call was traced to earlier content."));
    else {
      const ul = el("ul", { id: "arguments" });
      for (const [, path, piece, source, label] of traced)
        ul.append(el("li", null, el("code", null, S[path]), " = “" + S[piece] + "” came from ",
          eventLink(source), " (" + S[label] + ")"));
      body.append(ul);
    }
  }

  // --- start -----------------------------------------------------------------------------
  document.getElementById("title").textContent = data.title;
  document.getElementById("source").textContent = (data.input === "journal" ? "session journal" : "exported event graph") +
    (n ? ", first event " + new Date(data.start_ms).toISOString() : ", no events") +
    (data.other_entries ? "; " + data.other_entries + (data.other_entries === 1 ? " other line" : " other lines") + " not shown" : "");
  document.getElementById("legend-arguments").textContent = data.has_arguments ?
    "Argument sources: this input holds the arguments traced to earlier content." :
    "Argument sources: this input does not hold them (exports and journals do not carry them), so none are drawn.";
  renderSummary();
  measureRow();
  applyFilters();
  document.body.dataset.ready = "true";
  document.body.dataset.loadMs = String(Math.round(performance.now() - started));
})();
