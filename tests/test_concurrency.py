"""The entries that release the interpreter lock, called from many Python
threads, from forked children and from daemon threads at interpreter exit."""

import textwrap
import threading

import numpy as np
import pytest

import veldra
from child_support import run_children
from conftest import SANITIZED
from factor_support import positive_definite, random_matrix
from numpy_bridge import to_tensor

THREADS = 8
ROUNDS = 3
# Every operand holds more than 4095 elements, so each call runs without the
# interpreter lock, and its loops are large enough for the worker pool.
N = 160


def as_bytes(result):
    """A result (Tensor, number or tuple of them) as bytes, for bitwise
    comparison."""
    if isinstance(result, tuple):
        return b"|".join(as_bytes(r) for r in result)
    if isinstance(result, veldra.Tensor):
        return np.asarray(result).tobytes()
    return np.asarray(result).tobytes()


def operands(dtype, seed):
    a = random_matrix(N, N, dtype, seed) + N * np.eye(N)
    return {
        "a": to_tensor(a),
        "b": to_tensor(random_matrix(N, 3, dtype, seed + 1)),
        "spd": to_tensor(positive_definite(N, dtype, seed + 2)),
        "tall": to_tensor(random_matrix(N + 40, N, dtype, seed + 3)),
        "foreign": np.ascontiguousarray(a),
    }


# Every entry that releases the lock for large operands.
CALLS = {
    "solve": lambda o: veldra.solve(o["a"], o["b"]),
    "inverse": lambda o: veldra.inverse(o["a"]),
    "determinant": lambda o: veldra.determinant(o["a"]),
    "slogdet": lambda o: veldra.slogdet(o["a"]),
    "cholesky": lambda o: veldra.cholesky(o["spd"]),
    "qr": lambda o: veldra.qr(o["tall"]),
    "asarray": lambda o: veldra.asarray(o["foreign"]),
    "eigh": lambda o: veldra.eigh(o["spd"], "divide_and_conquer"),
    "eigh_ql": lambda o: veldra.eigh(o["spd"], "tridiagonal_ql"),
    "eigvalsh": lambda o: veldra.eigvalsh(o["spd"]),
    "svd": lambda o: veldra.svd(o["tall"], "divide_and_conquer"),
    "svd_qr": lambda o: veldra.svd(o["tall"], "bidiagonal_qr"),
    "lstsq": lambda o: veldra.lstsq(o["tall"], o["tall"]),
    "pinv": lambda o: veldra.pinv(o["tall"]),
    "matrix_rank": lambda o: veldra.matrix_rank(o["tall"]),
    "einsum": lambda o: veldra.einsum("ij,jk->ik", o["a"], o["spd"]),
    "matmul": lambda o: o["a"] @ o["spd"],
}


@pytest.mark.parametrize("dtype", ["float64", "complex128"])
def test_threads_match_serial_calls_while_the_cap_changes(dtype):
    shared = operands(dtype, seed=1)
    distinct = [operands(dtype, seed=10 + 4 * i) for i in range(THREADS)]
    expected_shared = {name: as_bytes(call(shared)) for name, call in CALLS.items()}
    expected_distinct = [{name: as_bytes(call(o)) for name, call in CALLS.items()} for o in distinct]

    mismatches, errors = [], []
    done = threading.Event()

    def work(i):
        try:
            for _ in range(ROUNDS):
                for name, call in CALLS.items():
                    if as_bytes(call(shared)) != expected_shared[name]:
                        mismatches.append((i, name, "shared"))
                    if as_bytes(call(distinct[i])) != expected_distinct[i][name]:
                        mismatches.append((i, name, "distinct"))
        except Exception as e:  # reported below, with the thread it ended
            errors.append((i, repr(e)))

    def change_cap():
        caps = [1, 2, 3, 0]
        k = 0
        while not done.is_set():
            veldra.set_num_threads(caps[k % len(caps)])
            k += 1
            done.wait(0.0005)

    changer = threading.Thread(target=change_cap)
    workers = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    changer.start()
    try:
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    finally:
        done.set()
        changer.join()
        veldra.set_num_threads(0)
    assert errors == []
    assert mismatches == []


