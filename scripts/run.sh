#!/usr/bin/env bash
# Installs the dependencies, builds and starts Mirelund. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh
exec build/bin/mirelund "$@"
