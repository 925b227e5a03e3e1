#!/usr/bin/env bash
# Remakes the desktop icons under art/icons from the program's own window icon, so the menu
# entry and the window show the same picture. Small sizes are resampled; sizes that are a
# whole multiple of the 32-pixel original are scaled pixel for pixel to stay crisp.
set -euo pipefail
cd "$(dirname "$0")/.."
src=art/pictures/application.xpm
id=example.lumiroll.Sendrift
for size in 16 22 24 32 48 64 128 256; do
  dir=art/icons/hicolor/${size}x${size}/apps
  mkdir -p "$dir"
  if [ $((size % 32)) -eq 0 ]; then
    convert "$src" -filter point -resize "${size}x${size}" -strip "$dir/$id.png"
  else
    convert "$src" -filter Lanczos -resize "${size}x${size}" -strip "$dir/$id.png"
  fi
done
