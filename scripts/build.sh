#!/usr/bin/env bash
# Configures and builds the project into build/ (or $ORBIN_BUILD_DIR) with two jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_BUILD_DIR:-$root/build}"
launcher=()
# ccache keeps rebuilds of a fresh clone short; paths below the tree are hashed
# relative to it, so clones and worktrees share one cache.
if command -v ccache >/dev/null 2>&1; then
  ccache="env;CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;ccache"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$ccache" -DCMAKE_CXX_COMPILER_LAUNCHER="$ccache")
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE="${ORBIN_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${ORBIN_JOBS:-2}"
