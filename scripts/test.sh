#!/usr/bin/env bash
# Installs the dependencies, builds and runs every test; then the core tests again under AddressSanitizer
# and UBSan with a short run of each fuzz target (scripts/sanitize.sh; SANITIZE=0 leaves that out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# The test build optimises less and keeps line tables only: about a third less compile time, and a
# failing test still names file and line.
scripts/build.sh -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure --parallel "${JOBS:-$(nproc)}" "$@")
if [ "${SANITIZE:-1}" != 0 ]; then
  scripts/sanitize.sh
fi
