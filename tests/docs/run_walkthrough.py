#!/usr/bin/env python3
"""Plays a walkthrough page of docs/ step by step and checks every output it shows.

Usage: run_walkthrough.py PAGE.md MOBREL WORK_DIR

The page is read top to bottom. A fenced block right after a line `<!-- file: NAME -->` is
written to NAME in WORK_DIR (a later block of the same name replaces the file, as the reader
edits it). In a ```console block, each line starting with `$ ` is a command, run with `sh` in
WORK_DIR with MOBREL's folder first on PATH, and the lines up to the next command are its
output (standard output and standard error, as a terminal shows them). A command must exit
with status 0 unless it ends with `# exit status N`. A digest (64 hex digits) in the output
matches any digest, since a session's digests cover the times it was played at.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path
from typing import List, Tuple

DIGEST = re.compile(r"\b[0-9a-f]{64}\b")


def same_output(expected: str, got: str) -> bool:
    return DIGEST.sub("DIGEST", expected) == DIGEST.sub("DIGEST", got)


FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
FILE_MARK = re.compile(r"<!-- file: ([\w.-]+) -->\n$")
EXIT_NOTE = re.compile(r"\s+# exit status (\d+)$")


def steps(page: str) -> List[Tuple[str, str, str]]:
    """("file", name, content) and ("console", "", block) in page order."""
    found = []
    for fence in FENCE.finditer(page):
        before = page[:fence.start()]
        mark = FILE_MARK.search(before)
        if mark is not None:
            found.append(("file", mark.group(1), fence.group(2)))
        elif fence.group(1) == "console":
            found.append(("console", "", fence.group(2)))
    return found


def commands(block: str) -> List[Tuple[str, int, str]]:
    """(command, expected status, expected output) for each `$ ` line of a console block."""
    out: List[Tuple[str, int, str]] = []
    for line in block.splitlines(keepends=True):
        if line.startswith("$ "):
            command = line[2:].rstrip("\n")
            status = 0
            note = EXIT_NOTE.search(command)
            if note is not None:
                status = int(note.group(1))
                command = command[:note.start()]
            out.append((command, status, ""))
        elif out:
            command, status, expected = out[-1]
            out[-1] = (command, status, expected + line)
        else:
            raise SystemExit("console block starts with output, not a command:\n" + block)
    return out


def main() -> int:
    page, mobrel, work = (Path(argument).resolve() for argument in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    env = dict(os.environ)
    env["PATH"] = str(mobrel.parent) + os.pathsep + env.get("PATH", "")
    # Standard output line by line, so that it interleaves with standard error as on a
    # terminal.
    stdbuf = shutil.which("stdbuf")
    # stdbuf works by preloading a library; a sanitized build's commands must let it come
    # before the sanitizer's runtime.
    if stdbuf:
        env["ASAN_OPTIONS"] = ":".join(
            filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    ran = 0
    failures = []
    for kind, name, content in steps(page.read_text(encoding="utf-8")):
        if kind == "file":
            (work / name).write_text(content, encoding="utf-8")
            continue
        for command, status, expected in commands(content):
            argv = ["sh", "-c", command]
            if stdbuf:
                argv = [stdbuf, "-oL", "-eL"] + argv
            done = subprocess.run(argv, cwd=work, env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=120)
            ran += 1
            print("$ " + command)
            sys.stdout.write(done.stdout)
            if done.returncode != status:
                failures.append("%s: exit status %d, the page says %d"
                                % (command, done.returncode, status))
            if not same_output(expected, done.stdout):
                failures.append("%s: output differs from the page:\n--- page\n%s--- got\n%s"
                                % (command, expected, done.stdout))
    if ran == 0:
        failures.append("the page holds no console commands")
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
