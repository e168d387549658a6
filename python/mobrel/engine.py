"""The engine: one per agent session, over the C interface's handle."""

from __future__ import annotations

import ctypes
import json
import os
import threading
from types import TracebackType
from typing import Any, List, Mapping, Optional, Tuple, Type, Union

from . import _convert, _library
from ._convert import Data
from .errors import (
    ArgumentError,
    EngineClosedError,
    JournalError,
    MobrelError,
    PolicyError,
    UnknownEventError,
)
from .types import Decision, Explanation, Trust

_OK = 0
_REJECTED = -1
_DENIED = -2
_ESCALATED = -3
_NOT_FOUND = -5
_JOURNAL_BROKEN = "the session journal cannot be written"


def _take_slot(lib: ctypes.CDLL) -> Optional[bytes]:
    """Takes the calling thread's error or decision text, if any, and releases its buffer."""
    pointer = ctypes.c_void_p()
    size = ctypes.c_size_t()
    if lib.mobrel_last_error(ctypes.byref(pointer), ctypes.byref(size)) != _OK:
        return None
    try:
        return ctypes.string_at(pointer.value, size.value)
    finally:
        lib.mobrel_free_string(pointer, size.value)


def _file_name_hint(document: bytes) -> Optional[str]:
    """For a document that failed to load and is one line naming an existing file: a note
    that it was read as YAML text, not as the file."""
    if len(document) > 4096 or b"\n" in document or b"\0" in document:
        return None
    try:
        name = os.fsdecode(document.strip())
    except UnicodeDecodeError:
        return None
    if not name or not os.path.isfile(name):
        return None
    return ("the policy document given is the text %r, which names an existing file; "
            "load_policies() takes YAML text: use load_policy_file(%r) to load the file"
            % (name, name))


def _json_object(raw: bytes) -> dict:
    value = json.loads(raw.decode("utf-8"))
    if not isinstance(value, dict):
        raise MobrelError("the library handed out %r where a JSON object was expected" % raw)
    return value


def _slot_message(slot: Optional[bytes]) -> Optional[str]:
    """The "error" member of an error text."""
    if slot is None:
        return None
    message = _json_object(slot).get("error")
    return message if isinstance(message, str) else slot.decode("utf-8", "replace")


def _rejection(code: int, slot: Optional[bytes], otherwise: str) -> MobrelError:
    """The exception for a failed call: the library's text, or ``otherwise`` if it gave none."""
    message = _slot_message(slot)
    if code == _REJECTED and message is not None and message.startswith(_JOURNAL_BROKEN):
        return JournalError(message, code)
    if code == _REJECTED:
        return ArgumentError(message if message is not None else otherwise, code)
    return MobrelError("unexpected return code %d (%s)" % (code, message or otherwise), code)


