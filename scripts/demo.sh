#!/usr/bin/env bash
# Installs what is missing, builds, and runs a short demonstration next to NumPy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
bash scripts/build.sh >/dev/null
exec .venv/bin/python scripts/demo.py
