#!/usr/bin/env bash
# Installs dependencies, builds everything and runs every test with CTest.
# GUI tests start their own virtual display (scripts/with-x11.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# The fuzz targets live in their own clang tree; CTest runs each briefly.
ORBIN_FUZZ_BUILD_DIR="${ORBIN_FUZZ_BUILD_DIR:-$root/build-fuzz}" "$root/scripts/fuzz.sh" --build-only
cd "$build"
ctest --output-on-failure -j"${ORBIN_TEST_JOBS:-2}" "$@"
