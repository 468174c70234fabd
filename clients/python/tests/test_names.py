# Names the service cannot spell: a byte that is not UTF-8 comes back as U+FFFD, which the
# protocol cannot map back, so such an entry is kept apart from the ones that can be read.
import asyncio
import os
import unittest

from support import PROGRAM, ServiceCase, rooted


@unittest.skipUnless(os.name == "posix", "names that are not UTF-8 need a POSIX file system")
class Unspellable(ServiceCase):
    def setUp(self):
        super().setUp()
        d = os.path.join(os.fsencode(self.top), b"d")
        os.mkdir(d)
        # Beside a name truly holding U+FFFD, one whose byte is no UTF-8: both list as "bad\ufffd".
        for name, data in ((b"bad\xff", b"undecodable"), ("bad\ufffd".encode(), b"replacement")):
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)
        os.mkdir(os.path.join(d, b"sub\xfe"))
        self.file("work/d/sub\ufffd/inner.txt", "inner")  # a directory truly named with U+FFFD
        self.file("work/d/good.txt", "good")

    UNSPELLABLE = [("d/bad\ufffd", "file"), ("d/bad\ufffd", "file"), ("d/sub\ufffd", "directory"),
                   ("d/sub\ufffd", "directory")]

    def check(self, entries, unspellable, complete):
        self.assertEqual(sorted((e.path, e.type) for e in entries),
                         [("d", "directory"), ("d/good.txt", "file")])
        self.assertEqual(sorted((e.path, e.type) for e in unspellable), self.UNSPELLABLE)
        self.assertFalse(complete)

    def test_walk_and_list_keep_them_apart(self):
        s = self.service()
        walk = s.walk()
        self.check(walk.entries, walk.unspellable, walk.complete)
        self.assertEqual(walk.unvisited, [], "an unspellable directory is reported once, as unspellable")
        walking = s.iter_walk()
        self.check(list(walking), walking.unspellable, walking.complete)
        listing = s.list("d")
        self.assertEqual([e.name for e in listing], ["good.txt"])
        self.assertEqual(sorted(e.name for e in listing.unspellable), ["bad\ufffd"] * 2 + ["sub\ufffd"] * 2)
        self.assertFalse(listing.complete)
        # What the name would reach is the file truly named with U+FFFD, not the one listed.
        self.assertEqual(s.read("d/bad\ufffd").data, b"replacement")

    def test_the_asyncio_walk_alike(self):
        async def main():
            async with await rooted.AsyncService.start([self.top], PROGRAM, on_response=self.checked) as s:
                walk = await s.walk()
                self.check(walk.entries, walk.unspellable, walk.complete)
                walking = s.iter_walk()
                entries = [e async for e in walking]
                self.check(entries, walking.unspellable, walking.complete)
        asyncio.run(asyncio.wait_for(main(), 60))


if __name__ == "__main__":
    unittest.main()
