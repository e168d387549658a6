"""Shared helpers of the Python tests."""

from __future__ import annotations

import ctypes
import unittest

import mobrel
from mobrel import _library

LIMIT = mobrel.MAX_BYTES
EXTERNAL_RULE = "mobrel.default.external-trace-containment"
UNREGISTERED_RULE = "mobrel.builtin.unregistered-tool"


def take_slot() -> bytes | None:
    """Takes the calling thread's error text straight from the library, as a C host would."""
    lib = _library.load()
    pointer = ctypes.c_void_p()
    size = ctypes.c_size_t()
    if lib.mobrel_last_error(ctypes.byref(pointer), ctypes.byref(size)) != 0:
        return None
    try:
        return ctypes.string_at(pointer.value, size.value)
    finally:
        lib.mobrel_free_string(pointer, size.value)


class EngineTest(unittest.TestCase):
    """A fresh engine per test, closed afterwards."""

    def setUp(self) -> None:
        self.engine = mobrel.Engine()
        self.addCleanup(self.engine.close)
