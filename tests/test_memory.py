"""Memory held by the process stays flat over many calls of the operations
that create, export, import and refuse Tensors."""

import json
import os
import textwrap

from child_support import run_child

# Resident memory may grow by at most this much between 2·10^4 and 10^5 calls
# of one operation: a leak of 27 bytes per call or more is caught.
GROWTH_BOUND = 2 * 2**20

SOAK = textwrap.dedent("""
    import json, os, sys
    import numpy as np
    import veldra

    page = os.sysconf("SC_PAGE_SIZE")

    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * page

    t = veldra.Tensor([1.0, 2.0, 3.0, 4.0, 5.0, 6.0], (2, 3))
    c = veldra.Tensor([1.0, 2j, 3.0, 4.0], (2, 2), "complex128")
    a = np.arange(12.0).reshape(3, 4)[:, ::2]
    square = veldra.Tensor([1.0, 2.0, 3.0, 4.0], (2, 2))

    def refused():
        for call in (lambda: veldra.solve(square, c), lambda: veldra.inverse(5),
                     lambda: veldra.Tensor([1.0, None]), lambda: veldra.asarray(object())):
            try:
                call()
            except (veldra.error, TypeError):
                pass

    operations = {
        "Tensor": lambda: veldra.Tensor([1.0, 2.0, 3.0, 4.0], (2, 2), "complex128"),
        "tolist": lambda: (t.tolist(), c.tolist()),
        "asarray": lambda: veldra.asarray(a),
        "numpy.asarray": lambda: np.asarray(t),
        "numpy.from_dlpack": lambda: np.from_dlpack(c),
        "refusals": refused,
    }
    counts_before = sys.getrefcount(t), sys.getrefcount(c)
    report = {}
    for name, operation in operations.items():
        for _ in range(2000):
            operation()
        for _ in range(18000):
            operation()
        early = resident()
        for _ in range(80000):
            operation()
        report[name] = resident() - early
    report["references"] = [sys.getrefcount(t), sys.getrefcount(c)] == list(counts_before)
    print(json.dumps(report))
""")


def test_resident_memory_stays_flat():
    env = {}
    if "ASAN_OPTIONS" in os.environ:
        # Freed blocks wait in the sanitizer's quarantine; without it resident
        # memory is meaningful again.
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
    result = run_child(SOAK, env=env, timeout=600)
    assert result.returncode == 0, result.stderr[-3000:]
    report = json.loads(result.stdout)
    assert report.pop("references"), "an export left a reference to its Tensor behind"
    grown = {name: growth for name, growth in report.items() if growth >= GROWTH_BOUND}
    assert grown == {}, report
