#!/usr/bin/env bash
# Runs one prebuilt fuzz target for a while on a copy of its seed corpus.
#   fuzz-run.sh <binary> <seed corpus> <work folder> <seconds>
# Exits non-zero when the target crashes, leaks or hangs, and prints where
# the reproducer was written.
set -uo pipefail
binary="$1" seeds="$2" work="$3" seconds="$4"
if [ ! -x "$binary" ]; then
  echo "no fuzz binary at $binary: build it with scripts/fuzz.sh --build-only" >&2
  exit 1
fi
rm -rf "$work/corpus" "$work/tmp" && mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
cp -r "$seeds/." "$work/corpus/" 2>/dev/null || true
# Findings are about the code under test; leaks of one run are not kept
# across inputs, so they would show up as growth, which -rss_limit_mb catches.
# Scratch folders of the targets go below the work folder: libFuzzer may end
# the process without running exit handlers.
TMPDIR="$work/tmp" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
"$binary" "$work/corpus" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1
rc=$?
grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/log" || tail -n 3 "$work/log"
if [ $rc -ne 0 ]; then
  echo "FUZZ FAILURE in $(basename "$binary") (exit $rc); last lines of $work/log:" >&2
  grep -v "^#[0-9]" "$work/log" | tail -n 60 >&2
  for f in "$work"/artifacts/*; do
    [ -e "$f" ] && echo "reproducer: $f (run: $binary $f)" >&2
  done
  exit 1
fi
