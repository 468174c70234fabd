# The asyncio service: the same operations over the same core, pipelined by concurrent tasks.
import asyncio
import os
import unittest

from support import PROGRAM, ServiceCase, rooted


class Async(ServiceCase):
    def run_async(self, scenario):
        async def main():
            async with await rooted.AsyncService.start([self.top], PROGRAM, on_response=self.checked) as s:
                await scenario(s)
        asyncio.run(asyncio.wait_for(main(), 120))

    def test_every_operation(self):
        self.file("work/app/notes.txt", "héllo")

        async def scenario(s):
            self.assertEqual([e.name for e in (await s.list()).entries], ["app"])
            self.assertEqual(await s.read("app/notes.txt", 1), rooted.Data("héllo".encode()[:8], False))
            self.assertEqual(await s.read_text("app/notes.txt", 2), rooted.Text("hé", True))
            self.assertEqual(await s.write("app/new.txt", "x"), 1)
            with self.assertRaises(rooted.Exists):
                await s.write("app/new.txt", "x")
            self.assertEqual(await s.inspect("app"), rooted.Root.of(os.path.join(self.top, "app")).digest)
            app = await s.project("app")
            self.assertEqual(await app.mkdir("a/b", parents=True),
                             rooted.Root.of(os.path.join(self.top, "app", "a", "b")).digest)
            walk = await s.walk()
            self.assertEqual(sorted(e.path for e in walk.entries),
                             ["app", "app/a", "app/a/b", "app/new.txt", "app/notes.txt"])
            with self.assertRaises(rooted.NotFound):
                await app.read("missing")
            with self.assertRaises(rooted.LineTooLong):
                await s.write("big", "\x00" * 1_000_000)
            self.assertEqual((await s.request("inspect", root=0, path="."))["identity"], s.roots[0].digest)
        self.run_async(scenario)

    def test_a_thousand_requests_in_flight(self):
        count = 1200
        for i in range(count):
            if i % 5:
                self.file(f"work/f/{i}", str(i))

        async def read(s, i):
            try:
                return (await s.read(f"f/{i}")).data
            except rooted.NotFound:
                return None

        async def scenario(s):
            got = await asyncio.gather(*(read(s, i) for i in range(count)))
            self.assertEqual(got, [str(i).encode() if i % 5 else None for i in range(count)])
            self.assertEqual(len(s._core.pending), 0)
        self.run_async(scenario)
        self.assertGreaterEqual(self.checked.count, count)


if __name__ == "__main__":
    unittest.main()
