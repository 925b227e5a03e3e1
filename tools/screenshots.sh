#!/usr/bin/env bash
# Regenerates the README's screenshots under docs/screenshots/: the real program (a Release
# build in build/rel) on a private Xvfb, driven with xdotool as a person would, against the
# reference upload service over TLS with a throw-away certificate:
#   main-window.png     browsing sample photos, two of them queued
#   viewer-crop.png     a viewer with a 4x6 crop box and its print-resolution line
#   upload-progress.png the upload in progress (the service holds one part's answer)
#   upload-complete.png the completion message
# Needs Xvfb, xdotool, ImageMagick, python3, openssl and curl. Usage: tools/screenshots.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
out=${1:-"$top/docs/screenshots"}
build=${SENDRIFT_BUILD_DIR:-"$top/build/rel"}

./tools/ensure-deps.sh
for tool in Xvfb xdotool import convert python3 openssl curl cmake; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh: $tool is missing" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSENDRIFT_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target lmrlsd >/dev/null
program="$build/lmrlsd"

work=$(mktemp -d "${TMPDIR:-/tmp}/sendrift-shots.XXXXXX")
xvfb_pid=""
service_pid=""
app_pid=""
cleanup() {
  local pid
  for pid in "$app_pid" "$service_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- Sample photos: large enough for several 32 KiB parts each, so the upload shows progress.
samples="$work/Pictures/Holiday"
mkdir -p "$samples"
convert -size 1600x1200 gradient:skyblue-navy -fill gold -draw "circle 1200,300 1300,300" \
  -fill darkgreen -draw "rectangle 0,900 1600,1200" -quality 92 "$samples/beach.jpg"
convert -size 1200x1600 -seed 7 plasma:orange-purple -blur 0x3 -quality 92 "$samples/sunset.jpg"
convert -size 1600x1200 pattern:checkerboard -fill tomato -draw "circle 800,600 800,250" \
  -quality 92 "$samples/ball.jpg"
convert -size 1200x900 gradient:white-firebrick -swirl 180 -quality 92 "$samples/swirl.jpg"
convert -size 1600x1200 -seed 3 plasma:green-yellow -quality 92 "$samples/garden.jpg"
convert -size 900x700 gradient:lightyellow-teal -depth 8 -compress none "$samples/scan.tif"

# --- The reference service over TLS.
tls="$work/tls"
mkdir -p "$tls"
(umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$tls/key.pem" -out "$tls/cert.pem" -days 30 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" 2>/dev/null)
store="$work/received"
python3 "$top/tools/upload-service/upload_service.py" --host 127.0.0.1 --port 0 \
  --port-file "$work/service.port" --store "$store" --quiet \
  --tls-cert "$tls/cert.pem" --tls-key "$tls/key.pem" >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 1 100); do [ -s "$work/service.port" ] && break; sleep 0.1; done
port=$(cat "$work/service.port")
# /_control answers in clear text on the TLS port.
control() { curl -fsS "http://127.0.0.1:$port/_control?$1" >/dev/null; }
parts_sent() { grep -c '"command": "UploadPart"' "$store/log.jsonl" 2>/dev/null || true; }

