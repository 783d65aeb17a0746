#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests (also
# under AddressSanitizer with UndefinedBehaviorSanitizer, and the threading
# tests under ThreadSanitizer), then the Python tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh

echo "== build"
bash scripts/build.sh
echo "== C++ tests"
ctest --test-dir build --output-on-failure -j "$(nproc)"

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
BUILD_DIR=build-asan bash scripts/build.sh -DVELDRA_SANITIZE=address,undefined -DVELDRA_BUILD_MODULE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

echo "== threading tests under ThreadSanitizer"
BUILD_DIR=build-tsan bash scripts/build.sh -DVELDRA_SANITIZE=thread -DVELDRA_BUILD_MODULE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R "$(cat tests/cpp/tsan_suites.txt)"

echo "== Python tests"
.venv/bin/python -m pytest -q tests
