# The Windows program under Wine, driven from Linux: roots named and identified as Wine shows
# them, and a session's main paths. Runs when ROOTED_TEST_WINE_PROGRAM names rooted.exe.
import os
import shutil
import tempfile
import unittest

from support import REPO, ServiceCase, rooted
from rooted import wine

PROGRAM = os.environ.get("ROOTED_TEST_WINE_PROGRAM")


@unittest.skipUnless(PROGRAM, "ROOTED_TEST_WINE_PROGRAM does not name the Windows program")
class UnderWine(ServiceCase):
    def setUp(self):
        super().setUp()
        # Beside the build, on the file system of "/" (a temporary directory may be a tmpfs).
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="wine-client-", dir=os.path.join(REPO, "build")))
        self.addCleanup(shutil.rmtree, self.base, True)
        if os.stat(self.base).st_dev != os.stat("/").st_dev:
            self.skipTest("the build directory is not on the file system of /")
        self.top = self.dir("work")

    def service(self, roots=None, **options):
        options.setdefault("on_response", self.checked)
        s = rooted.Service(roots or [wine.root(self.top)], [wine.WINE, PROGRAM], **options)
        self.addCleanup(s.close)
        return s

    def test_a_session(self):
        self.file("work/app/notes.txt", "héllo\n")
        s = self.service()
        self.assertEqual(s.inspect(), s.roots[0].digest)
        self.assertEqual([(e.name, e.type) for e in s.list().entries], [("app", "directory")])
        self.assertEqual(s.read_text("app\\notes.txt"), rooted.Text("héllo\n", False))
        app = s.project("app")
        self.assertEqual(app.identity, wine.root(os.path.join(self.top, "app")).digest)
        self.assertEqual(app.write("out.txt", "x"), 1)
        self.assertEqual(app.mkdir("a/b", parents=True), wine.root(os.path.join(self.top, "app", "a", "b")).digest)
        self.assertEqual(sorted(e.path for e in s.walk().entries),
                         ["app", "app/a", "app/a/b", "app/notes.txt", "app/out.txt"])
        with self.assertRaises(rooted.NotFound):
            s.read("missing")
        pipeline = s.pipeline()
        futures = [pipeline.read_text("app/notes.txt") for _ in range(1000)]
        self.assertEqual({f.result().text for f in futures}, {"héllo\n"})
        bad = s._core.next_id
        with self.assertRaises(rooted.ServiceEnded) as raised:
            s.request("list", root=0, path=5)
        self.assertEqual((raised.exception.last_request_id, raised.exception.returncode), (bad, 0))

    def test_wine_is_quiet_unless_asked(self):
        self.file("work/a.txt", "a")
        quiet = {k: v for k, v in os.environ.items() if k != "WINEDEBUG"}  # Wine's default: diagnostics on
        with tempfile.TemporaryFile() as err:
            with wine.service([self.top], PROGRAM, env=quiet, stderr=err, on_response=self.checked) as s:
                self.assertEqual(s.read_text("a.txt").text, "a")
            err.seek(0)
            self.assertEqual(err.read(), b"")

    def test_links_on_the_host_are_followed_without_being_seen(self):
        # What docs/clients.md warns of: Wine confines nothing against links.
        self.file("outside/secret.txt", "secret")
        os.symlink(os.path.join(self.base, "outside"), os.path.join(self.top, "out"))
        s = self.service()
        self.assertEqual([(e.name, e.type) for e in s.list().entries], [("out", "directory")])
        self.assertEqual(s.read_text("out/secret.txt").text, "secret")

    def test_a_root_on_another_file_system_is_not_guessed(self):
        other = tempfile.mkdtemp(dir="/dev/shm") if os.path.isdir("/dev/shm") else None
        if other is None or os.stat(other).st_dev == os.stat("/").st_dev:
            self.skipTest("no directory on another file system than / to try")
        self.addCleanup(os.rmdir, other)
        with self.assertRaises(OSError):
            wine.root(other)

    def test_a_root_identified_the_Linux_way_is_refused(self):
        linux = rooted.Root.of(self.top)
        with self.assertRaises(rooted.RootChanged):
            self.service([rooted.Root(wine.root(self.top).path, linux.dev, linux.ino)])


if __name__ == "__main__":
    unittest.main()
