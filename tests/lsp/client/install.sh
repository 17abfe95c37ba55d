#!/bin/sh
# Installs the pinned client library (package.json + package-lock.json beside this
# script) into the directory $1 with `npm ci`; skipped when the tree there was
# installed from the same lock file.
set -eu
src=$(cd "$(dirname "$0")" && pwd)
dest=$1
mkdir -p "$dest"
if cmp -s "$src/package-lock.json" "$dest/node_modules/.kvor-lock" 2>/dev/null; then
  exit 0
fi
cp "$src/package.json" "$src/package-lock.json" "$dest/"
npm ci --no-audit --no-fund --prefix "$dest"
cp "$src/package-lock.json" "$dest/node_modules/.kvor-lock"
