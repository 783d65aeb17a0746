"""Random test matrices and scoped thread-cap and kernel-path settings, shared
by the factorization tests."""

import contextlib
import sys
import threading
import time

import numpy as np

from veldra import _veldra

DTYPES = ["float64", "complex128"]


def random_matrix(rows, cols, dtype, seed):
    rng = np.random.default_rng(seed)
    a = rng.uniform(-1.0, 1.0, (rows, cols))
    if dtype == "complex128":
        a = a + 1j * rng.uniform(-1.0, 1.0, (rows, cols))
    return a


def rank_deficient(rows, cols, rank, dtype, seed):
    """A random rows x cols matrix of the given rank, as a product of two
    random factors."""
    return random_matrix(rows, rank, dtype, seed) @ random_matrix(rank, cols, dtype, seed + 1)


def random_array(shape, dtype, seed):
    """Standard normal entries of any shape; complex128 gets a normal imaginary part too."""
    rng = np.random.default_rng(seed)
    a = rng.standard_normal(shape)
    if dtype == "complex128":
        a = a + 1j * rng.standard_normal(shape)
    return a


def positive_definite(n, dtype, seed):
    b = random_matrix(n, n, dtype, seed)
    return b @ b.conj().T / max(n, 1) + np.eye(n)


@contextlib.contextmanager
def thread_cap(n):
    _veldra._set_num_threads(n)
    try:
        yield
    finally:
        _veldra._set_num_threads(0)


@contextlib.contextmanager
def gemm_path(code):
    _veldra._limit_gemm_path(code)
    try:
        yield
    finally:
        _veldra._limit_gemm_path(3)


def releases_interpreter_lock(call, budget=0.05, windows=4):
    """Whether call() gives the interpreter lock up while it computes. With a
    long switch interval a spinning thread runs only when the lock is given
    up by the caller itself; the call is repeated for `budget` seconds, well
    within the interval, so that a short releasing call is caught even when
    the spinner wakes late. On a loaded machine the spinner's thread may get
    no core within one window, so up to `windows` windows are tried, each with
    a fresh spinner: a miss says nothing, while a tick can only come from a
    release. Calls must be much shorter than the budget."""
    return any(_spinner_ticks_beside(call, budget) for _ in range(windows))


def _spinner_ticks_beside(call, budget):
    # One window: whether a spinning thread ran while call() was repeated.
    ticks = [0]
    done = threading.Event()

    def spin():
        while not done.is_set():
            ticks[0] += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.25)
    spinner = threading.Thread(target=spin)
    try:
        spinner.start()
        before = ticks[0]
        start = time.perf_counter()
        while ticks[0] == before and time.perf_counter() - start < budget:
            call()
        return ticks[0] != before
    finally:
        done.set()
        sys.setswitchinterval(interval)
        spinner.join()
