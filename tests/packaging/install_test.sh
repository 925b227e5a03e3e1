#!/usr/bin/env bash
# Installs the build into a scratch root and checks what a desktop needs of it; then, as
# root on a Debian system without the package, builds the .deb, installs it, starts the
# installed program and removes the package again.
set -euo pipefail
src=$1
bin=$2
id=example.lumiroll.Sendrift
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$src/art/desktop/$id.desktop" || fail "desktop entry does not validate"
appstreamcli validate --no-net "$src/art/desktop/$id.metainfo.xml" || fail "metainfo does not validate"
grep -q '^MimeType=.*image/jpeg;.*image/tiff;' "$src/art/desktop/$id.desktop" ||
  fail "desktop entry does not offer to open JPEG and TIFF files"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch/root" cmake --install "$bin" --prefix /usr/local >/dev/null
root="$scratch/root/usr/local"
[ -x "$root/bin/lmrlsd" ] || fail "lmrlsd not installed"
[ "$(readlink "$root/bin/lmrlsdplug")" = lmrlsd ] || fail "lmrlsdplug is not a link to lmrlsd"
[ -f "$root/share/applications/$id.desktop" ] || fail "desktop entry not installed"
[ -f "$root/share/metainfo/$id.metainfo.xml" ] || fail "metainfo not installed"
[ -f "$root/share/man/man1/lmrlsd.1" ] || fail "manual page not installed"
for size in 16 24 32 48 64 128 256; do
  icon="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  [ -f "$icon" ] || fail "no ${size}px icon"
  identify -format '%wx%h' "$icon" | grep -qx "${size}x${size}" || fail "${size}px icon has another size"
done
man -l "$root/share/man/man1/lmrlsd.1" >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "manual page does not format"
"$root/bin/lmrlsd" -v | grep -qx 'lmrlsd: version 1.1.0-6' || fail "installed lmrlsd -v"
"$root/bin/lmrlsdplug" -v | grep -qx 'lmrlsdplug: version 1.1.0-6' || fail "installed lmrlsdplug -v"
echo "installed layout ok"

if [ "$(id -u)" -ne 0 ] || ! command -v dpkg >/dev/null || ! command -v cpack >/dev/null; then
  echo "SKIP: the package test needs root and dpkg"
  exit 0
fi
if dpkg-query -W -f='${Status}' sendrift 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIP: a sendrift package is installed here already; not touching it"
  exit 0
fi
(cd "$scratch" && cpack --config "$bin/CPackConfig.cmake" -G DEB -B "$scratch/pkg" >/dev/null)
deb=$(ls "$scratch"/pkg/sendrift_*.deb)
dpkg-deb -f "$deb" Depends | grep -q 'libgtk2.0-0' || fail "package dependencies were not computed"
dpkg -i "$deb" >/dev/null
status=0
/usr/bin/lmrlsd -v | grep -qx 'lmrlsd: version 1.1.0-6' || status=1
[ -f "/usr/share/applications/$id.desktop" ] || status=1
dpkg -r sendrift >/dev/null
[ $status -eq 0 ] || fail "the installed package does not run"
[ ! -e /usr/bin/lmrlsd ] && [ ! -e /usr/bin/lmrlsdplug ] || fail "package removal left the program"
echo "package installs, runs and removes cleanly"
