"""Engines with a session journal: resuming it, and what refuses to open."""

from __future__ import annotations

import json
import os
import tempfile
import unittest

import mobrel
from mobrel import ArgumentError, JournalError

from .support import EXTERNAL_RULE


class JournalTest(unittest.TestCase):
    def setUp(self) -> None:
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.path = os.path.join(directory.name, "session.journal")

    def test_taint_survives_a_restart(self) -> None:
        with mobrel.Engine(journal=self.path, durability="flush") as engine:
            engine.register_tool("http_post", risk="low", category="network_outbound")
            self.assertEqual(engine.ingest(b"a web page", mobrel.Trust.EXTERNAL), 0)
        with mobrel.Engine(journal=self.path) as resumed:
            # The registration and the external content are back: the outbound call is
            # stopped as it would have been before the restart.
            decision = resumed.propose("http_post", {"url": "https://example.org"})
            self.assertEqual((decision.event_id, decision.allowed, decision.rule_id),
                             (1, False, EXTERNAL_RULE))
            self.assertTrue(resumed.is_traced(1, "external"))

    def test_what_refuses_to_open(self) -> None:
        missing = os.path.join(self.path, "none", "s.journal")
        with self.assertRaises(JournalError) as raised:
            mobrel.Engine(journal=missing)
        self.assertIn("cannot open the session journal", raised.exception.message)
        with mobrel.Engine(journal=self.path):
            with self.assertRaises(JournalError) as raised:
                mobrel.Engine(journal=self.path)
            self.assertTrue(raised.exception.message.endswith("another engine writes it"))
        with open(self.path, "ab") as out:  # after the header and the closing checkpoint
            out.write(b'{"entry":"label","id":0,"label":"x","chain":"00"}\n')
        with self.assertRaises(JournalError) as raised:
            mobrel.Engine(journal=self.path)
        self.assertEqual(raised.exception.message,
                         "session journal line 3: the chain digest does not end the line")

    def test_checkpoints_signed_with_a_key(self) -> None:
        key = self.path + ".key"
        with open(key, "w") as out:
            out.write("07" * 32 + "\n")
        with mobrel.Engine(journal=self.path, checkpoint_every=1, signing_key=key) as engine:
            engine.ingest(b"a web page", mobrel.Trust.EXTERNAL)
        with open(self.path) as journal:
            checkpoints = [json.loads(line) for line in journal if '"checkpoint"' in line]
        self.assertEqual([(c["events"], c["closing"]) for c in checkpoints],
                         [(1, False), (1, True)])
        self.assertTrue(all(len(c["signature"]) == 128 for c in checkpoints))
        # Resumed under another key, it refuses: the checkpoints were not that key's.
        with open(key, "w") as out:
            out.write("08" * 32 + "\n")
        with self.assertRaises(JournalError) as raised:
            mobrel.Engine(journal=self.path, signing_key=key)
        self.assertEqual(raised.exception.message,
                         "session journal line 4: the checkpoint's signature is not the "
                         "signing key's")

    def test_argument_checks(self) -> None:
        with self.assertRaises(ArgumentError):
            mobrel.Engine(journal=self.path, durability="fsync")
        with self.assertRaises(TypeError):
            mobrel.Engine(journal=b"path")  # type: ignore[arg-type]
        with self.assertRaises(TypeError):
            mobrel.Engine(journal=self.path, checkpoint_every="9")  # type: ignore[arg-type]
        with self.assertRaises(ArgumentError):
            mobrel.Engine(signing_key="k")
        self.assertFalse(os.path.exists(self.path))


if __name__ == "__main__":
    unittest.main()
