"""mobrel: a policy and provenance engine for AI agents, over its C library.

Create one :class:`Engine` per agent session. Report content entering the agent's context
with :meth:`Engine.ingest` and a :class:`Trust` level, register tools, ask
:meth:`Engine.propose` before every tool call and act on the :class:`Decision`, report tool
output with :meth:`Engine.record_result`, and ask :meth:`Engine.explain` why an event
happened.

The shared library is looked up in this order: the path in the environment variable
``MOBREL_LIBRARY``; a copy installed inside the package (``mobrel/_lib/libmobrel.so*``);
the library of the build or install tree the package was installed from (recorded in its
``_location.py``); the system's ``libmobrel.so.0``. It is loaded when the first engine is
created.
"""

from __future__ import annotations

from ._convert import MAX_BYTES, MAX_SOURCES
from ._library import library_path
from .engine import Engine
from .errors import (
    ArgumentError,
    EngineClosedError,
    JournalError,
    LibraryNotFoundError,
    MobrelError,
    PolicyError,
    UnknownEventError,
)
from .types import Decision, Explanation, Trust

__version__ = "0.1.0"

__all__ = [
    "MAX_BYTES",
    "MAX_SOURCES",
    "ArgumentError",
    "Decision",
    "Engine",
    "EngineClosedError",
    "JournalError",
    "Explanation",
    "LibraryNotFoundError",
    "MobrelError",
    "PolicyError",
    "Trust",
    "UnknownEventError",
    "library_path",
]
