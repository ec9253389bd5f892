#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: packages already installed are skipped, so a second run takes seconds.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake pkg-config ccache libgtest-dev libgmock-dev libbenchmark-dev
  # the page kit's type check (TypeScript itself is installed by that test, from npm)
  nodejs
  # common infrastructure
  libasio-dev libjsoncpp-dev libssl-dev libcurl4-openssl-dev libpugixml-dev libdeflate-dev zlib1g-dev
  # browser host and desktop integration
  libwebkit2gtk-4.1-dev libgtk-3-dev libkeybinder-3.0-dev libwnck-3-dev libx11-dev
  # the engine's sandbox of its web processes
  bubblewrap xdg-dbus-proxy
  # the tray icon's menu over D-Bus (StatusNotifierItem)
  libdbusmenu-glib-dev
  # the wallpaper schema that create_desk_image writes through GSettings
  gsettings-desktop-schemas
  # network diagnostics and the stand-in streaming client
  libpcap-dev libsdl2-dev
  # virtual display, window manager, tray, compositor, input driving and close requests for GUI tests
  # a font with Chinese glyphs for the client's pages
  fonts-wqy-microhei
  xvfb xauth openbox xdotool wmctrl trayer xcompmgr x11-utils dbus-x11 imagemagick
  # a Wayland session with XWayland, and gdbus for the tray test
  weston xwayland libglib2.0-bin dbus-daemon
  # servers used by tests and benchmarks
  openssl nginx-light wrk python3
  # the reference downloader of the updater benchmark
  curl
  # the Debian package (scripts/package.sh): dependencies, checks, the capture helper's capability
  dpkg-dev lintian libcap2-bin
  # the update service's tests: systemd-socket-activate and systemd-analyze; the package's
  # maintainer scripts: deb-systemd-helper
  systemd init-system-helpers
  # the fuzz targets: clang with libFuzzer and the sanitizers, and the symbolizer for their reports
  clang libclang-rt-14-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Some builds of nodejs carry npm (and conflict with the npm package).
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
