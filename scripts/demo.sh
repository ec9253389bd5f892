#!/usr/bin/env bash
# Runs the installed client and saves a screenshot of its main window.
# Usage: demo.sh <install-dir>
#   With a display (DISPLAY set): starts the client there, saves the
#   screenshot and leaves the client running.
#   Without one: starts a virtual display with a window manager and a tray,
#   runs the client, saves the screenshot and stops everything.
# The client is started as the updater starts it ("--update <pid>"), so it
# shows its window instead of handing over to the updater.
# ORBIN_SCREENSHOT names the picture (default <install-dir>/screenshot.png).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$(cd "${1:?usage: demo.sh <install-dir>}" && pwd)"
shot="${ORBIN_SCREENSHOT:-$prefix/screenshot.png}"

if [ -z "${DISPLAY:-}" ] && [ "${ORBIN_DEMO_INNER:-0}" != 1 ]; then
  ORBIN_DEMO_INNER=1 ORBIN_SCREENSHOT="$shot" exec "$root/scripts/with-x11.sh" "$0" "$prefix"
fi

log_today="$prefix/log/orbin_cli-$(date +%Y%m%d).log"
lines_before=0
[ -f "$log_today" ] && lines_before=$(wc -l <"$log_today")

"$prefix/orbin_cli" --update $$ &
client=$!

# The main window appears once its page has loaded and the client shows it.
shown=""
for _ in $(seq 1 120); do
  if ! kill -0 "$client" 2>/dev/null; then
    echo "the client ended early; its log:" >&2
    tail -n 20 "$log_today" >&2 || true
    exit 1
  fi
  if tail -n +"$((lines_before + 1))" "$log_today" 2>/dev/null | grep -q "load url=.*index.html"; then
    shown=$(xdotool search --onlyvisible --name "^Tessaly云电脑$" 2>/dev/null | head -n1 || true)
    [ -n "$shown" ] && break
  fi
  sleep 0.5
done
if [ -z "$shown" ]; then
  echo "the main window did not appear" >&2
  kill "$client" 2>/dev/null || true
  exit 1
fi
sleep 1.5  # let the page paint the facts it was sent
import -window root "$shot"
echo "screenshot of the main window: $shot"

if [ "${ORBIN_DEMO_INNER:-0}" = 1 ]; then
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
else
  echo "the client keeps running (pid $client); close it from its tray menu (退出)"
fi
