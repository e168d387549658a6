#!/usr/bin/env python3
"""Installs the package the way README.md says and runs the README's Python snippet.

Usage: install_from_readme.py SOURCE_DIR WORK_DIR LIBRARY

Creates a virtual environment of Debian's /usr/bin/python3 (with its system site packages,
which provide setuptools and wheel) in WORK_DIR, installs SOURCE_DIR/python into it without
build isolation and without a package index, then runs the first ```python block of the
README's Python section from outside the source tree, with MOBREL_LIBRARY set to LIBRARY.
Exits 77 (skipped) only when /usr/bin/python3 cannot create virtual environments.
"""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

SYSTEM_PYTHON = "/usr/bin/python3"
SKIP = 77
EXPECTED_FIRST_LINE = "deny mobrel.default.external-trace-containment"


def readme_snippet(readme: Path) -> str:
    text = readme.read_text(encoding="utf-8")
    section = re.search(r"^## Python\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if section is None:
        raise SystemExit("README.md has no '## Python' section")
    block = re.search(r"^```python\n(.*?)^```", section.group(1), re.M | re.S)
    if block is None:
        raise SystemExit("the README's Python section has no ```python block")
    return block.group(1)


def run(command: list, **options: object) -> subprocess.CompletedProcess:
    print("+", " ".join(str(part) for part in command), flush=True)
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **options)
    sys.stdout.write(done.stdout)
    sys.stderr.write(done.stderr)
    if done.returncode != 0:
        raise SystemExit("command failed with status %d" % done.returncode)
    return done


def main() -> int:
    source, work, library = (Path(argument).resolve() for argument in sys.argv[1:4])
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import venv, ensurepip"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: %s cannot create virtual environments (install python3-venv with "
              "scripts/install-deps.sh)" % SYSTEM_PYTHON)
        return SKIP

    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    # Build from a copy, so that setuptools' build folders never land in the source tree.
    package_source = work / "python"
    shutil.copytree(source / "python", package_source,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "_lib"))
    venv = work / "venv"
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "MOBREL_LIBRARY")}
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    # A sanitizer runtime preloaded for a sanitized library is needed only where it loads.
    preload = env.pop("LD_PRELOAD", None)
    run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", venv], env=env)
    python = venv / "bin" / "python"
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", package_source],
        env=env, cwd=work)

    env["MOBREL_LIBRARY"] = str(library)
    if preload:
        env["LD_PRELOAD"] = preload
    where = run([python, "-c", "import mobrel, pathlib; "
                 "print(pathlib.Path(mobrel.__file__).resolve().parent)"], env=env, cwd=work)
    installed = Path(where.stdout.strip())
    if venv.resolve() not in installed.parents:
        raise SystemExit("mobrel was imported from %s, not from the environment" % installed)
    if not (installed / "py.typed").is_file():
        raise SystemExit("the installed package lacks py.typed")

    done = run([python, "-c", readme_snippet(source / "README.md")], env=env, cwd=work)
    lines = done.stdout.splitlines()
    if not lines or lines[0] != EXPECTED_FIRST_LINE:
        raise SystemExit("the snippet printed %r first, expected %r"
                         % (lines[0] if lines else "", EXPECTED_FIRST_LINE))
    print("README route works: installed in %s" % venv)
    return 0


if __name__ == "__main__":
    sys.exit(main())
