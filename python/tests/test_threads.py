"""One engine shared by several threads, and its lifecycle (close, use after close)."""

from __future__ import annotations

import threading
import unittest
from typing import Callable, Dict, List

import mobrel
from mobrel import EngineClosedError, MobrelError, Trust

from .support import UNREGISTERED_RULE, EngineTest, take_slot

THREADS = 8


def run_threads(target: Callable[[int], None], count: int = THREADS) -> None:
    """Runs target(index) on count threads started together; re-raises the first failure."""
    start = threading.Barrier(count)
    failures: List[BaseException] = []

    def body(index: int) -> None:
        try:
            start.wait()
            target(index)
        except BaseException as error:  # reported on the main thread
            failures.append(error)

    threads = [threading.Thread(target=body, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


class SharedEngineTest(EngineTest):
    def test_ingest_ids_are_dense_and_explanations_agree(self) -> None:
        per_thread = 40
        ids: Dict[int, List[int]] = {}

        def ingest(index: int) -> None:
            trust = Trust.EXTERNAL if index == 0 else Trust.USER
            ids[index] = [self.engine.ingest("thread %d item %d ✓" % (index, item), trust)
                          for item in range(per_thread)]

        run_threads(ingest)
        every = sorted(event for events in ids.values() for event in events)
        self.assertEqual(every, list(range(THREADS * per_thread)))
        for events in ids.values():
            self.assertEqual(events, sorted(events), "one thread's events keep its order")
        first_external = ids[0][0]
        for event in every:
            self.assertEqual(self.engine.explain(event).trace_chain, tuple(range(event)))
            self.assertEqual(self.engine.is_traced(event, "external"), event >= first_external)

    def test_each_thread_reads_its_own_decision(self) -> None:
        # Every proposal is denied with a reason naming the thread's own tool, so a decision
        # text read on the wrong thread would show up as a mismatch.
        per_thread = 20
        decisions: Dict[int, List[mobrel.Decision]] = {}

        def propose(index: int) -> None:
            tool = "tool_%d_ü" % index
            decisions[index] = [self.engine.propose(tool) for _ in range(per_thread)]
            if take_slot() is not None:
                raise AssertionError("a decision text was left in the slot")

        run_threads(propose)
        event_ids = []
        for index, made in decisions.items():
            for decision in made:
                self.assertEqual(decision.rule_id, UNREGISTERED_RULE)
                self.assertEqual(decision.reason, "Tool 'tool_%d_ü' is not registered" % index)
                event_ids.append(decision.event_id)
        self.assertEqual(sorted(event_ids), list(range(THREADS * per_thread)))

    def test_rate_limit_counts_calls_from_all_threads(self) -> None:
        self.engine.register_tool("search", risk="low")
        outcomes: Dict[int, List[mobrel.Decision]] = {}
        run_threads(lambda index: outcomes.__setitem__(
            index, [self.engine.propose("search", {"q": str(index)}) for _ in range(10)]))
        decisions = [decision for made in outcomes.values() for decision in made]
        allowed = [decision for decision in decisions if decision.allowed]
        self.assertEqual(len(allowed), 30)
        for decision in decisions:
            if not decision.allowed:
                self.assertEqual(decision.rule_id, "mobrel.default.rate-limit")
                self.assertEqual(decision.reason, "Tool call rate limit exceeded (30/min)")
        # The first 30 calls recorded are the allowed ones.
        self.assertEqual(sorted(decision.event_id for decision in allowed), list(range(30)))

    def test_errors_stay_on_their_thread(self) -> None:
        def fail(index: int) -> None:
            for _ in range(50):
                if index % 2:
                    try:
                        self.engine.ingest("c", 9)
                    except MobrelError as error:
                        if error.message != "invalid trust_level":
                            raise
                    else:
                        raise AssertionError("trust 9 was accepted")
                else:
                    with self.assertRaises(KeyError):
                        self.engine.explain(10**9)

        run_threads(fail)


class LifecycleTest(unittest.TestCase):
    def test_every_method_raises_after_close(self) -> None:
        engine = mobrel.Engine()
        event = engine.ingest("x")
        engine.close()
        engine.close()  # closing again does nothing
        self.assertTrue(engine.closed)
        calls = [
            ("load_policies", lambda: engine.load_policies("policies: []")),
            ("register_tool", lambda: engine.register_tool("t")),
            ("ingest", lambda: engine.ingest("x")),
            ("propose", lambda: engine.propose("t")),
            ("record_result", lambda: engine.record_result(event, "x")),
            ("set_label", lambda: engine.set_label(event, "x")),
            ("is_traced", lambda: engine.is_traced(event, "x")),
            ("explain", lambda: engine.explain(event)),
        ]
        for name, call in calls:
            with self.subTest(name), self.assertRaises(EngineClosedError) as caught:
                call()
            self.assertIsInstance(caught.exception, MobrelError)

    def test_context_manager_closes(self) -> None:
        with mobrel.Engine() as engine:
            self.assertFalse(engine.closed)
            engine.ingest("x")
        self.assertTrue(engine.closed)
        with self.assertRaises(EngineClosedError):
            engine.ingest("x")

    def test_close_waits_for_a_running_call(self) -> None:
        engine = mobrel.Engine()
        inside = threading.Event()
        release = threading.Event()
        order: List[str] = []
        real = engine._lib

        class HeldLibrary:
            """The real library, except that ingest waits inside the call until released."""

            def __getattr__(self, name: str) -> object:
                return getattr(real, name)

            def mobrel_ingest(self, *arguments: object) -> int:
                inside.set()
                release.wait(30)
                code = real.mobrel_ingest(*arguments)
                order.append("ingest returned")
                return code

            def mobrel_engine_free(self, handle: object) -> None:
                order.append("freed")
                real.mobrel_engine_free(handle)

        engine._lib = HeldLibrary()  # type: ignore[assignment]
        result: List[int] = []
        caller = threading.Thread(target=lambda: result.append(engine.ingest("x")))
        caller.start()
        self.assertTrue(inside.wait(30))
        closer = threading.Thread(target=engine.close)
        closer.start()
        closer.join(0.2)
        self.assertTrue(closer.is_alive(), "close() returned while a call was running")
        with self.assertRaises(EngineClosedError):
            engine.ingest("refused once closing has begun")
        release.set()
        caller.join(30)
        closer.join(30)
        self.assertEqual(result, [0])
        self.assertEqual(order, ["ingest returned", "freed"])

    def test_close_while_other_threads_call(self) -> None:
        # Threads keep calling while the main thread closes: every call either completes
        # with a valid result or raises EngineClosedError; none runs on a freed handle.
        for _ in range(5):
            engine = mobrel.Engine()
            engine.register_tool("t")
            started = threading.Barrier(THREADS + 1)
            results: Dict[int, List[int]] = {}
            failures: List[BaseException] = []

            def work(index: int) -> None:
                made = results.setdefault(index, [])
                started.wait()
                try:
                    while True:
                        made.append(engine.ingest("x" * 4096))
                        engine.explain(made[-1])
                        engine.propose("t")
                except EngineClosedError:
                    return
                except BaseException as error:
                    failures.append(error)

            threads = [threading.Thread(target=work, args=(index,)) for index in range(THREADS)]
            for thread in threads:
                thread.start()
            started.wait()
            engine.close()
            for thread in threads:
                thread.join()
            self.assertEqual(failures, [])
            ingested = sorted(event for made in results.values() for event in made)
            self.assertEqual(len(ingested), len(set(ingested)))


if __name__ == "__main__":
    unittest.main()