class Engine:
    """A policy and provenance engine for one agent session.

    The host reports every piece of content entering the agent's context with a trust
    level (:meth:`ingest`), registers its tools (:meth:`register_tool`), asks before every
    tool call whether it may go ahead (:meth:`propose`) and reports each tool's output
    (:meth:`record_result`). Each of these records an event; every event derives from every
    event recorded before it in the session, and inherits their trace labels. Event ids are
    dense, counting from 0 in recording order.

    The engine starts with the six built-in rules (outbound network tools are denied on
    data that traces to external content, local sensitive data or detected credentials;
    anything tracing to detected credentials or personal data is denied; high-risk tools
    need recorded user or operator input; at most 30 tool calls a minute) and the rule that
    denies tools never registered. :meth:`load_policies` adds rules after them.

    One engine may be shared by several threads: the library serialises calls on it, and
    the interpreter lock is released while the library works. Use it as a context manager,
    or call :meth:`close`; after that every call raises :class:`EngineClosedError`.
    """

    def __init__(
        self,
        *,
        builtin_rules: bool = True,
        finding_labels: bool = False,
        enforce_approval_from: bool = False,
        journal: Optional[str] = None,
        durability: str = "sync",
    ) -> None:
        """``builtin_rules=False`` makes an engine without the built-in rules: the policy
        documents loaded into it decide alone (tools must still be registered).
        ``finding_labels=True`` gives tool output in which the content scan finds something a
        label per kind of finding (``scan:aws_access_key``, ``scan:hex_run``, ...) beside
        ``injected``. ``enforce_approval_from=True`` checks rules' ``requires.approval_from``:
        such a rule fires unless an approval (:meth:`approve`) of a trust level it names
        covers the call.

        ``journal`` is the path of the session's journal: every change is written to it
        before the call returns (``durability="sync"``: on disk; ``"flush"``: handed to the
        OS), and an existing file is resumed, the session continuing where it ends. A
        journal that cannot be opened or resumed raises :class:`JournalError`; once it
        cannot be written, every call that changes the session raises it."""
        self._cond = threading.Condition(threading.Lock())
        self._busy = 0  # calls currently inside the library
        self._handle: Optional[int] = None
        self._lib = _library.load()
        options: dict = {}
        for name, value, default in (("builtin_rules", builtin_rules, True),
                                     ("finding_labels", finding_labels, False),
                                     ("enforce_approval_from", enforce_approval_from, False)):
            if not isinstance(value, bool):
                raise TypeError("%s must be bool, not %s" % (name, type(value).__name__))
            if value != default:
                options[name] = value
        if journal is not None and not isinstance(journal, str):
            raise TypeError("journal must be str or None, not %s" % type(journal).__name__)
        if durability not in ("sync", "flush"):
            raise ArgumentError("durability must be 'sync' or 'flush', not %r" % (durability,))
        if journal is not None:
            options["journal"] = {"path": journal, "durability": durability}
        if not options:
            handle = self._lib.mobrel_engine_new()
            if not handle:
                raise MemoryError("mobrel_engine_new returned NULL")
        else:
            encoded = json.dumps(options, separators=(",", ":")).encode("utf-8")
            handle = self._lib.mobrel_engine_new_with_options(encoded, len(encoded))
            if not handle:
                message = _slot_message(_take_slot(self._lib)) or "options rejected"
                raise JournalError(message) if journal is not None else ArgumentError(message)
        self._handle = handle

    @classmethod
    def with_pack(cls, name: str = "baseline") -> "Engine":
        """An engine judged by a shipped policy pack instead of the built-in rules (with
        finding labels): ``name`` is a pack of ``policies/`` (``"baseline"``) or a path to a
        YAML file. Packs are looked up in ``$MOBREL_PACKS``, in ``share/mobrel/policies`` of
        the prefix the library was installed to, and in the source tree's ``policies/``."""
        path = _library.pack_path(name)
        engine = cls(builtin_rules=False, finding_labels=True)
        try:
            with open(path, "rb") as pack:
                engine.load_policies(pack.read())
        except BaseException:
            engine.close()
            raise
        return engine

    # Lifecycle -----------------------------------------------------------------------------

    def close(self) -> None:
        """Destroys the engine and everything recorded in it; closing twice does nothing.

        Calls already running on other threads finish first; calls made afterwards raise
        :class:`EngineClosedError`.
        """
        with self._cond:
            handle = self._handle
            if handle is None:
                return
            self._handle = None  # new calls are refused from here on
            while self._busy:
                self._cond.wait()
        self._lib.mobrel_engine_free(handle)

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` has been called."""
        with self._cond:
            return self._handle is None

    def __enter__(self) -> Engine:
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", None) is not None:
            self.close()

    def __repr__(self) -> str:
        return "<mobrel.Engine %s>" % ("closed" if self.closed else "open")

    def _enter(self) -> int:
        """Pins the handle for one call, so that close() cannot free it underneath."""
        with self._cond:
            if self._handle is None:
                raise EngineClosedError("the engine is closed")
            self._busy += 1
            return self._handle

    def _leave(self) -> None:
        with self._cond:
            self._busy -= 1
            if not self._busy:
                self._cond.notify_all()

    def _call(self, function: Any, *args: Any, text_on_ok: bool = False
              ) -> Tuple[int, Optional[bytes]]:
        """Calls one export of the library on the pinned handle, followed by ``args``.

        Returns the code and, when it is not OK (or ``text_on_ok`` is set), the text the call
        left for the thread.
        """
        handle = self._enter()
        try:
            code = function(handle, *args)
            take = code != _OK or text_on_ok
            return code, (_take_slot(self._lib) if take else None)
        finally:
            self._leave()

    # Policies and tools --------------------------------------------------------------------

    def load_policies(self, yaml: Data) -> None:
        """Appends the rules of one YAML policy document after the rules already held.

        All or nothing: on :class:`PolicyError` (whose ``message`` is the loader's text,
        e.g. ``EOF while parsing a value`` for an empty document) the rules are unchanged.
        Documents longer than 1,048,576 bytes raise :class:`ArgumentError`.
        """
        document = _convert.data(yaml, "policy document")
        code, slot = self._call(self._lib.mobrel_load_policies_yaml, document, len(document))
        if code == _OK:
            return
        if code == _REJECTED and slot is not None:
            raise PolicyError(_slot_message(slot) or "", code, hint=_file_name_hint(document))
        raise _rejection(code, slot, "policy document of %d bytes rejected (at most %d bytes)"
                         % (len(document), _convert.MAX_BYTES))

    def load_policy_file(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Appends the rules of the YAML policy document in the file at ``path``, as
        :meth:`load_policies` does with its text. A file that cannot be read raises
        ``OSError``; a document that does not load raises :class:`PolicyError`, whose
        ``message`` is the loader's text and whose ``str()`` also names the file."""
        with open(path, "rb") as source:
            document = source.read()
        try:
            self.load_policies(document)
        except PolicyError as error:
            raise PolicyError(error.message, error.code,
                              hint="in the policy file %s" % os.fspath(path)) from None

    def register_tool(
        self,
        name: str,
        *,
        risk: Optional[str] = None,
        category: Optional[str] = None,
        output: Optional[str] = None,
    ) -> None:
        """Registers a tool, or replaces its whole entry. Records no event.

        ``risk`` is ``"low"``, ``"medium"`` (the default), ``"high"`` or ``"critical"`` in
        any letter case; other texts raise :class:`ArgumentError` (the library would read
        them as medium). ``category`` is free text that rules match, e.g.
        ``"network_outbound"`` for tools that send data out. Calls of tools never
        registered are denied. ``output="external"`` says the tool returns third-party text
        (web pages, received messages): its recorded results carry ``external``, and rules
        with ``argument_from`` count them as external content.
        """
        encoded_name = _convert.text(name, "tool name")
        definition = _convert.tool_definition(risk, category, output)
        code, slot = self._call(self._lib.mobrel_register_tool, encoded_name, len(encoded_name),
                                definition, len(definition or b""))
        if code != _OK:
            raise _rejection(code, slot, "tool definition of %d bytes rejected (at most %d bytes)"
                             % (len(definition or b""), _convert.MAX_BYTES))

    # Events --------------------------------------------------------------------------------

    def ingest(
        self,
        content: Data,
        trust: Union[Trust, int, str] = Trust.USER,
        *,
        metadata: Optional[Mapping[str, str]] = None,
    ) -> int:
        """Records content that entered the agent's context and returns its event id.

        ``trust`` is a :class:`Trust`, its code or its name; ``EXTERNAL`` and ``UNKNOWN``
        label the event ``"external"``. ``metadata`` maps texts to texts; the engine keeps
        ``"channel"``, ``"sender"`` and ``"sender_id"``. Content (str as UTF-8, or bytes
        kept as they are) may be up to 1,048,576 bytes.
        """
        encoded = _convert.data(content, "content")
        trust_code = _convert.trust(trust)
        meta = _convert.metadata(metadata)
        event = ctypes.c_uint64()
        code, slot = self._call(self._lib.mobrel_ingest, encoded, len(encoded), trust_code, meta,
                                len(meta or b""), ctypes.byref(event))
        if code != _OK:
            raise _rejection(code, slot, "content rejected")
        return event.value

    def propose(
        self,
        tool: str,
        params: Union[Mapping[str, Any], Data, None] = None,
        *,
        call_text: Optional[str] = None,
        sources: Optional[List[int]] = None,
    ) -> Decision:
        """Records a proposed tool call and judges it; returns the :class:`Decision`.

        The call is recorded as an event whatever the outcome (a refused call counts
        towards the rate limit and later events derive from it); a refusal is a normal
        return, not an exception. ``params`` is a mapping (written as JSON) or the raw
        parameter bytes; the engine keeps their digest, length and top-level member names.
        ``call_text`` is kept with the call. ``sources`` names at most 1,024 event ids as
        the call's inputs; they are checked, but this engine already takes every earlier
        event as an input of the call.
        """
        if not isinstance(tool, str):
            raise TypeError("tool must be str, not %s" % type(tool).__name__)
        encoded_tool = _convert.utf8(tool, "tool name")
        encoded_params = _convert.params(params)
        encoded_text = None if call_text is None else _convert.text(call_text, "call text")
        ids = [_convert.event_id(source, "input source") for source in sources or ()]
        source_array = (ctypes.c_uint64 * len(ids))(*ids) if ids else None
        event = ctypes.c_uint64()
        code, slot = self._call(
            self._lib.mobrel_propose, encoded_tool, len(encoded_tool), encoded_params,
            len(encoded_params or b""), encoded_text, len(encoded_text or b""), source_array,
            len(ids), ctypes.byref(event), text_on_ok=True)
        if code == _OK:
            approval = _json_object(slot).get("approval_event_id") if slot is not None else None
            return Decision(True, "allow", "", None, event.value, approval)
        if code in (_DENIED, _ESCALATED) and slot is not None:
            verdict = _json_object(slot)
            return Decision(False, "deny" if code == _DENIED else "escalate",
                            verdict.get("reason", ""), verdict.get("rule_id"), event.value)
        raise _rejection(code, slot, "tool call rejected")

    def record_result(self, call_id: int, output: Data, *, status: int = 0) -> int:
        """Records a tool's output for the call event ``call_id``; returns the new event's id.

        ``status`` (a signed 32-bit value) is stored unchanged. Output that looks like
        credentials or personal data labels the result ``"injected"``, and the built-in
        rules then deny calls deriving from it. An id that names no call is recorded as
        given.
        """
        call = _convert.event_id(call_id, "call id")
        encoded = _convert.data(output, "output")
        status_value = _convert.status(status)
        event = ctypes.c_uint64()
        code, slot = self._call(self._lib.mobrel_record_result, call, encoded, len(encoded),
                                status_value, ctypes.byref(event))
        if code != _OK:
            raise _rejection(code, slot, "output rejected")
        return event.value

    def approve(
        self,
        decision: Union[Decision, int],
        trust: Union[Trust, int, str] = Trust.USER,
        approver: str = "user",
    ) -> int:
        """Records a person's approval of an escalated call; returns the approval's event id.

        ``decision`` is the escalated :class:`Decision` or its call's event id; ``trust`` is
        ``USER`` or ``OPERATOR``; ``approver`` names the person (non-empty). The same tool
        with the same parameters, proposed again within ten minutes, is then allowed once
        (its decision names the approval in ``approval_event_id``), unless a deny rule
        fires for it. Raises :class:`ArgumentError` for a call that was not escalated or was
        approved before, another trust level or an empty approver, and
        :class:`UnknownEventError` for an id never recorded.
        """
        call_id = decision.event_id if isinstance(decision, Decision) else decision
        call = _convert.event_id(call_id, "call id")
        trust_code = _convert.trust(trust)
        encoded = _convert.text(approver, "approver")
        event = ctypes.c_uint64()
        code, slot = self._call(self._lib.mobrel_approve, call, trust_code, encoded,
                                len(encoded), ctypes.byref(event))
        if code == _NOT_FOUND:
            raise UnknownEventError(_slot_message(slot) or "event not found", code)
        if code != _OK:
            raise _rejection(code, slot, "approval rejected")
        return event.value

    # Labels and explanations ---------------------------------------------------------------

    def set_label(self, event_id: int, label: str) -> None:
        """Attaches a trace label to an event and to every event already derived from it.

        Events recorded later inherit it too. Built-in labels are ``"external"`` (set by
        ingesting untrusted content), ``"injected"`` (set on suspicious tool output) and
        ``"local_sensitive"`` (which the built-in rules keep from leaving over the network);
        any other text works as the host's own label. Labelling an id never recorded is
        not an error.
        """
        event = _convert.event_id(event_id)
        encoded = _convert.text(label, "label")
        code, slot = self._call(self._lib.mobrel_set_label, event, encoded, len(encoded))
        if code != _OK:
            raise _rejection(code, slot, "label rejected")

    def is_traced(self, event_id: int, label: str) -> bool:
        """Whether the event carries the trace label, set on it or inherited.

        False for an id never recorded.
        """
        event = _convert.event_id(event_id)
        encoded = _convert.text(label, "label")
        traced = ctypes.c_int32()
        code, slot = self._call(self._lib.mobrel_is_traced, event, encoded, len(encoded),
                                ctypes.byref(traced))
        if code != _OK:
            raise _rejection(code, slot, "trace query rejected")
        return traced.value == 1

    def explain(self, event_id: int) -> Explanation:
        """Explains why an event happened; raises :class:`KeyError` for an unknown id.

        The exception raised is :class:`UnknownEventError`, both a ``KeyError`` and a
        :class:`MobrelError`.
        """
        event = _convert.event_id(event_id)
        pointer = ctypes.c_void_p()
        size = ctypes.c_size_t()
        code, slot = self._call(self._lib.mobrel_explain, event, ctypes.byref(pointer),
                                ctypes.byref(size))
        if code == _OK:
            try:
                raw = ctypes.string_at(pointer.value, size.value)
            finally:
                self._lib.mobrel_free_string(pointer, size.value)
        if code == _NOT_FOUND:
            raise UnknownEventError(_slot_message(slot) or "event not found", code)
        if code != _OK:
            raise _rejection(code, slot, "explanation refused")
        explanation = _json_object(raw)
        return Explanation(
            explanation["text"],
            tuple(explanation["trace_chain"]),
            tuple(explanation.get("traced_arguments", ())),
        )
