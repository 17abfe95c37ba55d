#!/usr/bin/env bash
# Set-up, then compile and run an example program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
./build/kvorc examples/hello.kvor --run
