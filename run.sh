#!/usr/bin/env bash
# Installs what is missing, builds the program, starts the reference upload service on
# loopback and the program pointed at it, browsing a folder of sample photos.
# With no DISPLAY the program runs under Xvfb and a screenshot is saved.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

# Encrypted uploads: the reference service speaks TLS with a throw-away self-signed
# certificate (made once with openssl under the run build folder) and the program is
# pointed at it with -s https://127.0.0.1:PORT, trusting that certificate through
# SSL_CERT_FILE. SENDRIFT_RUN_TLS=0 runs plain HTTP instead.
use_tls=${SENDRIFT_RUN_TLS:-1}

./tools/ensure-deps.sh

build="$top/build/run"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDRIFT_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target lmrlsd

# Sample photos, made once.
samples="$build/samples"
if [ ! -f "$samples/.made" ]; then
  mkdir -p "$samples/Holiday" "$samples/Family"
  convert -size 1600x1200 gradient:skyblue-navy -fill gold -draw "circle 1200,300 1300,300" \
    -fill darkgreen -draw "rectangle 0,900 1600,1200" "$samples/Holiday/beach.jpg"
  convert -size 1200x1600 plasma:orange-purple -blur 0x4 "$samples/Holiday/sunset.jpg"
  convert -size 1024x768 pattern:checkerboard -fill tomato -draw "circle 512,384 512,150" \
    "$samples/Holiday/ball.jpg"
  convert -size 800x600 gradient:white-firebrick -swirl 180 "$samples/Family/swirl.jpg"
  convert -size 640x480 plasma:green-yellow "$samples/Family/garden.jpg"
  convert -size 900x700 gradient:lightyellow-teal -depth 8 -compress none "$samples/Family/scan.tif"
  touch "$samples/.made"
fi

state="$build/state"
mkdir -p "$state"
# The program's own first-run size is small; give the demo room to show the photos.
if [ ! -f "$state/.lmupl" ]; then
  printf 'version=1.1.0\nmainWidth=900\nmainHeight=680\n' >"$state/.lmupl"
  chmod 600 "$state/.lmupl"
fi
server_args=()
program_env=(HOME="$state")
service_pid=""
xvfb_pid=""
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

service="$top/tools/upload-service/upload_service.py"
if [ -f "$service" ]; then
  tls_args=()
  scheme=""
  if [ "$use_tls" = 1 ]; then
    tls="$build/tls"
    if [ ! -s "$tls/cert.pem" ] || [ ! -s "$tls/key.pem" ]; then
      command -v openssl >/dev/null || { echo "use_tls=1 needs the openssl command" >&2; exit 1; }
      mkdir -p "$tls"
      (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$tls/key.pem" -out "$tls/cert.pem" -days 3650 -subj "/CN=127.0.0.1" \
        -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" 2>/dev/null)
    fi
    tls_args=(--tls-cert "$tls/cert.pem" --tls-key "$tls/key.pem")
    scheme="https://"
    program_env+=(SSL_CERT_FILE="$tls/cert.pem")
  fi
  portfile="$state/service.port"
  rm -f "$portfile"
  python3 "$service" --host 127.0.0.1 --port 0 --port-file "$portfile" \
    --store "$state/received" "${tls_args[@]}" >"$state/service.log" 2>&1 &
  service_pid=$!
  for _ in $(seq 1 50); do [ -s "$portfile" ] && break; sleep 0.1; done
  port=$(cat "$portfile")
  echo "Reference upload service on ${scheme}127.0.0.1:$port (test account: test@example.com / secret)"
  echo "  received photos are stored under $state/received"
  server_args=(-s "${scheme}127.0.0.1:$port")
fi

if [ -z "${DISPLAY:-}" ]; then
  # shellcheck source=tools/xvfb-start.sh
  . ./tools/xvfb-start.sh
  start_private_xvfb
  env "${program_env[@]}" "$build/lmrlsd" "${server_args[@]}" -d "$samples/Holiday" &
  app_pid=$!
  sleep 6
  shot="$build/screenshot.png"
  import -window root "$shot"
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  echo "No DISPLAY: ran under Xvfb; screenshot saved to $shot"
else
  env "${program_env[@]}" "$build/lmrlsd" "${server_args[@]}" -d "$samples/Holiday"
fi
