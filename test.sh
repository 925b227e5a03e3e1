#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors) and runs the whole suite under Xvfb.
# A ThreadSanitizer build of the threaded tests runs as well.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

./tools/ensure-deps.sh --test

jobs=$(nproc 2>/dev/null || echo 2)
build="$top/build/test"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DSENDRIFT_TESTS=ON -DSENDRIFT_SANITIZE=ON \
  -DSENDRIFT_WERROR=ON -DSENDRIFT_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

tsan="$top/build/tsan"
cmake -S . -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENDRIFT_TESTS=ON -DSENDRIFT_TSAN=ON \
  -DSENDRIFT_WERROR=ON -DSENDRIFT_BENCH=OFF >/dev/null
tsan_targets=$(cmake --build "$tsan" --target help | sed -n 's/^\.\.\. \([a-z]*_.*_tsan_test\)$/\1/p' || true)

# GUI tests need a display: use the one we have, or a private Xvfb.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
# shellcheck source=tools/xvfb-start.sh
. ./tools/xvfb-start.sh
start_private_xvfb

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1

if [ -n "$tsan_targets" ]; then
  # shellcheck disable=SC2086
  cmake --build "$tsan" -j "$jobs" --target $tsan_targets
  (cd "$tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
fi
exit $status
