# Launch mode through the client: status, output, refusals, and a timeout that ends the program.
import os
import time
import unittest

from support import PROGRAM, ServiceCase, rooted


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Launch(ServiceCase):
    def launch(self, program, args=(), **options):
        options.setdefault("root", self.top)
        return rooted.launch(program, args, rooted=PROGRAM, **options)

    def test_status_and_output_pass_through(self):
        self.dir("work/app")
        done = self.launch("/bin/sh", ["-c", 'pwd; echo oops >&2; read line || echo "no input"; exit 3'], path="app")
        self.assertEqual(done, rooted.Launched(3, f"{self.top}/app\nno input\n".encode(), b"oops\n", None))
        app = rooted.Root.of(os.path.join(self.top, "app")).digest
        self.assertEqual(self.launch("true", path="app", project_identity=app).returncode, 0)

    def test_the_async_form_and_output_passed_through(self):
        import asyncio
        import sys
        self.dir("work/app")
        done = asyncio.run(rooted.launch_async("/bin/sh", ["-c", "pwd; echo oops >&2; exit 3"], root=self.top,
                                               path="app", rooted=PROGRAM))
        self.assertEqual(done, rooted.Launched(3, f"{self.top}/app\n".encode(), b"oops\n", None))
        refused = asyncio.run(rooted.launch_async("true", root=self.top, path="..", rooted=PROGRAM))
        self.assertEqual((refused.returncode, refused.refusal), (126, "ROOTED_CWD_REFUSED"))
        with self.assertRaises(rooted.LaunchTimeout):
            asyncio.run(rooted.launch_async("sleep", ["100"], root=self.top, rooted=PROGRAM, timeout=0.5))
        # Passed through: the program writes to this process's own output, here a file.
        out = os.path.join(self.base, "out")
        code = ("import rooted; r = rooted.launch('/bin/sh', ['-c', 'echo through; echo err >&2'], "
                f"root={self.top!r}, rooted={PROGRAM!r}, output='inherit'); print(r.stdout, r.stderr)")
        with open(out, "wb") as f:
            import subprocess
            subprocess.run([sys.executable, "-c", code], stdout=f, stderr=subprocess.STDOUT, check=True,
                           env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.dirname(rooted.__file__))})
        with open(out, "rb") as f:
            self.assertEqual(sorted(f.read().splitlines()), [b"None None", b"err", b"through"])

    def test_refusals(self):
        self.dir("work/app")
        for name, program, options, refusal in (
                ("not found", "no-such-program-anywhere", {}, "ROOTED_PROGRAM_UNAVAILABLE"),
                ("outside the root", "true", {"path": ".."}, "ROOTED_CWD_REFUSED"),
                ("wrong identity", "true", {"path": "app", "project_identity": "0" * 64}, "ROOTED_CWD_REFUSED"),
                ("root replaced", "true", {"root": rooted.Root(self.top, "1", "1")}, "ROOTED_CWD_REFUSED")):
            with self.subTest(name):
                done = self.launch(program, **options)
                self.assertEqual((done.returncode, done.refusal), (126, refusal))

    def test_a_program_that_exits_126_itself_is_no_refusal(self):
        done = self.launch("/bin/sh", ["-c", "echo mine >&2; exit 126"])
        self.assertEqual((done.returncode, done.refusal, done.stderr), (126, None, b"mine\n"))

    def test_a_missing_rooted_program_and_a_request_too_long(self):
        with self.assertRaises(rooted.ProgramNotFound):
            rooted.launch("true", root=self.top, rooted=os.path.join(self.base, "no-rooted"))
        with self.assertRaises(rooted.LineTooLong):
            self.launch("true", ["\x01" * 700_000])  # 4.2 MB once escaped

    def test_a_timeout_ends_a_program_that_ignores_its_input(self):
        started = time.monotonic()
        with self.assertRaises(rooted.LaunchTimeout) as raised:
            self.launch("/bin/sh", ["-c", 'echo $$ > pid; echo started; exec sleep 100'], timeout=1, grace=2)
        self.assertLess(time.monotonic() - started, 60)
        self.assertEqual(raised.exception.stdout, b"started\n")
        with open(os.path.join(self.top, "pid")) as f:
            pid = int(f.read())
        for _ in range(100):
            if not alive(pid):
                break
            time.sleep(0.05)
        self.assertFalse(alive(pid), "the program outlived the timeout")


if __name__ == "__main__":
    unittest.main()
