#!/bin/sh
# systemd-analyze verify on the update service's units, with ExecStart aimed
# at the built program (the installed one is not on this machine).
# Usage: check_units.sh <units folder> <update_service program>
set -eu
units="$1"
program="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for unit in orbin-update.socket orbin-update.service orbin-update.timer; do
  sed "s|^ExecStart=/opt/orbin/update_service|ExecStart=$program|" "$units/$unit" >"$work/$unit"
done
# verify prints what it finds; any output is a finding.
out="$(cd "$work" && SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no \
  "$work/orbin-update.socket" "$work/orbin-update.service" "$work/orbin-update.timer" 2>&1)" || {
  printf '%s\n' "$out"
  exit 1
}
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  exit 1
fi
# The timer's runs wait a random delay, so seats started together do not ask
# the server together (a watcher's request through the socket is answered at once).
grep -Eq '^RandomizedDelaySec=[1-9]' "$units/orbin-update.timer" || {
  echo "orbin-update.timer: no randomized delay"
  exit 1
}
echo "units verified"
