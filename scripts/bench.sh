#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them; arguments go to every benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
BUILD_DIR=build-bench BUILD_TYPE=Release scripts/build.sh -DMIRELUND_BUILD_BENCH=ON -DBUILD_TESTING=OFF
for b in build-bench/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
