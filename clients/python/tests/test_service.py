# The synchronous service against the real program: every operation, its results and its codes.
import shutil
import os
import unittest
import unittest.mock

from support import ServiceCase, outside_digest, rooted, wait_for_next_birth_tick


class Operations(ServiceCase):
    def test_list_reports_names_and_types(self):
        self.file("work/notes.txt", "hello\n")
        self.dir("work/img")
        os.symlink("notes.txt", os.path.join(self.top, "latest"))
        self.dir("work/empty")
        s = self.service()
        listing = s.list()
        self.assertEqual(sorted((e.name, e.type) for e in listing.entries),
                         [("empty", "directory"), ("img", "directory"), ("latest", "other"),
                          ("notes.txt", "file")])
        self.assertFalse(listing.truncated)
        self.assertEqual(s.list("empty"), rooted.Listing([], False))

    def test_list_surfaces_more_than_a_thousand_entries(self):
        for count, truncated in ((1000, False), (1001, True)):
            d = self.dir(f"work/d{count}")
            for i in range(count):
                open(os.path.join(d, f"f{i}"), "wb").close()
        s = self.service()
        self.assertEqual(len(s.list("d1000").entries), 1000)
        self.assertFalse(s.list("d1000").truncated)
        listing = s.list("d1001")
        self.assertEqual((len(listing.entries), listing.truncated), (1000, True))

    def test_read_returns_bytes_and_whether_more_follow(self):
        self.file("work/nine.txt", "123456789")
        self.file("work/eight.txt", "12345678")
        self.file("work/empty.txt")
        s = self.service()
        self.assertEqual(s.read("nine.txt", 1), rooted.Data(b"12345678", True))
        self.assertEqual(s.read("eight.txt", 1), rooted.Data(b"12345678", False))
        self.assertEqual(s.read("empty.txt"), rooted.Data(b"", False))

    def test_read_text_never_returns_a_cut_character(self):
        # A budget of n characters reads 4n + 4 bytes: more characters than n may arrive, and
        # the last may be cut in the middle. Neither reaches the text; both count as unread.
        self.file("work/euro.txt", "€€€€€")
        self.file("work/short.txt", "€€")
        s = self.service()
        self.assertEqual(s.read_text("euro.txt", 2), rooted.Text("€€", True))
        self.assertEqual(s.read_text("euro.txt", 4), rooted.Text("€€€€", True))  # all 15 bytes read, 5 characters
        self.assertEqual(s.read_text("short.txt", 2), rooted.Text("€€", False))
        self.file("work/cut.txt", "a" * 11 + "€")  # 14 bytes; budget 2 reads 12: "a"*11 and half a "€"
        self.assertEqual(s.read_text("cut.txt", 100), rooted.Text("a" * 11 + "€", False))
        self.assertEqual(s.read_text("cut.txt", 2), rooted.Text("aa", True))  # 12 bytes: half a "€" at the end
        self.assertEqual(s.read_text("cut.txt", 3), rooted.Text("aaa", True))
        self.file("work/latin1.txt", b"\xe9t\xe9")
        self.assertEqual(s.read_text("latin1.txt", encoding="latin-1"), rooted.Text("été", False))
        with self.assertRaises(UnicodeDecodeError):
            s.read_text("latin1.txt")
        self.assertEqual(s.inspect(), s.roots[0].digest, "a file that is not UTF-8 does not end the service")

    def test_write_creates_overwrites_and_refuses_to_replace(self):
        s = self.service()
        self.assertEqual(s.write("new.txt", "héllo\n"), 7)
        with self.assertRaises(rooted.Exists):
            s.write("new.txt", "again")
        self.assertEqual(s.write("new.txt", b"abc", overwrite=True), 3)
        with open(os.path.join(self.top, "new.txt"), "rb") as f:
            self.assertEqual(f.read(), b"abc")
        self.assertEqual(s.write("empty.txt", ""), 0)
        with self.assertRaises(rooted.NotFound):
            s.write("missing/x.txt", "x")

    def test_write_refuses_what_is_not_text_before_sending(self):
        s = self.service()
        for contents in (b"\xff\xfe", "lone \ud800 surrogate"):
            with self.subTest(contents=contents), self.assertRaises(rooted.NotText) as raised:
                s.write("bad.txt", contents)
            self.assertIsInstance(raised.exception, ValueError)
        self.assertFalse(os.path.exists(os.path.join(self.top, "bad.txt")))
        self.assertEqual(s.write("good.txt", "ok"), 2, "the service goes on")

    def test_inspect_reports_the_digest_the_client_computes(self):
        app = self.dir("work/app")
        s = self.service()
        want = outside_digest(app)
        self.assertEqual(s.inspect("app"), want)
        self.assertEqual(rooted.Root.of(app).digest, want)
        self.assertEqual(rooted.directory_digest(app), want)
        self.assertEqual(s.inspect(), s.roots[0].digest)
        with self.assertRaises(rooted.Refused):
            self.file("work/f.txt")
            s.inspect("f.txt")

    def test_a_directory_made_again_has_another_digest(self):
        # Linux mostly gives the deleted directory's inode number to the next one made.
        app = self.dir("work/app")
        s = self.service()
        project = s.project("app")
        for attempt in range(10):
            with self.subTest(attempt=attempt):
                old = rooted.Root.of(app).digest
                wait_for_next_birth_tick(app)
                shutil.rmtree(app)
                os.mkdir(app)
                self.assertNotEqual(rooted.Root.of(app).digest, old)
                self.assertEqual(rooted.Root.of(app).digest, s.inspect("app"))
        with self.assertRaises(rooted.ProjectChanged):
            project.list()

    def test_a_root_given_by_dev_and_ino_alone(self):
        r = rooted.Root.of(self.top)
        s = self.service([rooted.Root(r.path, r.dev, r.ino)])
        self.assertIsNone(s.roots[0].digest)
        self.assertEqual(s.mkdir("one"), outside_digest(os.path.join(self.top, "one")))

    def test_mkdir_single_nested_and_existing(self):
        s = self.service()
        digest = s.mkdir("one")
        self.assertTrue(os.path.isdir(os.path.join(self.top, "one")))
        self.assertEqual(digest, rooted.Root.of(os.path.join(self.top, "one")).digest)
        with self.assertRaises(rooted.Exists):
            s.mkdir("one")
        self.assertEqual(s.mkdir("one", exist_ok=True), digest)
        with self.assertRaises(rooted.NotFound):
            s.mkdir("a/b/c")
        s.mkdir("one/two")  # the parent exists
        self.assertEqual(s.mkdir("a/b/c", parents=True),
                         rooted.Root.of(os.path.join(self.top, "a", "b", "c")).digest)
        s.mkdir("a/b/c/d", parents=True)  # existing parents are passed through
        with self.assertRaises(rooted.Exists):
            s.mkdir("a/b", parents=True)
        self.file("work/plain.txt")
        # A file where a directory may already exist: the mkdir's answer is the failure, not the
        # inspect that found no directory there.
        for path, options in (("plain.txt", {"exist_ok": True}), ("plain.txt/x", {"parents": True})):
            with self.subTest(path=path), self.assertRaises(rooted.Exists) as raised:
                s.mkdir(path, **options)
            self.assertEqual((raised.exception.operation, raised.exception.path), ("mkdir", "plain.txt"))
            self.assertIn("not a directory", str(raised.exception))
        with self.assertRaises(rooted.InvalidPath):
            s.mkdir("a/../b", parents=True)

    def test_walk_lists_everything_and_says_where_it_stopped(self):
        self.file("work/a/b/c/deep.txt")
        self.file("work/a/top.txt")
        os.symlink("a", os.path.join(self.top, "link"))
        wide = self.dir("work/wide")
        for i in range(1001):
            open(os.path.join(wide, f"{i}"), "wb").close()
        s = self.service()
        walk = s.walk("a")
        self.assertEqual(sorted((e.path, e.type) for e in walk.entries),
                         [("b", "directory"), ("b/c", "directory"), ("b/c/deep.txt", "file"),
                          ("top.txt", "file")])
        self.assertTrue(walk.complete)
        shallow = s.walk("a", max_depth=1)
        self.assertEqual(sorted(e.path for e in shallow.entries), ["b", "top.txt"])
        self.assertEqual(shallow.unvisited, ["b"])
        self.assertFalse(shallow.complete)
        everything = s.walk()
        self.assertEqual(everything.truncated, ["wide"])
        self.assertIn(("link", "other"), [(e.path, e.type) for e in everything.entries])
        self.assertNotIn("link/top.txt", [e.path for e in everything.entries], "links are not followed")
        self.assertEqual(len([e for e in everything.entries if e.path.startswith("wide/")]), 1000)

    def test_walk_can_be_iterated_as_its_listings_arrive(self):
        self.file("work/a/b/c/deep.txt")
        self.file("work/a/top.txt")
        s = self.service()
        seen = []
        walking = s.iter_walk(progress=seen.append)
        entries = iter(walking)
        self.assertEqual(next(entries), rooted.WalkEntry("a", "directory"))
        self.assertEqual(seen, [rooted.WalkProgress(listed=1, queued=1, entries=1)], "one listing, not the walk")
        self.assertEqual([e.path for e in entries], ["a/b", "a/top.txt", "a/b/c", "a/b/c/deep.txt"])
        self.assertEqual(seen[-1], rooted.WalkProgress(listed=4, queued=0, entries=5))
        self.assertTrue(walking.complete)
        missing = s.iter_walk("missing")
        self.assertEqual(list(missing), [])
        self.assertEqual([(path, type(e)) for path, e in missing.errors], [(".", rooted.NotFound)])
        self.assertFalse(missing.complete)
        self.assertEqual(s.walk(progress=seen.append).entries[0].path, "a")

    def test_paths_may_be_path_objects_and_listings_iterate(self):
        import pathlib
        self.file("work/a/b.txt", "b")
        s = self.service()
        self.assertEqual(s.read(pathlib.PurePosixPath("a/b.txt")).data, b"b")
        self.assertEqual([e.name for e in s.list(pathlib.PurePosixPath("a"))], ["b.txt"])
        self.assertEqual(s.project(pathlib.PurePosixPath("a")).read_text("b.txt").text, "b")
        with self.assertRaises(rooted.InvalidPath):
            s.read(pathlib.PurePosixPath("/etc/passwd"))

    def test_walk_reports_listings_that_failed(self):
        s = self.service()
        walk = s.walk("missing")
        self.assertEqual([(d, type(e)) for d, e in walk.errors], [(".", rooted.NotFound)])
        self.assertFalse(walk.complete)

    def test_paths_the_service_refuses(self):
        s = self.service()
        for path in ("..", "a/../..", "CON"):
            with self.subTest(path=path), self.assertRaises(rooted.Refused):
                s.list(path)
        with self.assertRaises(rooted.Refused):
            s.list(".", root=1)

    def test_several_roots(self):
        other = self.dir("other")
        self.file("other/there.txt", "x")
        s = self.service([self.top, other])
        self.assertEqual([e.name for e in s.list(root=1).entries], ["there.txt"])
        self.assertEqual(s.inspect(root=1), rooted.Root.of(other).digest)

    def test_raw_request(self):
        s = self.service()
        self.assertEqual(s.request("inspect", root=0, path="."),
                         {"id": 2, "hasUnread": False, "bytesWritten": 0, "truncated": False,
                          "identity": s.roots[0].digest})


