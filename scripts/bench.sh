#!/usr/bin/env bash
# Runs every benchmark of bench/ and prints one table: each figure of the
# project next to a reference measured in the same run on this machine, their
# ratio, the goal and whether it is met. The same rows go to
# <build>/bench/results.json. Installs what is missing and builds first.
#
# Usage: scripts/bench.sh
# Environment (defaults in brackets):
#   ORBIN_BUILD_DIR [<repo>/build]
#   BENCH_SKIP_DEPS=1      do not run scripts/install-deps.sh
#   BENCH_SKIP             comma list of steps to leave out:
#                          host (round trips, start-up, idle), link, page_server, updater, fleet,
#                          netflow, process_watch, thread_hop
#   BENCH_CALLS [10000] BENCH_ROUNDS [3] BENCH_LAUNCHES [7] BENCH_IDLE [30]   (bench/host_compare)
#   BENCH_LINK_PACKETS [20000]                                              (bench/vantor_link)
#   BENCH_PAGE_SECONDS [5] BENCH_PAGE_ROUNDS [2]                            (bench/page_server.sh)
#   BENCH_CHECK_FILES [1000] BENCH_DOWNLOAD_FILES [100]                     (bench/updater)
#   BENCH_FLEET_SEATS [200] BENCH_FLEET_FILES [20] BENCH_FLEET_MIB [200] BENCH_BIG_MIB [1024]
#   BENCH_FLEET_ORIGIN_RATE [40m] BENCH_FLEET_TIMEOUT [1800] BENCH_FLEET_DIR [/tmp]  (bench/updater/fleet_bench.py)
#   BENCH_NETFLOW_SECONDS [5]                                               (bench/netdiag)
#   BENCH_HOP_CALLS [20000]                                                 (bench/thread_hop)
#   BENCH_EXTRA_PROCESSES [1000]                                            (bench/process_watch, host idle)
# Steps that start the client hold /tmp/orbin-e2e.lock, as its end-to-end tests do.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_BUILD_DIR:-$root/build}"
out="$build/bench"

if [ "${ORBIN_BENCH_INNER:-0}" != 1 ]; then
  set -e
  [ "${BENCH_SKIP_DEPS:-0}" = 1 ] || "$root/scripts/install-deps.sh"
  ORBIN_BUILD_DIR="$build" "$root/scripts/build.sh"
  rm -rf "$out/install"
  cmake --install "$build" --prefix "$out/install" >/dev/null
  set +e
  export ORBIN_BENCH_INNER=1
  if [ -z "${DISPLAY:-}" ]; then
    exec "$root/scripts/with-x11.sh" "$0" "$@"
  fi
fi

rows="$out/rows.jsonl"
: >"$rows"
skip=",${BENCH_SKIP:-},"
wanted() { [[ "$skip" != *",$1,"* ]]; }
lock() { flock /tmp/orbin-e2e.lock "$@"; }

# One step: its own output is shown and kept in <build>/bench/<name>.log.
step() {
  local name=$1
  shift
  echo
  echo "== $name"
  "$@" 2>&1 | tee "$out/$name.log"
  local rc=${PIPESTATUS[0]}
  [ "$rc" = 0 ] || echo "($name ended with status $rc)"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

if wanted host; then
  step host_compare lock python3 "$root/bench/host_compare/host_compare.py" "$build" "$out/install" "$rows"
fi
if wanted link; then
  step vantor_link lock env ORBIN_LINK_ONLY="$build/bench/vantor_link/link_only" \
    python3 "$root/bench/vantor_link/link_bench.py" "$build/client/app/orbin_cli" \
    "$build/client/browser/render/liborbin_render.so" "$root" "${BENCH_LINK_PACKETS:-20000}"
  python3 "$root/bench/rows.py" parse vantor_link "$out/vantor_link.log" "$rows"
fi
if wanted page_server; then
  step page_server env DURATION="${BENCH_PAGE_SECONDS:-5}" ROUNDS="${BENCH_PAGE_ROUNDS:-2}" \
    "$root/bench/page_server.sh" "$build"
  python3 "$root/bench/rows.py" parse page_server "$out/page_server.log" "$rows"
fi
if wanted updater; then
  step updater "$root/bench/updater/update_bench.sh" "$build" "${BENCH_CHECK_FILES:-1000}" \
    "${BENCH_DOWNLOAD_FILES:-100}"
  python3 "$root/bench/rows.py" parse updater "$out/updater.log" "$rows"
fi
if wanted fleet; then
  # The caching proxy and the origin are nginx; installed here when missing,
  # whatever BENCH_SKIP_DEPS says.
  nginx_bin=$(PATH="$PATH:/usr/sbin:/sbin" command -v nginx || true)
  if [ -z "$nginx_bin" ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nginx-light
    nginx_bin=/usr/sbin/nginx
  fi
  step fleet lock python3 "$root/bench/updater/fleet_bench.py" "$build/updater/update" \
    "$build/tools/publish/orbin_publish" "$nginx_bin"
  python3 "$root/bench/rows.py" parse fleet "$out/fleet.log" "$rows"
fi
if wanted netflow; then
  step netflow "$build/bench/netdiag/netflow_bench" "${BENCH_NETFLOW_SECONDS:-5}"
  python3 "$root/bench/rows.py" parse netflow "$out/netflow.log" "$rows"
fi

if wanted process_watch; then
  step process_watch "$build/bench/process_watch/process_watch_bench" "${BENCH_EXTRA_PROCESSES:-1000}"
  read -r _ bw bp < <(grep '^base ' "$out/process_watch.log")
  read -r _ n cw cp < <(grep '^crowded ' "$out/process_watch.log")
  python3 "$root/bench/rows.py" add "$rows" "look for the streaming client by name: kept names (vs reading every name)" \
    "${bw:-nan}" "${bp:-nan}" "us" "ratio<=0.1"
  python3 "$root/bench/rows.py" add "$rows" "the same look with ${n:-?} more processes: kept names (vs reading every name)" \
    "${cw:-nan}" "${cp:-nan}" "us" "ratio<=0.1"
fi

if wanted thread_hop; then
  step thread_hop "$build/bench/thread_hop/thread_hop_bench" "${BENCH_HOP_CALLS:-20000}"
  read -r _ hop alone < <(grep '^hop ' "$out/thread_hop.log")
  python3 "$root/bench/rows.py" add "$rows" \
    "a call's hop main loop > command thread > main loop, per call (vs kept on the main loop)" \
    "${hop:-nan}" "${alone:-nan}" "us" "-"
fi

echo
echo "== results ($(nproc) cores, load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$(( $(date +%s) - started )) s)"
python3 "$root/bench/rows.py" table "$rows" "$out/results.json"
echo "written: $out/results.json"
