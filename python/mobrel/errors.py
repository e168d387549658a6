"""Exceptions raised by the mobrel package.

Every exception the package raises on purpose derives from :class:`MobrelError`, so one
``except mobrel.MobrelError`` catches all of them. The subclasses also derive from the
built-in exception a Python caller would expect (``ValueError``, ``KeyError``, ``OSError``).
"""

from __future__ import annotations

from typing import Optional


class MobrelError(Exception):
    """Base class of the package's errors.

    ``message`` is the library's own error text where the library gave one (for example
    ``invalid trust_level``), otherwise a description written by this package. ``code`` is
    the C return code that reported the failure, or ``None`` when the package refused the
    argument before calling the library.
    """

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        super().__init__(message)
        self.message = message
        self.code = code

    def __str__(self) -> str:
        return self.message


class ArgumentError(MobrelError, ValueError):
    """An argument was rejected, by the library (``code`` -1) or before reaching it."""


class JournalError(MobrelError, OSError):
    """The session journal could not be created, locked, read or resumed, or can no longer be
    written: from then on the engine refuses every call that would change the session."""


class PolicyError(MobrelError):
    """A policy document failed to load; ``message`` is the loader's text, unchanged.

    ``hint`` is this package's note on the failure, or ``None``: the file the document came
    from (:meth:`mobrel.Engine.load_policy_file`), or that the text given to
    :meth:`mobrel.Engine.load_policies` is the name of an existing file rather than YAML.
    ``str()`` gives the message followed by the hint. The engine keeps the rules it held
    before the failed load.
    """

    def __init__(self, message: str, code: Optional[int] = None,
                 hint: Optional[str] = None) -> None:
        super().__init__(message, code)
        self.hint = hint

    def __str__(self) -> str:
        return self.message if self.hint is None else "%s (%s)" % (self.message, self.hint)


class UnknownEventError(MobrelError, KeyError):
    """No event with the given id has been recorded (``message`` is ``event not found``)."""

    def __str__(self) -> str:  # KeyError would quote the text
        return self.message


class EngineClosedError(MobrelError):
    """The engine was used after :meth:`mobrel.Engine.close`."""


class LibraryNotFoundError(MobrelError, OSError):
    """The shared library ``libmobrel`` could not be found or is not a mobrel library."""
