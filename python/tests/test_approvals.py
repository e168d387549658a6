"""Engine.approve: a person's answer to an escalated call, and what it lets through."""

from __future__ import annotations

import unittest

import mobrel
from mobrel import ArgumentError, Trust, UnknownEventError

POLICY = """\
policies:
  - name: pay-review
    when: {tool: pay}
    action: escalate
    message: payments need a person
  - name: no-large-payments
    when:
      tool: pay
      arguments: {amount: {above: 1000}}
    action: deny
"""


class ApproveTest(unittest.TestCase):
    def setUp(self) -> None:
        self.engine = mobrel.Engine(builtin_rules=False)
        self.addCleanup(self.engine.close)
        self.engine.load_policies(POLICY)
        self.engine.register_tool("pay")

    def test_approved_call_is_allowed_once_and_names_the_approval(self) -> None:
        escalated = self.engine.propose("pay", {"amount": 10})
        self.assertEqual(escalated.outcome, "escalate")
        self.assertIsNone(escalated.approval_event_id)
        approval = self.engine.approve(escalated, trust=Trust.USER, approver="ann")
        self.assertEqual(approval, escalated.event_id + 1)
        self.assertEqual(self.engine.propose("pay", {"amount": 11}).outcome, "escalate")
        allowed = self.engine.propose("pay", {"amount": 10})
        self.assertTrue(allowed.allowed)
        self.assertEqual(allowed.approval_event_id, approval)
        again = self.engine.propose("pay", {"amount": 10})
        self.assertEqual(again.outcome, "escalate")
        # By id and by trust name as well.
        second = self.engine.approve(again.event_id, trust="operator", approver="ops")
        self.assertEqual(self.engine.propose("pay", {"amount": 10}).approval_event_id, second)
        self.assertIsNone(self.engine.propose("pay", {"amount": 1}).approval_event_id)

    def test_an_approval_never_lifts_a_deny(self) -> None:
        escalated = self.engine.propose("pay", {"amount": 5000})
        self.assertEqual(escalated.outcome, "escalate")
        self.engine.approve(escalated)
        denied = self.engine.propose("pay", {"amount": 5000})
        self.assertEqual((denied.outcome, denied.rule_id), ("deny", "no-large-payments"))
        self.assertIsNone(denied.approval_event_id)

    def test_refusals(self) -> None:
        content = self.engine.ingest("hello")
        escalated = self.engine.propose("pay", {"amount": 1})
        self.engine.approve(escalated)
        cases = [
            ("content", dict(decision=content), ArgumentError,
             "event %d is not an escalated call" % content),
            ("twice", dict(decision=escalated), ArgumentError,
             "call %d is already approved" % escalated.event_id),
            ("external trust", dict(decision=escalated, trust=Trust.EXTERNAL), ArgumentError,
             "approvals come from trust user or operator"),
            ("empty approver", dict(decision=escalated, approver=""), ArgumentError,
             "invalid approver"),
            ("unknown id", dict(decision=999), UnknownEventError, "event not found"),
        ]
        for name, arguments, error, message in cases:
            with self.subTest(name):
                with self.assertRaises(error) as caught:
                    self.engine.approve(**arguments)
                self.assertEqual(caught.exception.message, message)
        with self.assertRaises(TypeError):
            self.engine.approve(escalated, approver=b"ann")  # type: ignore[arg-type]

    def test_approval_from_is_checked_only_when_asked(self) -> None:
        policy = ("policies:\n  - name: ops\n    when: {tool: wipe}\n    action: escalate\n"
                  "    requires: {approval_from: [operator]}\n")
        for enforce, outcome in ((False, "allow"), (True, "escalate")):
            with self.subTest(enforce=enforce), mobrel.Engine(
                    builtin_rules=False, enforce_approval_from=enforce) as engine:
                engine.load_policies(policy)
                engine.register_tool("wipe")
                self.assertEqual(engine.propose("wipe").outcome, outcome)
        with self.assertRaises(TypeError):
            mobrel.Engine(enforce_approval_from=1)  # type: ignore[arg-type]


if __name__ == "__main__":
    unittest.main()
