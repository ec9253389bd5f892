#!/usr/bin/env bash
# Runs a command inside its own virtual X display with a window manager
# (openbox) and an XEmbed tray (trayer), then tears them down.
# Usage: with-x11.sh <command> [args...]
# ORBIN_X11_SCREEN overrides the screen size (default 1920x1080x24).
set -uo pipefail

screen="${ORBIN_X11_SCREEN:-1920x1080x24}"
tmp="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# -displayfd lets Xvfb choose a free display number and report it.
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -ac 3>"$tmp/display" 2>"$tmp/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
if ! [ -s "$tmp/display" ]; then
  echo "with-x11: Xvfb did not start" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$tmp/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11

# A session bus of its own, so GTK, WebKit and the tray do not touch the host's.
if command -v dbus-launch >/dev/null; then
  eval "$(dbus-launch --sh-syntax)"
  pids+=("$DBUS_SESSION_BUS_PID")
fi

# The display must answer before anyone connects to it.
for _ in $(seq 1 100); do
  xprop -root >/dev/null 2>&1 && break
  sleep 0.05
done

# Start the window manager and wait until it has claimed the screen; a window
# manager that fails to come up is started again, and without one we stop
# rather than run GUI tests in a broken session.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wm=""
for attempt in 1 2 3; do
  openbox --sm-disable >>"$tmp/openbox.log" 2>&1 &
  wm=$!
  for _ in $(seq 1 200); do
    wm_ready && break
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.05
  done
  wm_ready && kill -0 "$wm" 2>/dev/null && break
  kill "$wm" 2>/dev/null
  wm=""
  sleep 0.5
done
if [ -z "$wm" ]; then
  echo "with-x11: the window manager did not start" >&2
  cat "$tmp/openbox.log" >&2
  exit 1
fi
pids+=("$wm")

if [ "${ORBIN_X11_NO_TRAY:-0}" != 1 ] && command -v trayer >/dev/null; then
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 >"$tmp/trayer.log" 2>&1 &
  pids+=($!)
fi

# The display's first synthetic key event moves the core keyboard over to the
# XTEST device, and every client then re-reads its keymap and takes its key
# grabs again; a hotkey pressed in that moment was lost now and then. Make
# that switch here, before any program under test is running.
if command -v xdotool >/dev/null; then
  xdotool key shift >/dev/null 2>&1
fi

"$@"
rc=$?
exit $rc
