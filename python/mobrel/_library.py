"""Finding and loading the shared library, and the C prototypes of its exports."""

from __future__ import annotations

import ctypes
import os
import threading
from pathlib import Path
from typing import List, Optional, Tuple

from .errors import LibraryNotFoundError

ENV_VAR = "MOBREL_LIBRARY"
SONAME_MAJOR = 0
SONAME = "libmobrel.so.%d" % SONAME_MAJOR
PACKAGED_DIR = Path(__file__).resolve().parent / "_lib"

_u8p = ctypes.c_char_p  # const uint8_t *: bytes are passed without a copy, None is NULL
_size = ctypes.c_size_t
_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_u64 = ctypes.c_uint64
_handle = ctypes.c_void_p
_out_ptr = ctypes.POINTER(ctypes.c_void_p)
_out_size = ctypes.POINTER(ctypes.c_size_t)
_out_u64 = ctypes.POINTER(ctypes.c_uint64)

# name -> (result type, argument types), as declared in include/mobrel.h.
PROTOTYPES = {
    "mobrel_engine_new": (_handle, []),
    "mobrel_engine_new_with_options": (_handle, [_u8p, _size]),
    "mobrel_engine_free": (None, [_handle]),
    "mobrel_last_error": (_i32, [_out_ptr, _out_size]),
    "mobrel_free_string": (None, [ctypes.c_void_p, _size]),
    "mobrel_load_policies_yaml": (_i32, [_handle, _u8p, _size]),
    "mobrel_ingest": (_i32, [_handle, _u8p, _size, _u32, _u8p, _size, _out_u64]),
    "mobrel_register_tool": (_i32, [_handle, _u8p, _size, _u8p, _size]),
    "mobrel_propose": (
        _i32,
        [_handle, _u8p, _size, _u8p, _size, _u8p, _size, ctypes.POINTER(_u64), _size, _out_u64],
    ),
    "mobrel_record_result": (_i32, [_handle, _u64, _u8p, _size, _i32, _out_u64]),
    "mobrel_approve": (_i32, [_handle, _u64, ctypes.c_uint32, _u8p, _size, _out_u64]),
    "mobrel_set_label": (_i32, [_handle, _u64, _u8p, _size]),
    "mobrel_is_traced": (_i32, [_handle, _u64, _u8p, _size, ctypes.POINTER(_i32)]),
    "mobrel_explain": (_i32, [_handle, _u64, _out_ptr, _out_size]),
}

_lock = threading.Lock()
_loaded: Optional[Tuple[ctypes.CDLL, str]] = None


def _packaged_copies() -> List[Path]:
    """The library files installed inside the package, the one named by the soname first."""
    if not PACKAGED_DIR.is_dir():
        return []
    found = sorted(PACKAGED_DIR.glob("libmobrel.so*"))
    found.sort(key=lambda path: path.name != SONAME)
    return found


def _recorded() -> Tuple[Optional[str], Optional[str]]:
    """The library and the policy packs of the build or install tree this copy of the package
    was made from (``_location.py``, written by the build into the package's copies under
    ``build/python`` and ``share/mobrel/python``); nothing in the source tree."""
    try:
        from . import _location  # type: ignore[attr-defined]
    except ImportError:
        return None, None
    return getattr(_location, "LIBRARY", None), getattr(_location, "PACKS", None)


def _open(path: str, origin: str) -> ctypes.CDLL:
    try:
        lib = ctypes.CDLL(path)
    except OSError as error:
        raise LibraryNotFoundError("cannot load %s (%s): %s" % (path, origin, error)) from error
    for name, (restype, argtypes) in PROTOTYPES.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise LibraryNotFoundError(
                "%s (%s) is not a mobrel library: it has no %s" % (path, origin, name)
            ) from None
        function.restype = restype
        function.argtypes = argtypes
    return lib


def _find_and_open() -> Tuple[ctypes.CDLL, str]:
    # 1. An explicit path wins and is never silently replaced by another copy.
    explicit = os.environ.get(ENV_VAR)
    if explicit:
        return _open(explicit, "named by %s" % ENV_VAR), explicit
    # 2. A copy shipped inside the package.
    packaged = _packaged_copies()
    if packaged:
        return _open(str(packaged[0]), "installed with the package"), str(packaged[0])
    # 3. The library of the build or install tree the package was installed from.
    recorded, _ = _recorded()
    if recorded and os.path.exists(recorded):
        return _open(recorded, "where the package was built for"), recorded
    # 4. The system's library, found by the dynamic loader.
    try:
        return _open(SONAME, "the system's library"), SONAME
    except LibraryNotFoundError as error:
        gone = (" The library this package was installed for, %s, is gone." % recorded
                if recorded else "")
        raise LibraryNotFoundError(
            "libmobrel not found: %s is not set, %s holds no libmobrel.so*, and the dynamic "
            "loader found no %s (%s).%s Install the package from a build or install tree "
            "(pip install build/python, or PREFIX/share/mobrel/python), or set %s to the "
            "library's path."
            % (ENV_VAR, PACKAGED_DIR, SONAME, error.__cause__, gone, ENV_VAR)
        ) from error.__cause__


def load() -> ctypes.CDLL:
    """Loads the library once per process (the first successful lookup is kept)."""
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _find_and_open()
        return _loaded[0]


def library_path() -> str:
    """The path (or, for the system's copy, the soname) the library was loaded from."""
    load()
    assert _loaded is not None
    return _loaded[1]


def pack_path(name: str) -> str:
    """The file of a shipped policy pack (see Engine.with_pack)."""
    if "/" in name or name.endswith(".yaml"):
        if os.path.isfile(name):
            return name
        raise FileNotFoundError("no policy pack file %s" % name)
    folders = []
    if os.environ.get("MOBREL_PACKS"):
        folders.append(os.environ["MOBREL_PACKS"])
    _, recorded_packs = _recorded()
    if recorded_packs:
        folders.append(recorded_packs)
    library = library_path()
    if os.path.isabs(library):
        folders.append(os.path.join(os.path.dirname(library), os.pardir, "share", "mobrel",
                                    "policies"))
    package = os.path.dirname(os.path.abspath(__file__))
    folders.append(os.path.join(package, os.pardir, os.pardir, "policies"))
    for folder in folders:
        candidate = os.path.join(folder, name + ".yaml")
        if os.path.isfile(candidate):
            return os.path.normpath(candidate)
    raise FileNotFoundError("no policy pack named %r (looked in %s)" % (name, ", ".join(
        os.path.normpath(f) for f in folders)))
