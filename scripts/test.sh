#!/usr/bin/env bash
# Set-up, then the whole test suite (unit, runtime and golden tests) through ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
KVOR_QUICK_BUILD=1 bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)"