class Projects(ServiceCase):
    def test_project_requests_carry_its_digest(self):
        self.file("work/app/src/main.c", "int main;")
        s = self.service()
        app = s.project("app")
        self.assertEqual(app.identity, rooted.Root.of(os.path.join(self.top, "app")).digest)
        self.assertEqual([e.name for e in app.list().entries], ["src"])
        self.assertEqual(app.read_text("src/main.c").text, "int main;")
        self.assertEqual(app.write("out.txt", "x"), 1)
        self.assertEqual(app.mkdir("build/obj", parents=True),
                         rooted.Root.of(os.path.join(self.top, "app", "build", "obj")).digest)
        self.assertEqual(sorted(e.path for e in app.walk().entries),
                         ["build", "build/obj", "out.txt", "src", "src/main.c"])
        self.assertEqual(app.inspect("src"), rooted.Root.of(os.path.join(self.top, "app", "src")).digest)
        self.assertEqual(app.pipeline().list("src").result(), rooted.Listing([rooted.Entry("main.c", "file")], False))
        with self.assertRaises(rooted.Refused):
            app.list("..")  # a project is a boundary of its own

    def test_a_replaced_project_directory_is_noticed(self):
        self.dir("work/app")
        s = self.service()
        app = s.project("app")
        # Moved away rather than removed, so the new directory cannot get the old one's inode.
        os.rename(os.path.join(self.top, "app"), os.path.join(self.top, "old"))
        os.mkdir(os.path.join(self.top, "app"))
        for call in (app.list, app.inspect, lambda: app.mkdir("x"), lambda: app.write("x", "")):
            with self.subTest(call=call), self.assertRaises(rooted.ProjectChanged):
                call()
        with self.assertRaises(rooted.ProjectChanged):
            s.project("missing", identity="0" * 64).list()

    def test_a_replaced_root_is_noticed_by_inspect_and_mkdir(self):
        s = self.service()
        os.rename(self.top, self.top + ".old")
        os.mkdir(self.top)
        for call in (s.inspect, lambda: s.mkdir("x")):
            with self.subTest(call=call), self.assertRaises(rooted.ProjectChanged):
                call()


