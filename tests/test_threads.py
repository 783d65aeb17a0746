"""Thread cap and budget, and the worker pool as the process sees it."""

import json
import os
import textwrap

import pytest

import veldra
from veldra import _veldra
from child_support import run_child


def physical_cores():
    """Allowed CPUs grouped by (package, core) as sysfs reports them, ordered
    by their lowest CPU; None when the topology cannot be read."""
    cores = {}
    try:
        for cpu in sorted(os.sched_getaffinity(0)):
            base = f"/sys/devices/system/cpu/cpu{cpu}/topology/"
            with open(base + "core_id") as f:
                core = int(f.readline())
            with open(base + "physical_package_id") as f:
                package = int(f.readline())
            cores.setdefault((package, core), []).append(cpu)
    except (OSError, ValueError):
        return None
    return sorted(cores.values())


def expected_budget():
    cores = physical_cores()
    reported = os.cpu_count() or 1
    return min(len(cores), reported) if cores else reported


@pytest.fixture
def restore_cap():
    yield
    _veldra._set_num_threads(0)


@pytest.mark.parametrize("cap, expected", [
    (0, lambda hw: hw),
    (1, lambda hw: 1),
    (2, lambda hw: min(2, hw)),
    (3, lambda hw: min(3, hw)),
    (10**6, lambda hw: hw),
    (2**64 - 1, lambda hw: hw),
    (True, lambda hw: 1),
])
def test_budget_follows_the_cap(restore_cap, cap, expected):
    hw = expected_budget()
    _veldra._set_num_threads(cap)
    assert _veldra.get_num_threads() == expected(hw)
    assert veldra.get_num_threads() == expected(hw)


def test_package_layer_sets_the_cap(restore_cap):
    assert veldra.set_num_threads(1) is None
    assert veldra.get_num_threads() == 1
    veldra.set_num_threads(0)
    assert veldra.get_num_threads() == expected_budget()
    assert "set_num_threads" in veldra.__all__


@pytest.mark.parametrize("bad", [-1, 2**64, 2.0, "4", None])
def test_a_refused_cap_leaves_the_previous_one(restore_cap, bad):
    _veldra._set_num_threads(1)
    with pytest.raises(TypeError):
        _veldra._set_num_threads(bad)
    assert _veldra.get_num_threads() == 1


# Runs in a fresh interpreter so that the pool does not exist yet: the
# product is the process's first parallel loop.
POOL_PROBE = textwrap.dedent("""
    import json, os
    import veldra
    from veldra import _veldra

    def tasks():
        out = {}
        for tid in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("Cpus_allowed_list:"):
                        out[int(tid)] = line.split(":", 1)[1].strip()
        return out

    before = len(tasks())
    _veldra._set_num_threads(2)  # the cap must not shrink the pool
    n = 600
    a = veldra.Tensor([float((i * 7919) % 1000) / 1000 + (n if i % (n + 1) == 0 else 0)
                       for i in range(n * n)], (n, n))
    a @ a
    # Workers pin themselves once they run; give them a moment to do so.
    import time
    deadline = time.monotonic() + 10
    while True:
        after = tasks()
        del after[os.getpid()]
        if len(set(after.values())) == len(after) or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    print(json.dumps({"before": before, "workers": list(after.values())}))
""")


def expand(cpu_list):
    cpus = []
    for part in cpu_list.split(","):
        lo, _, hi = part.partition("-")
        cpus.extend(range(int(lo), int(hi or lo) + 1))
    return cpus


def test_pool_starts_with_the_first_loop_one_pinned_worker_per_core():
    result = run_child(POOL_PROBE)
    assert result.returncode == 0, result.stderr
    probe = json.loads(result.stdout)
    assert probe["before"] == 1, "threads exist before any parallel loop"
    workers = sorted(expand(mask) for mask in probe["workers"])
    cores = physical_cores()
    if cores:
        assert workers == cores
    else:
        allowed = sorted(os.sched_getaffinity(0))
        assert workers == [allowed] * ((os.cpu_count() or 1) - 1)
