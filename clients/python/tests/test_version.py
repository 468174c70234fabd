# The clients carry the program's version, kept in the repository's VERSION file.
import json
import os
import unittest

from support import REPO, rooted


class Version(unittest.TestCase):
    def test_every_place_holds_the_version_of_VERSION(self):
        with open(os.path.join(REPO, "VERSION")) as f:
            version = f.read().strip()
        self.assertEqual(rooted.__version__, version)
        with open(os.path.join(REPO, "clients", "node", "package.json")) as f:
            self.assertEqual(json.load(f)["version"], version)


if __name__ == "__main__":
    unittest.main()
