#!/usr/bin/env bash
# Builds the Debian packages from the build folder:
#   orbin       the product: the installation folder at /opt/orbin as
#               `cmake --install --component orbin` makes it, with the launcher,
#               the autostart entry, the kiosk seat's user unit, the icons, the
#               operator's settings in /etc/orbin, the update service's systemd
#               units and the maintainer scripts of packaging/deb;
#   orbin-demo  the stand-in streaming program and the demonstration pages
#               (component demo), depending on orbin of the same version.
# Writes <build>/orbin_<version>_amd64.deb and <build>/orbin-demo_<version>_amd64.deb
# and prints their paths, one a line. The dependencies come from dpkg-shlibdeps.
#
# The version is <client version>+<build number>: the client program's own
# version note, and a date stamp (UTC, YYYYMMDDHHMMSS) that only grows, so that
# successive builds install as upgrades. The stamp is the time of
# SOURCE_DATE_EPOCH when set, else the commit time of the checkout's HEAD
# (shallow clones have it too), else the time of the build (no git).
# Usage: package.sh [--no-build]
#   --no-build  package the build folder as it is (it must hold a full build)
# ORBIN_BUILD_DIR names the build folder (default <repo>/build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORBIN_BUILD_DIR:-$root/build}"
deb_files="$root/packaging/deb"
units="$root/packaging/systemd"

if [ "${1:-}" != --no-build ]; then
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh"
fi
build="$(cd "$build" && pwd)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/root"
opt="$stage/opt/orbin"
demo_stage="$work/demo"
demo_opt="$demo_stage/opt/orbin"

cmake --install "$build" --prefix "$opt" --component orbin --strip >/dev/null
cmake --install "$build" --prefix "$demo_opt" --component demo --strip >/dev/null
for program in orbin_cli update update_service liborbin_render.so html/not-configured.html; do
  if [ ! -f "$opt/$program" ]; then
    echo "package: $program is not in the build; build everything first" >&2
    exit 1
  fi
done
for part in html/index.html config/version.ini; do
  if [ ! -f "$demo_opt/$part" ]; then
    echo "package: the demo's $part is not in the build; build everything first" >&2
    exit 1
  fi
done
if ! find "$demo_opt/Vantor" -type f -name Vantor 2>/dev/null | grep -q .; then
  echo "package: the stand-in streaming program is not in the build; build everything first" >&2
  exit 1
fi

# The version note: a 20-byte note head (sizes, type, owner "orbin") and the text.
objcopy -O binary --only-section=.note.orbin.version "$opt/orbin_cli" "$work/note"
client_version="$(tail -c +21 "$work/note" | tr -d '\0')"
if ! [[ "$client_version" =~ ^[0-9][0-9.]*$ ]]; then
  echo "package: orbin_cli carries no usable version note ('$client_version')" >&2
  exit 1
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  stamp_time="$SOURCE_DATE_EPOCH"
elif stamp_time="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" && [ -n "$stamp_time" ]; then
  :
else
  stamp_time="$(date +%s)"
fi
if ! [[ "$stamp_time" =~ ^[0-9]+$ ]]; then
  echo "package: SOURCE_DATE_EPOCH is not a number of seconds ('$stamp_time')" >&2
  exit 1
fi
version="$client_version+$(date -u -d "@$stamp_time" +%Y%m%d%H%M%S)"
when="$(date -u -R -d "@$stamp_time")"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"

# A system installation: root's folder, told apart by this marker.
printf '# This folder is a system installation: settings in /etc/orbin, updates by orbin-update.service.\n' \
  >"$opt/config/system-install"
# The operator's settings: commented templates, kept over upgrades (conffiles);
# the defaults stay in /opt/orbin/config/.
install -D -m 644 "$deb_files/etc/config.ini" "$stage/etc/orbin/config.ini"
install -D -m 644 "$deb_files/etc/update.ini" "$stage/etc/orbin/update.ini"
for unit in orbin-update.socket orbin-update.service orbin-update.timer; do
  install -D -m 644 "$units/$unit" "$stage/lib/systemd/system/$unit"
done
install -D -m 644 "$units/user/orbin.service" "$stage/usr/lib/systemd/user/orbin.service"

