#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ORBIN_BUILD_DIR) with two jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ORBIN_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build" -j"${ORBIN_JOBS:-2}"
