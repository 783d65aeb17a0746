#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, tests and benchmarks
# need and the machine lacks; then makes the project's venv (Debian's python3
# with its NumPy, SciPy and pytest visible through --system-site-packages).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make binutils python3-dev python3-venv python3-numpy python3-scipy python3-pytest
          libgtest-dev libopenblas-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  /usr/bin/python3 -m venv --system-site-packages .venv
fi
