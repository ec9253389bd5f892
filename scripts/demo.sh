#!/usr/bin/env bash
# Runs the installed client and saves a screenshot of its main window.
# Usage: demo.sh <install-dir>
#   With a display (DISPLAY set): starts the client there, saves the
#   screenshot and leaves the client running.
#   Without one: starts a virtual display with a window manager and a tray,
#   runs the client, saves the screenshot and stops everything.
# The hand-over: the client is started without arguments, so it starts the
# updater, which updates the installation from a loopback HTTPS update server
# (a test authority, a changed page and an added file, published and signed
# with orbin_publish from the build folder under a key made for the run, whose
# public half config/update.ini names), shows its window and starts the client
# again with "--update <pid>". A screenshot of the updater window is saved as
# <install-dir>/updater-screenshot.png. Without the updater or the publishing
# tool the client is started as the updater would start it ("--update <pid>").
# ORBIN_SCREENSHOT names the picture (default <install-dir>/screenshot.png).
# ORBIN_BUILD_DIR names the build folder (default <repo>/build).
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

build="${ORBIN_BUILD_DIR:-$root/build}"
publish_tool="$build/tools/publish/orbin_publish"
work="$(mktemp -d)"
config="$prefix/config/config.ini"
update_ini="$prefix/config/update.ini"
server_pid=""
cleanup_demo() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  [ -f "$work/config.ini.orig" ] && cp "$work/config.ini.orig" "$config"
  if [ -f "$work/update.ini.orig" ]; then cp "$work/update.ini.orig" "$update_ini"
  elif [ -f "$work/update.ini.none" ]; then rm -f "$update_ini"; fi
  rm -rf "$work"
}
trap cleanup_demo EXIT

client_pid() {
  local d
  for d in /proc/[0-9]*; do
    if [ "$(readlink "$d/exe" 2>/dev/null)" = "$prefix/orbin_cli" ]; then echo "${d#/proc/}"; return; fi
  done
}

if [ -x "$prefix/update" ] && [ -x "$publish_tool" ] && command -v openssl >/dev/null && command -v python3 >/dev/null; then
  # A test authority and a certificate for 127.0.0.1 signed by it.
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 \
    -subj "/CN=orbin demo authority" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$work/ext"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -out "$work/server.pem" -days 2 -extfile "$work/ext" 2>/dev/null

  # The update server: a second or so per answer, long enough to see the window.
  mkdir -p "$work/web"
  python3 "$root/tools/publish/serve_https.py" --root "$work/web" --cert "$work/server.pem" \
    --key "$work/server.key" --port-file "$work/port" --delay "${ORBIN_DEMO_SERVER_DELAY:-1.2}" &
  server_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  server="https://127.0.0.1:$(cat "$work/port")"

  # The new version: the main page changed, a file added; the updater itself unchanged.
  mkdir -p "$work/new" "$work/self"
  cp -a "$root/html" "$work/new/html"
  rm -f "$work/new/html/CMakeLists.txt"
  sed -i 's|<main>|<main>\n  <p class="notice" id="updated-note">已更新：本页由更新程序换成了新版本。</p>|' \
    "$work/new/html/index.html"
  echo "added by the update on $(date -u +%FT%TZ)" >"$work/new/html/update-note.txt"
  cp "$prefix/update" "$work/self/update"
  # Signed: a key pair for this run; the version rises with every run.
  "$publish_tool" keygen "$work/keys" >/dev/null
  version=$(date +%s)
  "$publish_tool" "$work/new" "$work/web" "$server" --manifest update/orbin/clients/latest.xml --files files/client \
    --key "$work/keys/update.key" --version "$version" >/dev/null
  "$publish_tool" "$work/self" "$work/web" "$server" --manifest update/orbin/clients/update.xml --files files/self \
    --key "$work/keys/update.key" --version "$version" >/dev/null

  # The installation's update server, for this run only.
  cp "$config" "$work/config.ini.orig"
  if grep -q '^;\?server=' "$config"; then
    sed -i "s|^;\?server=.*|server=$server|" "$config"
  else
    printf '\n[update]\nserver=%s\n' "$server" >>"$config"
  fi
  if [ -f "$update_ini" ]; then cp "$update_ini" "$work/update.ini.orig"; else touch "$work/update.ini.none"; fi
  if grep -q '^public_key=' "$update_ini" 2>/dev/null; then
    sed -i "s|^public_key=.*|public_key=$(cat "$work/keys/update.pub")|" "$update_ini"
  elif grep -q '^\[update\]' "$update_ini" 2>/dev/null; then
    sed -i "s|^\[update\]|[update]\npublic_key=$(cat "$work/keys/update.pub")|" "$update_ini"
  else
    mkdir -p "$prefix/config"
    printf '\n[update]\npublic_key=%s\n' "$(cat "$work/keys/update.pub")" >>"$update_ini"
  fi
  export ORBIN_CA_FILE="$work/ca.pem"

  updater_log="$prefix/log/updator-$(date +%Y%m%d).log"
  "$prefix/orbin_cli" || true
  echo "the client handed over to the updater (update server $server)"
  upd_shot="$prefix/updater-screenshot.png"
  rm -f "$upd_shot"
  for _ in $(seq 1 300); do
    window=$(xdotool search --onlyvisible --classname '^update$' 2>/dev/null | head -n1 || true)
    if [ -n "$window" ]; then
      sleep 1.5  # into the downloads
      import -window "$window" "$upd_shot" 2>/dev/null && break
    fi
    [ -n "$(client_pid)" ] && break
    sleep 0.1
  done
  if [ -s "$upd_shot" ]; then
    echo "screenshot of the updater window: $upd_shot"
  else
    echo "the updater window was not captured" >&2
  fi
  client=""
  for _ in $(seq 1 600); do
    client=$(client_pid)
    [ -n "$client" ] && break
    sleep 0.1
  done
  if [ -z "$client" ]; then
    echo "the updater did not start the client; its log:" >&2
    tail -n 30 "$updater_log" >&2 || true
    exit 1
  fi
  echo "the updater started the client again: $(tr '\0' ' ' <"/proc/$client/cmdline")"
  grep -a -E "need update file|\[update\] over|no need update|manifest refused|unsigned" "$updater_log" | tail -n 5 || true
  if grep -a -q "manifest refused" "$updater_log"; then
    echo "the signed update was refused; see $updater_log" >&2
  else
    echo "the update was signed (key $(cat "$work/keys/update.pub"))"
  fi
else
  "$prefix/orbin_cli" --update $$ &
  client=$!
fi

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
