"""Values exchanged with the engine: trust levels, decisions and explanations."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Any, Mapping, Optional, Tuple


class Trust(enum.IntEnum):
    """How far content entering the agent's context is trusted.

    The values are the C interface's trust codes. Content ingested as ``EXTERNAL`` or
    ``UNKNOWN`` gets the trace label ``"external"``, which every event derived from it
    inherits; the built-in rules deny outbound network tools on such data. Content of trust
    ``USER`` or ``OPERATOR`` is what high-risk tools require to have been seen in the session.
    Where a trust level is taken, its name (any letter case) is accepted as well.
    """

    SYSTEM = 0
    OPERATOR = 1
    USER = 2
    EXTERNAL = 3
    UNKNOWN = 4


@dataclass(frozen=True)
class Decision:
    """The engine's judgement of a proposed tool call.

    ``outcome`` is ``"allow"``, ``"deny"`` or ``"escalate"`` (the call should wait for a
    person's approval); ``allowed`` is true exactly for ``"allow"``. ``reason`` says why the
    call was refused and is empty for an allowed call; ``rule_id`` names the rule that
    refused it and is ``None`` for an allowed call (or a refusing rule without a name).
    ``event_id`` is the recorded tool-call event: every proposal is recorded, whatever the
    outcome, so a result can be reported against it and later events derive from it.
    ``approval_event_id`` is set for a call allowed because a person approved the same call
    when it was escalated (:meth:`Engine.approve`): the approval's event.
    """

    allowed: bool
    outcome: str
    reason: str
    rule_id: Optional[str]
    event_id: int
    approval_event_id: Optional[int] = None


@dataclass(frozen=True)
class Explanation:
    """Why an event happened.

    ``text`` is a one-line summary naming the event, its trace labels and its causal chain
    (entries joined by ``" → "``); ``trace_chain`` holds the ids of every event it derives
    from, directly or indirectly, in ascending order.
    """

    text: str
    trace_chain: Tuple[int, ...]
    #: For a call judged by rules with ``argument_from``: each argument found in earlier
    #: content, as ``{"path", "value", "event_id", "label"}`` mappings.
    traced_arguments: Tuple[Mapping[str, Any], ...] = ()
