#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/ or $BUILD_DIR) and runs them. Each figure is the
# median of three repetitions of at least a second each; arguments go to every benchmark program and
# override these defaults (e.g. --benchmark_filter=Startup, --benchmark_repetitions=1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
export BUILD_DIR=${BUILD_DIR:-build-bench}
BUILD_TYPE=Release scripts/build.sh -DMIRELUND_BUILD_BENCH=ON -DBUILD_TESTING=OFF
DEFAULTS=(--benchmark_min_time=1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
for b in "$BUILD_DIR"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "${DEFAULTS[@]}" "$@"
done
