"""A test that always lacks what it needs, for the two ctest entries that check the
Python skip helper: it must skip on a developer's run and fail on CI's."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from requirements import skip_for_missing  # noqa: E402


class AlwaysMissing(unittest.TestCase):
    def test_a_missing_tool(self):
        skip_for_missing(self, "a tool that never exists, on purpose")
        self.fail("the test went on past its skip")


if __name__ == "__main__":
    unittest.main()
