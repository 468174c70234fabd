# Every way a session can go wrong becomes a typed error, never a hang: through both the
# synchronous and the asyncio service.
import asyncio
import os
import signal
import threading
import time
import unittest

from support import PROGRAM, ServiceCase, rooted

ANSWER = '{"id":%d,"hasUnread":false,"bytesWritten":0,"truncated":false}\n'


def answering(text, then="time.sleep(30)"):
    """A stand-in that reads init, writes text and then does what then says."""
    return f"sys.stdin.readline(); sys.stdout.write({text!r}); sys.stdout.flush(); {then}"


# Stand-ins for the program, each answering init (or not) in its own wrong way.
FAKES = {
    "not JSON": (rooted.ProtocolError, answering("not json\n")),
    "another id": (rooted.ProtocolError, answering(ANSWER % 7)),
    "unknown code": (rooted.ProtocolError, answering(ANSWER.replace('"hasUnread"', '"error":"OOPS","hasUnread"') % 1)),
    "not a response": (rooted.ProtocolError, answering('{"id":1,"bytes":"***"}\n')),
    "cut line": (rooted.ProtocolError, answering('{"id":1', then="")),
    "unasked line": (rooted.ProtocolError, answering(ANSWER % 1 * 2)),
    "exits 3": (rooted.ServiceEnded, "sys.exit(3)"),
    "silent": (rooted.ServiceTimeout, "sys.stdin.readline(); time.sleep(30)"),
}


class Errors(ServiceCase):
    def start(self, mode, roots, program, **options):
        """A service in the given mode, with a blocking call interface for both."""
        if mode == "sync":
            return self.service(roots, program=program, **options)
        loop = self.event_loop()
        options.setdefault("on_response", self.checked)
        service = _Blocking.call(loop, rooted.AsyncService.start(roots, program, **options))
        self.addCleanup(_Blocking.call, loop, service.close())
        return _Blocking(service, loop)

    def event_loop(self):
        """One loop per test, running in its own thread, so the service's reader runs between calls."""
        if not hasattr(self, "_loop"):
            self._loop = asyncio.new_event_loop()
            thread = threading.Thread(target=self._loop.run_forever, daemon=True)
            thread.start()

            def stop():
                self._loop.call_soon_threadsafe(self._loop.stop)
                thread.join()
                self._loop.close()
            self.addCleanup(stop)
        return self._loop

    def each_mode(self):
        for mode in ("sync", "async"):
            with self.subTest(mode=mode):
                yield mode

    def service(self, roots=None, program=PROGRAM, **options):
        options.setdefault("on_response", self.checked)
        service = rooted.Service(roots or [self.top], program, **options)
        self.addCleanup(service.close)
        return service

    def test_a_program_that_does_not_exist(self):
        for mode in self.each_mode():
            not_executable = self.file("not-executable", "#!/bin/sh\n")
            for program in (os.path.join(self.base, "no-such-rooted"), "no-such-rooted-on-path", not_executable):
                with self.assertRaises(rooted.ProgramNotFound):
                    self.start(mode, [self.top], program)

    def test_a_program_that_misbehaves(self):
        for mode in self.each_mode():
            for name, (error, body) in FAKES.items():
                with self.subTest(fake=name), self.assertRaises(error) as raised:
                    # A fault that init did not meet meets the next request.
                    self.start(mode, [self.top], self.fake(body), timeout=2, on_response=None).inspect()
                if name == "exits 3":
                    self.assertEqual((raised.exception.returncode, raised.exception.by_client), (3, False))
                    self.assertEqual(raised.exception.last_request_id, 1)

    def test_an_init_that_fails(self):
        for mode in self.each_mode():
            wrong = rooted.Root(self.top, rooted.Root.of(self.top).dev, "1")
            missing = rooted.Root(os.path.join(self.base, "missing"), wrong.dev, "1")
            for roots in ([wrong], [self.top, missing]):
                with self.assertRaises(rooted.RootChanged):
                    self.start(mode, roots, PROGRAM)

    def test_a_line_the_service_cannot_decode_ends_it_with_its_cause(self):
        for mode in self.each_mode():
            s = self.start(mode, [self.top], PROGRAM)
            self.assertEqual(s.inspect(), rooted.Root.of(self.top).digest)
            with self.assertRaises(rooted.ServiceEnded) as raised:
                s.request("list", root=0, path=5)  # a number where the path's string belongs
            ended = raised.exception
            self.assertEqual((ended.last_request_id, ended.returncode, ended.by_client), (3, 0, False))
            self.assertIn("after request id 3 without answering", str(ended))
            with self.assertRaises(rooted.ServiceEnded) as again:
                s.list()
            self.assertFalse(again.exception.by_client)

    def test_requests_in_flight_behind_a_bad_line_fail_with_it(self):
        self.file("work/a.txt", "a")
        s = self.service()
        pipeline = s.pipeline()
        before = [pipeline.read("a.txt") for _ in range(50)]
        bad = s.pipeline()._service._submit(rooted._core.Request("list", {"root": 0, "path": 5}, dict))
        after = [pipeline.read("a.txt") for _ in range(50)]
        self.assertTrue(all(f.result().data == b"a" for f in before))
        for f in [bad] + after:
            self.assertIsInstance(f.exception(10), rooted.ServiceEnded)
            self.assertEqual(f.exception().last_request_id, 52)

    def test_close_is_told_apart_from_an_end(self):
        for mode in self.each_mode():
            s = self.start(mode, [self.top], PROGRAM)
            s.close()
            with self.assertRaises(rooted.ServiceEnded) as raised:
                s.list()
            self.assertTrue(raised.exception.by_client)
            self.assertIn("closed", str(raised.exception))

    def test_a_service_killed_from_outside(self):
        for mode in self.each_mode():
            s = self.start(mode, [self.top], PROGRAM)
            s.process.send_signal(signal.SIGKILL)
            with self.assertRaises(rooted.ServiceEnded) as raised:
                for _ in range(100):  # until the reader has seen the end
                    s.inspect()
                    time.sleep(0.01)
            self.assertEqual(raised.exception.returncode, -signal.SIGKILL)
            self.assertFalse(raised.exception.by_client)

    def test_a_line_too_long_is_refused_before_it_is_sent(self):
        for mode in self.each_mode():
            s = self.start(mode, [self.top], PROGRAM)
            # Each control character is escaped in six bytes: 2,000,000 of them take 12 MB.
            with self.assertRaises(rooted.LineTooLong):
                s.write("control.txt", "\x01" * 2_000_000)
            self.assertFalse(os.path.exists(os.path.join(self.top, "control.txt")))
            # Written as themselves, 666,666 three-byte characters fit: escaped they would not.
            self.assertEqual(s.write(f"{mode}-euro.txt", "€" * 666_666), 1_999_998)


