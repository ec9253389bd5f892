#!/usr/bin/env bash
# Builds the libFuzzer targets in their own clang tree and runs each one.
#   scripts/fuzz.sh [seconds per target, default 20] [target...]
#   scripts/fuzz.sh --build-only
#   scripts/fuzz.sh --merge [target...]
# The tree is build-fuzz/ (or $ORBIN_FUZZ_BUILD_DIR); runs work in
# build-fuzz/runs/<target>/ on a copy of fuzz/corpus/<target>/. Every target
# runs; the exit is non-zero when one failed, and each failure prints its
# reproducer's path. --merge folds what the last runs found into the seed
# corpora, keeping only inputs that add coverage (libFuzzer -merge=1).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(fuzz_vantor_packet fuzz_page_commands fuzz_manifest fuzz_local_data fuzz_ini
         fuzz_page_request fuzz_log_format fuzz_registry)

build_only=0
merge=0
seconds=20
if [ "${1:-}" = "--build-only" ]; then build_only=1; shift; fi
if [ "${1:-}" = "--merge" ]; then merge=1; shift; fi
if [ $build_only -eq 0 ] && [ $merge -eq 0 ] && [ $# -gt 0 ]; then seconds="$1"; shift; fi
if [ $# -gt 0 ]; then targets=("$@"); fi

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORBIN_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j"${ORBIN_JOBS:-2}" --target "${targets[@]}"
# The page-command target refuses to start while a command of the table is in
# none of its lists; a start without runs says so at build time already.
for t in "${targets[@]}"; do
  if [ "$t" = fuzz_page_commands ] && ! out="$(ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/$t" -runs=0 2>&1)"; then
    printf '%s\n' "$out" | grep -v '^INFO' >&2
    echo "fuzz_page_commands does not start" >&2
    exit 1
  fi
done
[ $build_only -eq 1 ] && exit 0

if [ $merge -eq 1 ]; then
  for t in "${targets[@]}"; do
    [ -d "$build/runs/$t/corpus" ] || continue
    fresh="$build/merge/$t"
    rm -rf "$fresh" "$build/merge/tmp" && mkdir -p "$fresh" "$build/merge/tmp"
    TMPDIR="$build/merge/tmp" ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/$t" -merge=1 -rss_limit_mb=2048 -timeout=25 -max_len=8192 \
      "$fresh" "$root/fuzz/corpus/$t" "$build/runs/$t/corpus" >"$build/merge/$t.log" 2>&1
    rm -rf "$root/fuzz/corpus/$t" && mv "$fresh" "$root/fuzz/corpus/$t"
    echo "$t: $(ls "$root/fuzz/corpus/$t" | wc -l) inputs, $(du -sh "$root/fuzz/corpus/$t" | cut -f1)"
  done
  exit 0
fi

failed=()
for t in "${targets[@]}"; do
  echo "== $t (${seconds}s)"
  "$root/scripts/fuzz-run.sh" "$build/fuzz/$t" "$root/fuzz/corpus/$t" "$build/runs/$t" "$seconds" || failed+=("$t")
done
if ((${#failed[@]})); then
  echo "failing fuzz targets: ${failed[*]}" >&2
  exit 1
fi
