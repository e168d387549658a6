"""Turning Python arguments into what the C interface takes, without losing anything.

The library silently reads some unusable arguments as empty (an over-long label or tool
name, an over-long call text, metadata with a non-text value); those are refused here
instead. Everything the library itself checks and reports is left to it, so that its error
text reaches the caller.
"""

from __future__ import annotations

import json
import operator
from typing import Any, Mapping, Optional, Union

from .errors import ArgumentError
from .types import Trust

MAX_BYTES = 1_048_576
"""The longest byte range the library accepts for any text or data argument."""

MAX_SOURCES = 1_024
"""The most input sources one proposal may name."""

Data = Union[str, bytes, bytearray, memoryview]

_RISKS = ("low", "medium", "high", "critical")


def data(value: Data, what: str) -> bytes:
    """Text as UTF-8, byte strings as they are."""
    if isinstance(value, str):
        return utf8(value, what)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return bytes(value)
    raise TypeError("%s must be str or bytes, not %s" % (what, type(value).__name__))


def utf8(value: str, what: str) -> bytes:
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ArgumentError("%s cannot be encoded as UTF-8: %s" % (what, error)) from error


def text(value: str, what: str) -> bytes:
    """A text argument that the library would read as empty when too long."""
    if not isinstance(value, str):
        raise TypeError("%s must be str, not %s" % (what, type(value).__name__))
    encoded = utf8(value, what)
    if len(encoded) > MAX_BYTES:
        raise ArgumentError("%s is longer than %d bytes" % (what, MAX_BYTES))
    return encoded


def integer(value: Any, what: str) -> int:
    if isinstance(value, bool):
        raise TypeError("%s must be an integer, not bool" % what)
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError("%s must be an integer, not %s" % (what, type(value).__name__)) from None


def event_id(value: Any, what: str = "event id") -> int:
    number = integer(value, what)
    if not 0 <= number < 1 << 64:
        raise ArgumentError("%s %d is outside 0..2**64-1" % (what, number))
    return number


def status(value: Any) -> int:
    number = integer(value, "status")
    if not -(1 << 31) <= number < 1 << 31:
        raise ArgumentError("status %d does not fit a signed 32-bit integer" % number)
    return number


def trust(value: Union[Trust, int, str]) -> int:
    """A trust level code. Codes above 4 go to the library, which rejects them itself."""
    if isinstance(value, str):
        try:
            return Trust[value.upper() if value.isascii() else value]
        except KeyError:
            names = ", ".join(level.name.lower() for level in Trust)
            raise ArgumentError(
                "invalid trust_level %r: expected one of %s" % (value, names)
            ) from None
    number = integer(value, "trust")
    if not 0 <= number < 1 << 32:
        raise ArgumentError("invalid trust_level: %d is not a trust code (0 to 4)" % number)
    return number


def metadata(value: Optional[Mapping[str, str]]) -> Optional[bytes]:
    if value is None:
        return None
    for name, member in value.items():
        if not isinstance(name, str) or not isinstance(member, str):
            raise TypeError(
                "metadata names and values must be str, got %r: %r" % (name, member)
            )
    return utf8(json.dumps(dict(value), ensure_ascii=False), "metadata")


def params(value: Union[Mapping[str, Any], Data, None]) -> Optional[bytes]:
    if value is None:
        return None
    if isinstance(value, Mapping):
        try:
            encoded = json.dumps(dict(value), ensure_ascii=False, separators=(",", ":"),
                                 allow_nan=False)
        except ValueError as error:
            raise ArgumentError("params cannot be written as JSON: %s" % error) from error
        return utf8(encoded, "params")
    return data(value, "params")


def tool_definition(
    risk: Optional[str], category: Optional[str], output: Optional[str] = None
) -> Optional[bytes]:
    definition = {}
    if risk is not None:
        if not isinstance(risk, str):
            raise TypeError("risk must be str, not %s" % type(risk).__name__)
        # The library compares ASCII letters without case and reads anything else as medium.
        if not (risk.isascii() and risk.lower() in _RISKS):
            raise ArgumentError("invalid risk %r: expected one of %s" % (risk, ", ".join(_RISKS)))
        definition["risk"] = risk
    if category is not None:
        if not isinstance(category, str):
            raise TypeError("category must be str, not %s" % type(category).__name__)
        definition["category"] = category
    if output is not None:
        # The library reads only "external" and ignores anything else; refuse it here.
        if output != "external":
            raise ArgumentError("invalid output %r: expected 'external'" % (output,))
        definition["output"] = output
    if not definition:
        return None
    return utf8(json.dumps(definition, ensure_ascii=False), "tool definition")
