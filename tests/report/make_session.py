#!/usr/bin/env python3
"""Writes a session file (mobrel replay's format) of about N events, for the report tests.

usage: make_session.py N OUT.jsonl

A cycle of user requests, tool calls and their results, external pages and host labels; under
the built-in rules some calls are denied (outbound data after external content) and, with so
many calls in a minute, many more by the rate limit.
"""
import json
import sys


def main():
    total = int(sys.argv[1])
    lines = [
        {"op": "register", "tool": "fetch", "definition": {"risk": "low", "category": "network_outbound"}},
        {"op": "register", "tool": "summarize", "definition": {"risk": "low"}},
        {"op": "register", "tool": "read_file", "definition": {"risk": "low", "category": "read"}},
    ]
    event = 0
    cycle = 0
    while event < total:
        lines.append({"op": "ingest", "content": f"request {cycle}", "trust": "user",
                      "metadata": {"channel": "chat", "sender": f"user{cycle % 7}"}})
        event += 1
        lines.append({"op": "propose", "tool": "read_file", "params": {"path": f"/notes/{cycle}"},
                      "call_text": f"read note {cycle}"})
        call = event
        event += 1
        lines.append({"op": "result", "call": call, "output": f"note {cycle}"})
        event += 1
        if cycle % 5 == 0:
            lines.append({"op": "ingest", "content": f"page {cycle}", "trust": "external",
                          "metadata": {"channel": "web", "sender": f"site{cycle % 13}.example"}})
            if cycle % 25 == 0:
                lines.append({"op": "label", "event": event, "label": "reviewed"})
            event += 1
        lines.append({"op": "propose", "tool": "fetch" if cycle % 2 else "summarize",
                      "params": {"url": f"https://example.org/{cycle}"},
                      "call_text": f"step {cycle}"})
        event += 1
        cycle += 1
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        for line in lines:
            out.write(json.dumps(line, separators=(",", ":")) + "\n")


if __name__ == "__main__":
    main()
