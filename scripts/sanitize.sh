#!/usr/bin/env bash
# Builds the core library and the core-module tests with clang's AddressSanitizer and UBSan into
# build-asan/, gives each fuzz target a short run over its seeds, then runs the tests.
# SANITIZE_BUILD_DIR names another tree; arguments go to ctest; FUZZ_SMOKE_SECONDS (default 5) sets
# the fuzz run per target, 0 leaves it out.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${SANITIZE_BUILD_DIR:-build-asan}
source scripts/sanitizer-flags.sh

configure_sanitizer_tree "$BUILD_DIR" -DMIRELUND_BUILD_FUZZ=ON
cmake --build "$BUILD_DIR" --parallel "${JOBS:-$(nproc)}"
if [ "${FUZZ_SMOKE_SECONDS:-5}" != 0 ]; then
  scripts/fuzz.sh --smoke
fi

# Last, so that the test summary closes the output.
(cd "$BUILD_DIR" && ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" "$@")
