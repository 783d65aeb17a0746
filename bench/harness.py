"""Side-by-side timing for the Python benchmarks.

Each case times veldra and its peer (NumPy or SciPy) on the same data in this
process, in alternate batches, and prints one line ending in speedup=X.XX: the
peer's median time over veldra's, so above 1 means veldra is faster. The line also gives the best time
of each side. `print_header()` names the peer's OpenBLAS kernel and both
thread counts, so a figure can be read against the kernel it was measured on.
"""

import ctypes
import os
import statistics
import sys
import time

# The build under test: one that PYTHONPATH names comes first, so that two
# builds can be compared side by side; else the checkout's own build/.
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "python"))

MIN_RUNS = 5


def random_array(shape, dtype, seed):
    """Standard normal benchmark data; complex128 gets a normal imaginary part too."""
    import numpy as np
    rng = np.random.default_rng(seed)
    a = rng.standard_normal(shape)
    if dtype == "complex128":
        a = a + 1j * rng.standard_normal(shape)
    return a


def _seconds(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def run_alternately(f, g, budget=1.0, rounds=3, settle=0.15):
    """Wall times of f() and g() in alternate batches, `rounds` of each, so
    that both sides meet the same drift in load. Before each batch the process
    sleeps `settle` seconds and the batch starts with an untimed warm-up call:
    OpenBLAS's workers spin for about 100 ms after a call and would take the
    cores the other side's workers need, and a pool whose workers fell asleep
    during the other side's batch pays their wake-up once, as a caller making
    repeated calls would. Each batch fills about budget / rounds seconds;
    every side gets at least MIN_RUNS timed calls."""
    times = ([], [])
    for _ in range(rounds):
        for h, out in zip((f, g), times):
            time.sleep(settle)
            once = max(_seconds(h), 1e-9)
            runs = max(-(-MIN_RUNS // rounds), min(1000, int(budget / rounds / once)))
            out.extend(_seconds(h) for _ in range(runs))
    return times


def report(name, veldra_times, peer_times):
    v_med, p_med = statistics.median(veldra_times), statistics.median(peer_times)
    print(f"{name:<48} veldra={v_med:.3g}s (best {min(veldra_times):.3g}s) "
          f"peer={p_med:.3g}s (best {min(peer_times):.3g}s) runs={len(veldra_times)}/{len(peer_times)} "
          f"speedup={p_med / v_med:.2f}", flush=True)


def compare(name, veldra_call, peer_call, budget=0.5):
    report(name, *run_alternately(veldra_call, peer_call, budget))


def _openblas():
    # The OpenBLAS that NumPy loaded into this process, found by its mapping.
    import numpy  # noqa: F401  (loads OpenBLAS)
    with open("/proc/self/maps") as maps:
        paths = sorted({line.split()[-1] for line in maps if "openblas" in line.split()[-1]})
    for path in paths:
        try:
            lib = ctypes.CDLL(path)
            lib.openblas_get_corename.restype = ctypes.c_char_p
            return lib
        except (OSError, AttributeError):
            continue
    return None


def configure(path=None, threads=None):
    """Limits veldra's kernel path (the path in force is printed by
    print_header) and sets the thread count of both sides (0 means all)."""
    import veldra
    if path is not None:
        veldra.limit_gemm_path(path)
    if threads is not None:
        veldra.set_num_threads(threads)
        lib = _openblas()
        if lib is not None:
            lib.openblas_set_num_threads(threads if threads > 0 else os.cpu_count())


def parse_options(argv):
    """`--path P` and `--threads T` from argv; returns (path, threads, rest)."""
    path = threads = None
    rest = []
    args = iter(argv)
    for arg in args:
        if arg == "--path":
            path = int(next(args))
        elif arg == "--threads":
            threads = int(next(args))
        else:
            rest.append(arg)
    return path, threads, rest


def print_header(title):
    """One line naming the peer's kernel and thread count and veldra's threads
    and kernel path in force."""
    import veldra
    lib = _openblas()
    if lib is None:
        peer = "openblas=not found"
    else:
        peer = f"openblas_core={lib.openblas_get_corename().decode()} openblas_threads={lib.openblas_get_num_threads()}"
    path = veldra._veldra._gemm_path()
    print(f"# {title}: {peer} veldra_threads={veldra.get_num_threads()} veldra_path={path} "
          f"OPENBLAS_CORETYPE={os.environ.get('OPENBLAS_CORETYPE', '(unset)')}", flush=True)
