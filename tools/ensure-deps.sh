#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, skipping what is
# already there so that a warm machine does not wait on the package manager.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtk2.0-dev libimlib2-dev libjpeg62-turbo-dev libtiff-dev libx11-dev
  libssl-dev openssl
  libgtest-dev libgmock-dev
  xvfb xauth xdotool imagemagick curl
  python3
)
if [ "${1:-}" = "--test" ]; then
  # Headless Chromium opens the service's pages in the end-to-end tests; the desktop entry
  # and AppStream data are validated.
  packages+=(chromium desktop-file-utils appstream)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
