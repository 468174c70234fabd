# Every way a session can go wrong becomes a typed error, never a hang: through both the
# synchronous and the asyncio service.
import asyncio
import os
import signal
import threading
import time
import unittest
import unittest.mock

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

    def test_a_read_answered_wrongly_in_the_form_of_a_read(self):
        tail = '","hasUnread":false,"bytesWritten":0,"truncated":false}\n'
        for mode in self.each_mode():
            for name, answer in (("not base64", '{"id":2,"bytes":"YW*h' + tail),
                                 ("padding inside", '{"id":2,"bytes":"YQ==YWFh' + tail),
                                 ("another id", '{"id":3,"bytes":"YWFh' + tail),
                                 ("a number's other spelling", '{"id":02,"bytes":"YWFh' + tail)):
                body = answering(ANSWER % 1, then=f"sys.stdin.readline(); sys.stdout.write({answer!r}); "
                                                  "sys.stdout.flush(); time.sleep(30)")
                with self.subTest(answer=name), self.assertRaises(rooted.ProtocolError):
                    self.start(mode, [self.top], self.fake(body), timeout=5, on_response=None).read("a")

    def test_an_init_that_fails(self):
        for mode in self.each_mode():
            wrong = rooted.Root(self.top, rooted.Root.of(self.top).dev, "1")
            missing = rooted.Root(os.path.join(self.base, "missing"), wrong.dev, "1")
            for roots, index in (([wrong], 0), ([self.top, missing], 1)):
                with self.assertRaises(rooted.RootChanged) as raised:
                    self.start(mode, roots, PROGRAM)
                self.assertEqual(raised.exception.root, index)
                self.assertIn(f"root {index} {roots[index].path!r}", str(raised.exception))
        # A Windows program given a host path is told how to name its roots.
        refusing = self.fake(answering(ANSWER.replace('"hasUnread"', '"error":"ROOTED_FILESYSTEM_ROOT_CHANGED","hasUnread"') % 1))
        exe = refusing[1][:-3] + ".exe"
        os.rename(refusing[1], exe)
        with self.assertRaises(rooted.RootChanged) as raised:
            self.service(program=[refusing[0], exe])
        self.assertIn("rooted.wine.root", str(raised.exception))

    def test_a_line_the_service_cannot_decode_ends_it_with_its_cause(self):
        for mode in self.each_mode():
            s = self.start(mode, [self.top], PROGRAM)
            self.assertEqual(s.inspect(), rooted.Root.of(self.top).digest)
            with self.assertRaises(rooted.ServiceEnded) as raised:
                s.request("list", root=0, path=5)  # a number where the path's string belongs
            ended = raised.exception
            self.assertEqual((ended.first_unanswered_id, ended.returncode, ended.by_client), (3, 0, False))
            self.assertEqual(ended.last_request_id, 3, "the former name still answers")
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
            self.assertEqual(raised.exception.signal, "SIGKILL")
            self.assertIn("by SIGKILL", str(raised.exception))
            self.assertNotIn("could not decode", str(raised.exception))

    def test_close_ends_a_service_that_does_not_end_by_its_timeout(self):
        for mode in self.each_mode():
            # Answers init, then ignores the end of its input.
            s = self.start(mode, [self.top], self.fake(answering(ANSWER % 1, then="time.sleep(300)")),
                           on_response=None)
            s.close(timeout=0.2)
            self.assertIsNotNone(s.process.returncode if mode == "async" else s.process.poll())

    def test_a_line_too_long_is_refused_before_it_is_sent(self):
        for mode in self.each_mode():
            s = self.start(mode, [self.top], PROGRAM)
            # Each control character is escaped in six bytes: 2,000,000 of them take 12 MB.
            with self.assertRaises(rooted.LineTooLong):
                s.write("control.txt", "\x01" * 2_000_000)
            self.assertFalse(os.path.exists(os.path.join(self.top, "control.txt")))
            # Written as themselves, 666,666 three-byte characters fit: escaped they would not.
            self.assertEqual(s.write(f"{mode}-euro.txt", "€" * 666_666), 1_999_998)


class LocalChecks(ServiceCase):
    """What the client can tell is wrong before sending is refused there, with a reason."""

    def test_limits_name_themselves_and_nothing_is_sent(self):
        s = self.service()
        answered = self.checked.count
        for call, error, code, over in (
                (lambda: s.read("a.txt", 300_000), rooted.ReadTooLarge, "READ_TOO_LARGE", 100_000),
                (lambda: s.write("a.txt", "a" * 3_000_000), rooted.WriteTooLarge, "WRITE_TOO_LARGE", 1_000_000),
                (lambda: s.write("a.txt", b"\xc3\xa9" * 1_000_001), rooted.WriteTooLarge, "WRITE_TOO_LARGE", 2),
                (lambda: s.list("ab/" * 1666 + "ab"), rooted.PathTooLong, "PATH_TOO_LONG", 904),
                (lambda: s.project("é" * 2049), rooted.PathTooLong, "PATH_TOO_LONG", 2),
                (lambda: rooted.Service([self.top] * 129, PROGRAM), rooted.TooManyRoots, "TOO_MANY_ROOTS", 1),
                (lambda: rooted.launch("true", ["x"] * 101, root=self.top, rooted=PROGRAM),
                 rooted.TooManyArguments, "TOO_MANY_ARGUMENTS", 1)):
            with self.subTest(code=code, over=over), self.assertRaises(error) as raised:
                call()
            self.assertIsInstance(raised.exception, rooted.LimitExceeded)
            self.assertEqual((raised.exception.code, raised.exception.over), (code, over))
            self.assertIn(f"{over} over the limit of {raised.exception.limit}", str(raised.exception))
        for path in ("/etc", "\\server\\share", "C:x", "c:\\x", "a\x00b", b"a"):
            with self.subTest(path=path), self.assertRaises(rooted.InvalidPath) as raised:
                s.read(path)
            self.assertEqual(raised.exception.code, "INVALID_PATH")
        with self.assertRaises(rooted.InvalidArgument):
            s.read("a.txt", 0)
        self.assertEqual(self.checked.count, answered, "a request was sent")
        self.assertEqual(s.inspect(), s.roots[0].digest, "the service goes on")

    def test_a_path_at_the_limit_is_sent(self):
        s = self.service()
        with self.assertRaises(rooted.NotFound):
            s.list("a/" * 2047 + "ab")  # 4096 bytes

    def test_every_error_has_a_code_of_its_own(self):
        errors = [getattr(rooted, name) for name in rooted.__all__]
        errors = [e for e in errors if isinstance(e, type) and issubclass(e, BaseException)
                  and e is not rooted.ResultError]
        codes = [e.code for e in errors]
        self.assertNotIn("", codes)
        self.assertEqual(len(set(codes)), len(codes), codes)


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


class ErrorsThroughThreads(Errors):
    """The same through the transport of a reader and a writer thread (see test_service)."""

    def setUp(self):
        super().setUp()
        patched = unittest.mock.patch.object(rooted.service, "_PUMP", False)
        patched.start()
        self.addCleanup(patched.stop)


if __name__ == "__main__":
    unittest.main()
