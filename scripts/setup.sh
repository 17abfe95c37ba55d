#!/usr/bin/env bash
# Installs what kvorc needs on Debian 12 (as root, or through sudo) and builds it.
# Idempotent: packages already present are not fetched again, the build is incremental.
# Environment: BUILD_DIR (default build), KVOR_SANITIZE=1 for an ASan/UBSan build,
# KVOR_TSAN=1 for a ThreadSanitizer build (project builds, tasks; not with KVOR_SANITIZE),
# BUILD_TARGET to build one target only (e.g. kvorc) instead of everything,
# KVOR_QUICK_BUILD=1 for a build that compiles fast (-O1, no debug information).
set -euo pipefail
cd "$(dirname "$0")/.."

# libzstd-dev: LLVM's static components name it, and the LLVM object module links those.
packages=(build-essential cmake ninja-build python3 llvm-22-dev lld-22 zlib1g-dev libzstd-dev
          libcurl4-openssl-dev libssl-dev libgtest-dev git openssl ca-certificates valgrind)
# Node.js and npm run the language-server client test; only installed when node is absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

build_dir=${BUILD_DIR:-build}
sanitize=OFF
[ "${KVOR_SANITIZE:-0}" = "1" ] && sanitize=ON
tsan=OFF
[ "${KVOR_TSAN:-0}" = "1" ] && tsan=ON
config=(-DKVOR_SANITIZE="$sanitize" -DKVOR_TSAN="$tsan")
# KVOR_QUICK_BUILD=1 (the test suite's build): -O1 without debug information, which
# halves the compile time; the compiler's output does not depend on how it was built.
if [ "${KVOR_QUICK_BUILD:-0}" = "1" ]; then
  config+=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG")
fi
cmake -S . -B "$build_dir" -G Ninja "${config[@]}" >/dev/null
target_args=()
[ -n "${BUILD_TARGET:-}" ] && target_args=(--target "$BUILD_TARGET")
cmake --build "$build_dir" -j "$(nproc)" "${target_args[@]}"
