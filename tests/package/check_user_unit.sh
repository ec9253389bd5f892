#!/bin/sh
# systemd-analyze verify (as a user manager reads it) on the kiosk seat's user
# unit, with ExecStart aimed at the built client; and the unit starts the
# client itself (not the hand-over, whose first process ends at once) and
# restarts it only on a failure, so a quit from the tray stays quit.
# Usage: check_user_unit.sh <unit file> <orbin_cli program>
set -eu
unit="$1"
program="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
grep -qx 'ExecStart=/opt/orbin/orbin_cli --update 0' "$unit" || { echo "ExecStart is not the client itself"; exit 1; }
grep -qx 'Restart=on-failure' "$unit" || { echo "no Restart=on-failure"; exit 1; }
sed -e "s|^ExecStart=/opt/orbin/orbin_cli|ExecStart=$program|" \
    -e "s|^ConditionPathExists=/opt/orbin/orbin_cli|ConditionPathExists=$program|" "$unit" >"$work/orbin.service"
# verify prints what it finds; any output is a finding.
out="$(cd "$work" && XDG_RUNTIME_DIR="$work/runtime" SYSTEMD_LOG_LEVEL=notice \
  systemd-analyze --user verify --man=no "$work/orbin.service" 2>&1)" || {
  printf '%s\n' "$out"
  exit 1
}
if [ -n "$out" ]; then
  printf '%s\n' "$out"
  exit 1
fi
echo "user unit verified"
