#!/usr/bin/env bash
# Builds the Debian package orbin from the build folder: the installation folder
# as `cmake --install` makes it, at /opt/orbin, with the launcher, the autostart
# entry, the icons, the operator's settings in /etc/orbin, the update
# service's systemd units and the maintainer scripts of packaging/. Writes
# <build>/orbin_<version>_amd64.deb and prints its path; the version is the
# client program's own version note, the dependencies come from dpkg-shlibdeps.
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

cmake --install "$build" --prefix "$opt" --strip >/dev/null
for program in orbin_cli update update_service liborbin_render.so; do
  if [ ! -f "$opt/$program" ]; then
    echo "package: $program is not in the build; build everything first" >&2
    exit 1
  fi
done

# The version note: a 20-byte note head (sizes, type, owner "orbin") and the text.
objcopy -O binary --only-section=.note.orbin.version "$opt/orbin_cli" "$work/note"
version="$(tail -c +21 "$work/note" | tr -d '\0')"
if ! [[ "$version" =~ ^[0-9][0-9.]*$ ]]; then
  echo "package: orbin_cli carries no usable version note ('$version')" >&2
  exit 1
fi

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

install -D -m 644 "$deb_files/orbin.desktop" "$stage/usr/share/applications/orbin.desktop"
install -D -m 644 "$deb_files/orbin-autostart.desktop" "$stage/etc/xdg/autostart/orbin.desktop"
# Every size scripts/make-icons.sh draws.
sizes=0
for picture in "$opt"/html/img/app-*.png; do
  size="${picture##*/app-}"
  size="${size%.png}"
  install -D -m 644 "$picture" "$stage/usr/share/icons/hicolor/${size}x${size}/apps/orbin.png"
  sizes=$((sizes + 1))
done
[ "$sizes" -gt 0 ] || { echo "package: no icons in html/img" >&2; exit 1; }

doc="$stage/usr/share/doc/orbin"
install -D -m 644 "$deb_files/copyright" "$doc/copyright"
# A native package's changelog: one entry for this build.
when="$(git -C "$root" log -1 --format=%cD 2>/dev/null || date -R)"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
printf 'orbin (%s) unstable; urgency=medium\n\n  * Built from commit %s.\n\n -- orbin developers <packages@orbin.example>  %s\n' \
  "$version" "$commit" "$when" | gzip -9n >"$doc/changelog.gz"
install -D -m 644 "$deb_files/lintian-overrides" "$stage/usr/share/lintian/overrides/orbin"

# Modes as Debian expects; everything belongs to root (dpkg-deb --root-owner-group)
# and nothing is writable by anyone else. The capture helper's capability
# comes at installation.
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -perm /111 -exec chmod 755 {} +
find "$stage" -type f ! -perm /111 -exec chmod 644 {} +

# Dependencies of every program and library in the folder.
elves=()
while IFS= read -r -d '' f; do
  [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && elves+=("$f")
done < <(find "$opt" -type f -print0)
mkdir -p "$work/debian"
printf 'Source: orbin\n\nPackage: orbin\nArchitecture: amd64\n' >"$work/debian/control"
shlibs="$(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# Installed-Size as dpkg-gencontrol counts it: KiB per file rounded up, one per folder.
size="$(find "$stage" \( -type f -printf 'f %s\n' \) -o \( -type d -printf 'd\n' \) |
  awk '$1 == "f" { n += int(($2 + 1023) / 1024) } $1 == "d" { n += 1 } END { print n }')"
mkdir -p "$stage/DEBIAN"
sed -e "s|@VERSION@|$version|" -e "s|@SIZE@|$size|" -e "s|@SHLIBS@|$shlibs|" \
  "$deb_files/control.in" >"$stage/DEBIAN/control"
install -m 755 "$deb_files/postinst" "$deb_files/prerm" "$deb_files/postrm" "$stage/DEBIAN/"
printf '%s\n' /etc/orbin/config.ini /etc/orbin/update.ini /etc/xdg/autostart/orbin.desktop >"$stage/DEBIAN/conffiles"
(cd "$stage" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) \
  >"$stage/DEBIAN/md5sums"
chmod 644 "$stage/DEBIAN/control" "$stage/DEBIAN/conffiles" "$stage/DEBIAN/md5sums"

out="$build/orbin_${version}_amd64.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
echo "$out"