# --- A private X server (it picks a free display number itself).
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 1 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
display=$(tr -dc 0-9 <"$work/display")
[ -n "$display" ] || { echo "screenshots.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

home="$work/home"
mkdir -p "$home"
# No window size stored: the first-run size. The completion dialog's Ok runs a browser
# command that does nothing.
printf 'browser=true %%u\n' >"$home/.lmupl"
chmod 600 "$home/.lmupl"
HOME="$home" SSL_CERT_FILE="$tls/cert.pem" "$program" -s "https://127.0.0.1:$port" \
  -d "$samples" >"$work/program.out" 2>&1 &
app_pid=$!

xdo() { xdotool "$@" 2>/dev/null; }
# Waits for a visible window of the program whose title matches the regular expression.
wait_window() {
  local w
  for _ in $(seq 1 200); do
    w=$(xdo search --all --onlyvisible --pid "$app_pid" --name "$1" | head -n1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  echo "screenshots.sh: no window titled '$1'" >&2
  return 1
}
# Waits for a visible window of the program other than the ones given.
wait_new_window() {
  local w
  for _ in $(seq 1 600); do
    for w in $(xdo search --all --onlyvisible --pid "$app_pid" --name '.*'); do
      case " $* " in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
    done
    sleep 0.1
  done
  echo "screenshots.sh: no new window" >&2
  return 1
}
keys() { xdo windowfocus --sync "$1"; xdo key --delay 40 "${@:2}"; }
type_text() { xdo windowfocus --sync "$1"; xdo type --delay 20 "$2"; }
click() { xdo windowfocus --sync "$1"; xdo mousemove --window "$1" "$2" "$3" click 1; }
# The window's part of the screen (with any dialog above it), made small.
shot() {
  local X Y WIDTH HEIGHT
  sleep 0.5
  eval "$(xdo getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage png:- |
    convert - -strip -colors 255 "png8:$work/$2"
  echo "  $2"
}

echo "Screenshots into $out"
main=$(wait_window "^Lumiroll Sendrift software: ")
sleep 3  # thumbnails
# The thumbnails of the first-run window (800x614 on this screen), in name order: ball,
# beach, garden, scan, sunset, swirl.
thumb_x() { echo $((253 + 92 * $1)); }
thumb_y=160

# (a) Browsing, two photos queued and a third selected.
click "$main" "$(thumb_x 4)" "$thumb_y"
keys "$main" ctrl+a
click "$main" "$(thumb_x 2)" "$thumb_y"
keys "$main" ctrl+a
click "$main" "$(thumb_x 5)" "$thumb_y"
xdo mousemove --window "$main" 600 330
sleep 1
shot "$main" main-window.png

# (b) A viewer with a 4x6 landscape crop box on a 4:3 photo, which the box trims.
xdo mousemove --window "$main" "$(thumb_x 1)" "$thumb_y" click --repeat 2 --delay 80 1
viewer=$(wait_window 'beach\.jpg \([0-9]+%\)$')
sleep 1
keys "$viewer" F10 Right Right Right Down Down Down Return
sleep 1
shot "$viewer" viewer-crop.png
keys "$viewer" ctrl+a  # queues it and closes the viewer
sleep 1
click "$main" "$(thumb_x 0)" "$thumb_y"
keys "$main" ctrl+a
sleep 0.5

# (c) The upload in progress: the service holds each part's answer until it is let go, so
# the picture is taken at a known point, a third of the way through.
control "stall=1:UploadPart"
keys "$main" ctrl+u
login=$(wait_window '^Login$')
type_text "$login" "test@example.com"
keys "$login" Tab
type_text "$login" "secret"
keys "$login" Return
album=$(wait_window '^AlbumName images$')
type_text "$album" "Holiday"
keys "$album" Return
for part in $(seq 1 10); do
  for _ in $(seq 1 400); do [ "$(parts_sent)" -ge "$part" ] && break; sleep 0.05; done
  [ "$part" = 10 ] && break
  control "stall=1:UploadPart"
  control "release=1"
done
sleep 1
shot "$main" upload-progress.png
control "reset=1"

# (d) The completion message, over the main window.
done_box=$(wait_new_window "$main")
sleep 1
shot "$main" upload-complete.png
keys "$done_box" Return
sleep 0.5
keys "$main" F10 Up Return  # File/Quit
for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
# Still running, the program is ended by the clean-up.
kill -0 "$app_pid" 2>/dev/null || app_pid=""

mkdir -p "$out"
for f in main-window viewer-crop upload-progress upload-complete; do
  cp "$work/$f.png" "$out/$f.png"
done
echo "Done: $(du -ch "$out"/*.png | tail -n1 | cut -f1) in $out"