# A thread makes the process's first parallel call (the pool is created while
# it runs), and the main thread forks after a delay; the child calls the same
# entry at once, then the parent forks again once the pool exists. Children
# must finish (serially) with the parent's result.
FORK_SCRIPT = textwrap.dedent("""
    import os, select, sys, threading, time
    import veldra

    n = 200
    a = veldra.Tensor([((i * 7 + j * 3) % 11) / 11 + (n if i == j else 0) for i in range(n) for j in range(n)],
                      (n, n))

    def in_child():
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(write_end, repr(veldra.inverse(a).tolist()).encode())
            os._exit(0)
        os.close(write_end)
        chunks = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.1)
            if ready:
                chunk = os.read(read_end, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
        else:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            return "hang"
        os.waitpid(pid, 0)
        return b"".join(chunks).decode()

    first = {}
    caller = threading.Thread(target=lambda: first.setdefault("x", repr(veldra.inverse(a).tolist())))
    caller.start()
    time.sleep(float(sys.argv[1]))
    during_creation = in_child() if sys.argv[2] == "1" else first.setdefault("x", repr(veldra.inverse(a).tolist()))
    caller.join()
    after_creation = in_child()
    print("during", during_creation == first["x"] or during_creation[:20])
    print("after", after_creation == first["x"] or after_creation[:20])
""")


def test_forked_children_use_the_module_at_once():
    delays = [0.0, 0.0001, 0.0002, 0.0003, 0.0003, 0.0004, 0.0005, 0.001, 0.002, 0.005]
    # The sanitizer's allocator keeps its locks across a fork: a child forked
    # while another thread allocates can wait on them for ever, whatever the
    # module does. Against the sanitized module only the fork after the
    # creation runs.
    during = "0" if SANITIZED else "1"
    for result, delay in zip(run_children(FORK_SCRIPT, [[d, during] for d in delays], timeout=120), delays):
        assert result.returncode == 0, (delay, result.stderr)
        assert result.stdout.split() == ["during", "True", "after", "True"], (delay, result.stdout)


# Daemon threads loop over lock-releasing entries, one of them failing every
# time (its exception leaves while the lock is released), and the main thread
# returns: at exit each daemon thread is stopped when it asks for the lock back.
EXIT_SCRIPT = textwrap.dedent("""
    import array, sys, threading, time
    import veldra

    n = int(sys.argv[1])
    a = veldra.Tensor([((i * 7 + j * 3) % 11) / 11 + (n if i == j else 0) for i in range(n) for j in range(n)],
                      (n, n))
    singular = veldra.Tensor([1.0] * (n * n), (n, n))
    b = veldra.Tensor([1.0] * n, (n,))
    memory = array.array("d", [1.0] * (n * n))

    class Foreign:
        __array_interface__ = {"typestr": "<f8", "shape": (n, n), "data": (memory.buffer_info()[0], True),
                               "version": 3}

    calls = [lambda: veldra.solve(a, b), lambda: veldra.inverse(a), lambda: veldra.qr(a),
             lambda: veldra.cholesky(a), lambda: veldra.slogdet(a), lambda: veldra.asarray(Foreign()),
             lambda: veldra.solve(singular, b), lambda: veldra.eigh(a, "divide_and_conquer"),
             lambda: veldra.svd(a, "divide_and_conquer"), lambda: veldra.pinv(a),
             lambda: veldra.einsum("ij,jk->ik", a, a), lambda: a @ a]

    def loop(call):
        while True:
            try:
                call()
            except veldra.error:
                pass

    for call in calls:
        threading.Thread(target=loop, args=(call,), daemon=True).start()
    time.sleep(float(sys.argv[2]))
""")


