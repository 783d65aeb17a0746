import os
import sys

import pytest

# The importable package lives in a build tree: build/python/veldra, or the
# tree VELDRA_TEST_BUILD names (the sanitized build in CI).
_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(_ROOT, os.environ.get("VELDRA_TEST_BUILD", "build"), "python"))

# Set by CI when the module under test is built with the sanitizers: the few
# heaviest cases run on smaller sizes there, and cases that rely on a real
# allocation failing are left out (the sanitizer's allocator ends the process
# on such a request instead of throwing).
SANITIZED = os.environ.get("VELDRA_TEST_SANITIZED") == "1"

# A case that expects MemoryError from a request beyond any memory.
beyond_memory = pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator aborts on a request beyond memory")
