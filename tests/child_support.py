"""Child interpreters for the tests that need a fresh process. A child runs a
script with the package under test importable, and the test fails when the
child's standard error holds a sanitizer report, whatever its exit status: a
report from a thread that the interpreter's exit cuts short leaves it at 0."""

import os
import subprocess
import sys
import tempfile
import time

SANITIZER_REPORTS = ("runtime error:", "ERROR: AddressSanitizer", "WARNING: ThreadSanitizer")


def assert_no_sanitizer_report(stderr):
    reports = [line for line in stderr.splitlines() if any(report in line for report in SANITIZER_REPORTS)]
    assert reports == [], "a child interpreter's standard error holds a sanitizer report:\n" + stderr[-3000:]


def _command(script, arguments):
    return [sys.executable, "-c", script, *map(str, arguments)]


def _environment(env):
    return dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {}))


def run_child(script, *arguments, env=None, timeout=300):
    """Runs script in a child interpreter with the given arguments and extra
    environment variables; returns its CompletedProcess (text output)."""
    result = subprocess.run(_command(script, arguments), capture_output=True, text=True, env=_environment(env),
                            timeout=timeout)
    assert_no_sanitizer_report(result.stderr)
    return result


class _Child:
    """A running child whose output goes to files, so that a child that
    writes much never blocks on a pipe nobody reads yet."""

    def __init__(self, command, cpu):
        self.cpu = cpu
        self.out = tempfile.TemporaryFile("w+")
        self.err = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen(command, stdout=self.out, stderr=self.err, text=True, env=_environment(None))

    def result(self):
        self.out.seek(0)
        self.err.seek(0)
        result = subprocess.CompletedProcess(self.process.args, self.process.returncode, self.out.read(),
                                             self.err.read())
        self.out.close()
        self.err.close()
        return result


def run_children(script, argument_lists, pinned=False, timeout=300):
    """Runs script once per argument list, all at the same time, or with
    pinned=True at most one child per allowed CPU at a time, each given the
    CPU to pin itself to as its first argument. Returns the CompletedProcess
    of each run, in the order of argument_lists."""
    free = sorted(os.sched_getaffinity(0)) if pinned else []
    pending = list(enumerate(argument_lists))
    running, results = {}, [None] * len(pending)
    deadline = time.monotonic() + timeout
    try:
        while pending or running:
            while pending and (free or not pinned):
                index, arguments = pending.pop(0)
                cpu = free.pop() if pinned else None
                prefix = [cpu] if pinned else []
                running[index] = _Child(_command(script, [*prefix, *arguments]), cpu)
            finished = [index for index, child in running.items() if child.process.poll() is not None]
            for index in finished:
                child = running.pop(index)
                results[index] = child.result()
                if pinned:
                    free.append(child.cpu)
            if not finished:
                assert time.monotonic() < deadline, "the child interpreters did not finish in time"
                time.sleep(0.001)
    finally:
        for child in running.values():
            child.process.kill()
            child.process.wait()
            child.result()
    for result in results:
        assert_no_sanitizer_report(result.stderr)
    return results
