#!/usr/bin/env bash
# Installs dependencies, builds, installs the installation folder with the demo
# into install/ (or $ORBIN_INSTALL_DIR) and runs the client from it. With no display, the client
# runs inside a virtual display and a screenshot of its screen is saved.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_BUILD_DIR:-$root/build}"
prefix="${ORBIN_INSTALL_DIR:-$root/install}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
# The product and the demo (the stand-in streaming program and the
# demonstration pages, whose index.html is the main page).
cmake --install "$build" --prefix "$prefix" --component orbin >/dev/null
cmake --install "$build" --prefix "$prefix" --component demo >/dev/null
echo "installed into $prefix"
if [ ! -x "$prefix/orbin_cli" ]; then
  echo "the client program is not built yet; build and install only"
  exit 0
fi
exec "$root/scripts/demo.sh" "$prefix"