def test_interpreter_exit_with_daemon_threads_inside_calls():
    cases = [(n, delay) for n in (70, 120) for delay in (0.05, 0.1, 0.2)]
    for result, case in zip(run_children(EXIT_SCRIPT, cases, timeout=120), cases):
        assert result.returncode == 0 and "terminate" not in result.stderr, (case, result.returncode,
                                                                            result.stderr[-2000:])


# A thread makes the process's first call of one family while the main thread
# forks again and again; each child makes a call of the same family at once.
# Parent, thread and children share one core, and the thread runs only while
# the main thread sleeps (SCHED_IDLE), so each child is forked after a chosen
# amount of the first call's progress: a random 0-50 us more than the last,
# up to 2 ms in all. A child that inherited a one-time initialisation half
# done by the thread would wait for it for ever.
FIRST_CALL_FORK_SCRIPT = textwrap.dedent("""
    import contextlib, ctypes, os, random, select, signal, sys, threading, time

    cpu, family, seed = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    os.sched_setaffinity(0, {cpu})
    ctypes.CDLL(None).prctl(29, 1, 0, 0, 0)  # PR_SET_TIMERSLACK of 1 ns: short sleeps end on time
    import veldra

    n = 72
    a = veldra.Tensor([((i * 7 + j * 3) % 11) / 11 + (n if i == j else 0) for i in range(n) for j in range(n)],
                      (n, n))
    v = veldra.Tensor([float(i % 5) for i in range(8192)])
    call = {
        "product": lambda: a @ a,
        "vector kernel": lambda: v @ v,
        "factorization": lambda: veldra.inverse(a),
        "eigen": lambda: veldra.eigh(a, "divide_and_conquer"),
        "svd": lambda: veldra.svd(a, "divide_and_conquer"),
        "einsum": lambda: veldra.einsum("ij,jk->ik", a, a),
    }[family]

    ready, go, returned = threading.Event(), threading.Event(), threading.Event()

    def first_call():
        os.sched_setscheduler(0, os.SCHED_IDLE, os.sched_param(0))  # this thread only
        ready.set()
        go.wait()
        call()
        returned.set()

    def child_computes():
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                call()
                os._exit(0)
            finally:
                os._exit(1)
        os.close(write_end)
        exited = select.select([read_end], [], [], 5)[0]
        os.close(read_end)
        if not exited:
            os.kill(pid, signal.SIGKILL)
        status = os.waitpid(pid, 0)[1]
        return "hang" if not exited else "computed" if status == 0 else f"status {status}"

    random.seed(seed)
    thread = threading.Thread(target=first_call)
    thread.start()
    ready.wait()
    go.set()
    given = 0.0
    outcome = "computed"
    while outcome == "computed" and not returned.is_set() and given < 0.002:
        outcome = child_computes()
        step = random.uniform(0, 0.00005)
        time.sleep(step)
        given += step
    with contextlib.suppress(ProcessLookupError):  # the rest of the first call at full speed
        os.sched_setscheduler(thread.native_id, os.SCHED_OTHER, os.sched_param(0))
    thread.join()
    print(outcome, f"after {given * 1e6:.0f} us")
""")

FIRST_CALL_FAMILIES = ["product", "vector kernel", "factorization", "eigen", "svd", "einsum"]


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator keeps its locks across a fork")
def test_children_forked_during_the_first_call_of_each_family_compute_at_once():
    attempts = [(family, seed) for family in FIRST_CALL_FAMILIES for seed in range(32)]
    results = run_children(FIRST_CALL_FORK_SCRIPT, attempts, pinned=True, timeout=120)
    failures = [(attempt, result.returncode, result.stdout, result.stderr[-500:])
                for attempt, result in zip(attempts, results)
                if result.returncode != 0 or not result.stdout.startswith("computed")]
    assert failures == []
