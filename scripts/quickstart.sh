#!/usr/bin/env bash
# Set-up, then compile and run an example program. Only the compiler is built (the
# runtime it links into programs is compiled from source on first use); the test
# suite is built by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TARGET=kvorc bash scripts/setup.sh
# The program is built into the build directory, never into the source tree.
./build/kvorc examples/hello.kvor --run -o build/hello
