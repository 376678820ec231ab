"""The one way a Python test gives up because the machine lacks something it needs, as
MP4_SKIP_FOR_MISSING is in C++ (Requirements.h beside this file): a skip on a
developer's run, a failure with MP4_REQUIRE_ALL set (scripts/test sets it, and so CI),
so that a run which did less than the whole suite cannot pass."""

import os


def require_all():
    """Whether every test must run: MP4_REQUIRE_ALL set to anything but "" or "0"."""
    return os.environ.get("MP4_REQUIRE_ALL", "") not in ("", "0")


def skip_for_missing(test, missing):
    """Ends `test` (a unittest.TestCase) here because `missing` is not available."""
    if require_all():
        test.fail("MP4_REQUIRE_ALL is set and this test needs what is missing: " + missing)
    test.skipTest(missing)