class Pipelining(ServiceCase):
    COUNT = 1200

    def setUp(self):
        super().setUp()
        for i in range(self.COUNT):
            if i % 7:
                self.file(f"work/files/{i}.txt", f"file {i}")

    def check(self, outcomes):
        for i, outcome in enumerate(outcomes):
            if i % 7:
                self.assertEqual(outcome, rooted.Data(f"file {i}".encode(), False))
            else:
                self.assertIsInstance(outcome, rooted.NotFound)
                self.assertEqual(outcome.path, f"files/{i}.txt")

    def test_each_future_gets_its_own_answer(self):
        s = self.service()
        pipeline = s.pipeline()
        futures = [pipeline.read(f"files/{i}.txt") for i in range(self.COUNT)]
        outcomes = [f.exception() or f.result() for f in futures]
        self.check(outcomes)
        self.assertGreaterEqual(self.checked.count, self.COUNT)

    def test_ids_and_order_hold_across_threads(self):
        from concurrent.futures import ThreadPoolExecutor
        s = self.service()

        def read(i):
            try:
                return s.read(f"files/{i}.txt")
            except rooted.NotFound as e:
                return e
        with ThreadPoolExecutor(8) as pool:
            self.check(list(pool.map(read, range(self.COUNT))))


class PipeliningThroughThreads(Pipelining):
    """The same through the transport of a reader and a writer thread, which the client uses
    where pipes cannot be selected (Windows)."""

    def setUp(self):
        super().setUp()
        patched = unittest.mock.patch.object(rooted.service, "_PUMP", False)
        patched.start()
        self.addCleanup(patched.stop)


if __name__ == "__main__":
    unittest.main()
