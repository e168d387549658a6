"""The package's names for risk and trust levels against the library's own.

The names are read from the sources the library is built from: the trust codes from the C
header, the names of both vocabularies from the core's one list of them.
"""

from __future__ import annotations

import re
import unittest
from pathlib import Path

from mobrel import Trust, _convert

ROOT = Path(__file__).resolve().parents[2]
HEADER = ROOT / "include" / "mobrel.h"
VOCABULARY = ROOT / "src" / "core" / "vocabulary.cc"


def core_names(enum: str) -> dict[str, str]:
    """The ``case Enum::Value: return "name";`` pairs of the core's vocabulary."""
    text = VOCABULARY.read_text(encoding="utf-8")
    pairs = re.findall(r'case %s::(\w+):\s*return "([^"]*)";' % enum, text)
    return dict(pairs)


class VocabularyTest(unittest.TestCase):
    def test_risk_names_are_the_cores_in_order(self) -> None:
        names = core_names("RiskLevel")
        self.assertEqual(list(names), ["Low", "Medium", "High", "Critical"])
        self.assertEqual(_convert._RISKS, tuple(names.values()))

    def test_trust_levels_have_the_cores_names_and_the_headers_codes(self) -> None:
        names = core_names("TrustLevel")
        codes = {
            name.lower(): int(code)
            for name, code in re.findall(
                r"#define MOBREL_TRUST_(\w+) (\d+)", HEADER.read_text(encoding="utf-8")
            )
        }
        self.assertEqual(sorted(codes), sorted(names.values()))
        self.assertEqual({level.name.lower(): level.value for level in Trust}, codes)


if __name__ == "__main__":
    unittest.main()
