"""Side-by-side timing for the Python benchmarks.

Each case times veldra and its peer (NumPy or SciPy) on the same data in this
process and prints one line ending in speedup=X.XX: the peer's time over
veldra's, so above 1 means veldra is faster.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "python"))


def best_time(f, budget=0.5, min_repeats=3, max_repeats=1000):
    """Best wall time in seconds of f(), repeated to fill about `budget` seconds."""
    f()
    start = time.perf_counter()
    f()
    once = max(time.perf_counter() - start, 1e-9)
    repeats = max(min_repeats, min(max_repeats, int(budget / once)))
    best = once
    for _ in range(repeats):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def report(name, veldra_seconds, peer_seconds):
    print(f"{name:<48} veldra={veldra_seconds:.3g}s peer={peer_seconds:.3g}s "
          f"speedup={peer_seconds / veldra_seconds:.2f}", flush=True)


def compare(name, veldra_call, peer_call, budget=0.5):
    report(name, best_time(veldra_call, budget), best_time(peer_call, budget))
