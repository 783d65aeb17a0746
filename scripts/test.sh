#!/usr/bin/env bash
# Installs what is missing, builds (the C++ benchmarks too, so that a change
# that breaks one is caught), and runs every test: the C++ and Python tests on
# the release build, both again on one build with AddressSanitizer
# and UndefinedBehaviorSanitizer (the module included), and the threaded C++
# suites under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
# NumPy's LAPACK, the Python tests' oracle, runs on one thread: its spinning
# threads slow the oracle's calls a thousandfold on a busy machine, and its
# results do not depend on them.
export OPENBLAS_NUM_THREADS=1

echo "== build"
bash scripts/build.sh -DVELDRA_BUILD_BENCH=ON
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"
echo "== Python tests"
.venv/bin/python -m pytest -q tests

echo "== build with AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan bash scripts/build.sh -DVELDRA_SANITIZE=address,undefined -DVELDRA_BUILD_MODULE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >/dev/null
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
echo "== Python tests against the sanitized module"
# The interpreter is not instrumented, so the sanitizer runtimes are preloaded;
# leak detection is off, since the interpreter keeps its own allocations to
# the end; a malloc beyond memory returns null, as it does outside the
# sanitizer; any report ends the run, and output is captured at the Python level
# only, so that a report reaches the log.
sanitizer_runtimes="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
LD_PRELOAD="$sanitizer_runtimes" \
  ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  VELDRA_TEST_BUILD=build-asan VELDRA_TEST_SANITIZED=1 \
  .venv/bin/python -m pytest -q -p no:cacheprovider --capture=sys tests

echo "== threaded C++ suites (names ending in Threads) under ThreadSanitizer"
BUILD_DIR=build-tsan bash scripts/build.sh -DVELDRA_SANITIZE=thread -DVELDRA_BUILD_MODULE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R '^[A-Za-z0-9_]*Threads(/[0-9]+)?\.'
