#!/usr/bin/env bash
# Idle cost of the client: CPU time used by orbin_cli and its web processes
# while nothing happens, with the main page and the hover ball open, first
# without and then with the stand-in streaming client's window on screen.
# Usage: idle_cost.sh <install-dir> <stand-in Vantor program> [seconds per phase, default 30]
# Runs inside its own virtual display when none is set. Prints the share of
# one core per phase and its ratio to the 1 % goal.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
install="$(cd "${1:?usage: idle_cost.sh <install-dir> <Vantor> [seconds]}" && pwd)"
vantor="$(realpath "${2:?stand-in Vantor program}")"
seconds="${3:-30}"

if [ -z "${DISPLAY:-}" ]; then
  exec "$root/scripts/with-x11.sh" "$0" "$install" "$vantor" "$seconds"
fi

work="$(mktemp -d)"
client=""
stand_in=""
cleanup() {
  [ -n "$stand_in" ] && kill "$stand_in" 2>/dev/null
  [ -n "$client" ] && kill "$client" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A private copy of the installation whose main page also opens the ball.
cp -a "$install/." "$work/"
rm -rf "$work/log"
sed -i 's|</body>|<script>Orbin.call("pop_wnd", {wnd_id:"hoverball", url: location.href.replace(/index.html.*/, "hoverBall.html"), location:"right_top", width:96, height:96, osr:true, is_top:true});</script></body>|' \
  "$work/html/index.html"

export XDG_RUNTIME_DIR="$work"
"$work/orbin_cli" --update $$ >/dev/null 2>&1 &
client=$!

for _ in $(seq 1 120); do
  xdotool search --onlyvisible --name "^Tessaly云电脑$" >/dev/null 2>&1 && break
  sleep 0.5
done

# CPU ticks of the client and every process below it.
ticks() {
  local total=0 p
  for p in $client $(pgrep -P "$client" 2>/dev/null); do
    [ -r "/proc/$p/stat" ] || continue
    # utime and stime are fields 14 and 15; the name field may hold spaces.
    local rest
    rest="$(sed 's/^.*) //' "/proc/$p/stat")"
    set -- $rest
    total=$((total + ${12} + ${13}))
  done
  echo "$total"
}

measure() {
  sleep 5  # let start-up work settle
  local t0 t1 hz
  hz=$(getconf CLK_TCK)
  t0=$(ticks)
  sleep "$seconds"
  t1=$(ticks)
  awk -v d=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v name="$1" \
    -v ref="$reference" \
    'BEGIN { pct = 100 * d / hz / s; printf "%-34s %6.2f %% of one core  (%.2f x the 1 %% goal, %.2f x the bare loop)\n", name, pct, pct / 1.0, (ref > 0 ? pct / ref : 0) }'
}

# Reference: what waking every 0.5 ms costs on this machine by itself, i.e.
# a keeper that never rests.
reference=$(python3 -c '
import os, time
t0 = os.times(); end = time.monotonic() + 5
while time.monotonic() < end: time.sleep(0.0005)
t1 = os.times()
print("%.2f" % (100 * ((t1.user - t0.user) + (t1.system - t0.system)) / 5))')
echo "reference: a bare 0.5 ms wake-up loop costs ${reference} % of one core here"
echo "idle cost over ${seconds} s per phase"
measure "main page + ball, no stream window"
"$vantor" --size 1280x720 >/dev/null 2>&1 &
stand_in=$!
sleep 2
measure "main page + ball + stream window"