install -D -m 644 "$deb_files/orbin.desktop" "$stage/usr/share/applications/orbin.desktop"
# The autostart entry is a link, not a conffile, so that it leaves with the
# package at `remove` (a conffile would stay until purge and start nothing).
install -D -m 644 "$deb_files/orbin-autostart.desktop" "$stage/usr/share/orbin/autostart/orbin.desktop"
mkdir -p "$stage/etc/xdg/autostart"
ln -s /usr/share/orbin/autostart/orbin.desktop "$stage/etc/xdg/autostart/orbin.desktop"
# Every size scripts/make-icons.sh draws.
sizes=0
for picture in "$opt"/html/img/app-*.png; do
  size="${picture##*/app-}"
  size="${size%.png}"
  install -D -m 644 "$picture" "$stage/usr/share/icons/hicolor/${size}x${size}/apps/orbin.png"
  sizes=$((sizes + 1))
done
[ "$sizes" -gt 0 ] || { echo "package: no icons in html/img" >&2; exit 1; }

# Copyright, a native package's changelog (one entry for this build) and the
# lintian overrides of a package.
docs() {
  local package="$1" tree="$2"
  local doc="$tree/usr/share/doc/$package"
  install -D -m 644 "$deb_files/copyright" "$doc/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Built from commit %s.\n\n -- orbin developers <packages@orbin.example>  %s\n' \
    "$package" "$version" "$commit" "$when" | gzip -9n >"$doc/changelog.gz"
  mkdir -p "$tree/usr/share/lintian/overrides"
  sed "s/^orbin:/$package:/" "$deb_files/lintian-overrides" >"$tree/usr/share/lintian/overrides/$package"
}
docs orbin "$stage"
docs orbin-demo "$demo_stage"

# Dependencies of every program and library below a folder.
shlibs_of() {
  local folder="$1" package="$2" elves=() f
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && elves+=("$f")
  done < <(find "$folder" -type f -print0)
  rm -rf "$work/debian"
  mkdir -p "$work/debian"
  printf 'Source: orbin\n\nPackage: %s\nArchitecture: amd64\n' "$package" >"$work/debian/control"
  (cd "$work" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
}

# Modes as Debian expects, a control file from its template, md5sums, and the
# package. Everything belongs to root (dpkg-deb --root-owner-group) and
# nothing is writable by anyone else. The capture helper's capability comes at
# installation.
# Usage: make_deb <package> <tree> <control template> <shlibs> <maintainer scripts...>
make_deb() {
  local package="$1" tree="$2" template="$3" shlibs="$4" size
  shift 4
  find "$tree" -type d -exec chmod 755 {} +
  find "$tree" -type f -perm /111 -exec chmod 755 {} +
  find "$tree" -type f ! -perm /111 -exec chmod 644 {} +
  # Installed-Size as dpkg-gencontrol counts it: KiB per file rounded up, one per folder or link.
  size="$(find "$tree" \( -type f -printf 'f %s\n' \) -o \( \( -type d -o -type l \) -printf 'd\n' \) |
    awk '$1 == "f" { n += int(($2 + 1023) / 1024) } $1 == "d" { n += 1 } END { print n }')"
  mkdir -p "$tree/DEBIAN"
  sed -e "s|@VERSION@|$version|g" -e "s|@SIZE@|$size|" -e "s|@SHLIBS@|$shlibs|" "$template" >"$tree/DEBIAN/control"
  chmod 644 "$tree/DEBIAN/control"
  [ $# -eq 0 ] || install -m 755 "$@" "$tree/DEBIAN/"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
    >"$tree/DEBIAN/md5sums"
  chmod 644 "$tree/DEBIAN/md5sums"
  local out="$build/${package}_${version}_amd64.deb"
  dpkg-deb --root-owner-group -Zxz --build "$tree" "$out" >/dev/null
  echo "$out"
}

shlibs="$(shlibs_of "$opt" orbin)"
[ -n "$shlibs" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
demo_shlibs="$(shlibs_of "$demo_opt" orbin-demo)"
[ -n "$demo_shlibs" ] || { echo "package: dpkg-shlibdeps found no dependencies of the demo" >&2; exit 1; }

mkdir -p "$stage/DEBIAN"
printf '%s\n' /etc/orbin/config.ini /etc/orbin/update.ini >"$stage/DEBIAN/conffiles"
chmod 644 "$stage/DEBIAN/conffiles"
make_deb orbin "$stage" "$deb_files/control.in" "$shlibs" \
  "$deb_files/preinst" "$deb_files/postinst" "$deb_files/prerm" "$deb_files/postrm"
make_deb orbin-demo "$demo_stage" "$deb_files/demo-control.in" "$demo_shlibs"
