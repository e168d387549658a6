"""Where the package finds the shared library, each case in a fresh interpreter."""

from __future__ import annotations

import ast
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from typing import Dict

PACKAGE = Path(__file__).resolve().parent.parent / "mobrel"
BUILT = os.environ.get("MOBREL_LIBRARY")
SONAME = "libmobrel.so.0"

PROBE = """
import json, mobrel
try:
    with mobrel.Engine() as engine:
        event = engine.ingest("probe")
    print(json.dumps({"path": mobrel.library_path(), "event": event}))
except mobrel.LibraryNotFoundError as error:
    print(json.dumps({"error": str(error), "is_os_error": isinstance(error, OSError)}))
"""


def run_probe(package_root: Path, env: Dict[str, str]) -> dict:
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("MOBREL_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    environment.update(env, PYTHONPATH=str(package_root))
    done = subprocess.run([sys.executable, "-c", PROBE], env=environment, cwd=package_root,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("probe failed: %s" % done.stderr)
    return json.loads(done.stdout)


def system_has_library() -> bool:
    """Whether the dynamic loader finds the soname without our help (an installed copy)."""
    env = {key: value for key, value in os.environ.items() if key != "LD_LIBRARY_PATH"}
    code = "import ctypes; ctypes.CDLL(%r)" % SONAME
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True).returncode == 0


@unittest.skipUnless(BUILT, "MOBREL_LIBRARY must name the built library")
class LookupOrderTest(unittest.TestCase):
    def setUp(self) -> None:
        self.root = Path(tempfile.mkdtemp(prefix="mobrel-lookup-"))
        self.addCleanup(shutil.rmtree, self.root)
        # A copy of the package without a shipped library, and three places for the library.
        self.plain = self.root / "plain"
        shutil.copytree(PACKAGE, self.plain / "mobrel",
                        ignore=shutil.ignore_patterns("__pycache__", "_lib"))
        self.shipped = self.root / "shipped"
        shutil.copytree(self.plain / "mobrel", self.shipped / "mobrel")
        (self.shipped / "mobrel" / "_lib").mkdir()
        self.shipped_library = self.shipped / "mobrel" / "_lib" / SONAME
        self.shipped_library.symlink_to(BUILT)
        self.explicit = self.root / "explicit" / "libmobrel.so"
        self.explicit.parent.mkdir()
        self.explicit.symlink_to(BUILT)
        self.system_dir = self.root / "system"
        self.system_dir.mkdir()
        (self.system_dir / SONAME).symlink_to(BUILT)
        # A copy as the build writes it into build/python and share/mobrel/python: it names
        # the library of its tree.
        self.recorded = self.root / "recorded"
        shutil.copytree(self.plain / "mobrel", self.recorded / "mobrel")
        self.recorded_library = self.root / "tree" / "lib" / SONAME
        self.recorded_library.parent.mkdir(parents=True)
        self.recorded_library.symlink_to(BUILT)
        self.write_location(self.recorded, self.recorded_library)
        self.stale = self.root / "stale"
        shutil.copytree(self.plain / "mobrel", self.stale / "mobrel")
        self.write_location(self.stale, self.root / "removed" / SONAME)

    @staticmethod
    def write_location(package_root: Path, library: Path) -> None:
        (package_root / "mobrel" / "_location.py").write_text(
            "LIBRARY = %r\nPACKS = None\n" % str(library), encoding="utf-8")

    def test_order(self) -> None:
        cases = [
            # name, package copy, environment, expected library path
            ("variable first", self.shipped,
             {"MOBREL_LIBRARY": str(self.explicit), "LD_LIBRARY_PATH": str(self.system_dir)},
             str(self.explicit)),
            ("then the shipped copy", self.shipped, {"LD_LIBRARY_PATH": str(self.system_dir)},
             str(self.shipped_library)),
            ("an empty variable counts as unset", self.shipped, {"MOBREL_LIBRARY": ""},
             str(self.shipped_library)),
            ("the shipped copy before the recorded tree", self.shipped, {},
             str(self.shipped_library)),
            ("then the recorded tree", self.recorded, {"LD_LIBRARY_PATH": str(self.system_dir)},
             str(self.recorded_library)),
            ("the variable before the recorded tree", self.recorded,
             {"MOBREL_LIBRARY": str(self.explicit)}, str(self.explicit)),
            ("then the system's", self.plain, {"LD_LIBRARY_PATH": str(self.system_dir)}, SONAME),
            ("a recorded library that is gone gives way to the system's", self.stale,
             {"LD_LIBRARY_PATH": str(self.system_dir)}, SONAME),
        ]
        for name, package_root, env, path in cases:
            with self.subTest(name):
                self.assertEqual(run_probe(package_root, env), {"path": path, "event": 0})

    def test_failures_are_explained(self) -> None:
        cases = [
            # name, package copy, environment, texts the error must contain
            ("variable names a missing file", self.shipped,
             {"MOBREL_LIBRARY": str(self.root / "nowhere.so"),
              "LD_LIBRARY_PATH": str(self.system_dir)},
             ["nowhere.so", "MOBREL_LIBRARY"]),
            ("variable names another library", self.plain,
             {"MOBREL_LIBRARY": "libm.so.6"}, ["libm.so.6", "not a mobrel library"]),
        ]
        if not system_has_library():
            cases.append(("nothing anywhere", self.plain, {},
                          ["MOBREL_LIBRARY", "_lib", SONAME]))
            cases.append(("the recorded library is gone", self.stale, {},
                          [str(self.root / "removed" / SONAME), "is gone", "MOBREL_LIBRARY"]))
        for name, package_root, env, texts in cases:
            with self.subTest(name):
                result = run_probe(package_root, env)
                self.assertIn("error", result)
                self.assertTrue(result["is_os_error"])
                for text in texts:
                    self.assertIn(text, result["error"])


class SourceTest(unittest.TestCase):
    def test_sources_parse_as_python_3_9(self) -> None:
        for path in sorted(PACKAGE.glob("*.py")):
            with self.subTest(path.name):
                ast.parse(path.read_text(encoding="utf-8"), str(path), feature_version=(3, 9))

    def test_typed_marker_present(self) -> None:
        self.assertTrue((PACKAGE / "py.typed").is_file())


if __name__ == "__main__":
    unittest.main()