class LineLimit(ServiceCase):
    def test_the_client_counts_the_line_as_the_service_does(self):
        s = self.service()
        probe = rooted._core.encode(s._core.next_id, "write", {"root": 0, "path": "edge.txt", "contents": ""})
        room = rooted.LINE_LIMIT - len(probe)
        escaped, plain = divmod(room, 6)  # fill the line exactly with escaped bytes and letters
        contents = "\x01" * escaped + "a" * plain
        self.assertEqual(s.write("edge.txt", contents), escaped + plain)
        self.assertEqual(os.path.getsize(os.path.join(self.top, "edge.txt")), escaped + plain)
        with self.assertRaises(rooted.LineTooLong) as raised:
            s.write("edge.txt", contents + "a")
        self.assertEqual(raised.exception.size, rooted.LINE_LIMIT + 1)  # one byte more: the id grew by none
        # Bytes are counted, not characters: 1.4 million "€" take 4.2 MB, over the write limit.
        euros, plain = divmod(rooted.LINE_LIMIT + 1 - len(probe), 3)
        with self.assertRaises(rooted.WriteTooLarge) as raised:
            s.write("edge.txt", "€" * euros + "a" * plain)
        self.assertEqual(raised.exception.size, 3 * euros + plain)
        self.assertEqual(s.inspect(), s.roots[0].digest, "the service goes on")


class _Blocking:
    """An AsyncService driven from a test's thread, one call at a time."""

    def __init__(self, service, loop):
        self._service, self._loop, self.process = service, loop, service.process

    @staticmethod
    def call(loop, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, loop).result(60)

    def __getattr__(self, name):
        method = getattr(self._service, name)
        return lambda *a, **k: self.call(self._loop, method(*a, **k))


if __name__ == "__main__":
    unittest.main()
