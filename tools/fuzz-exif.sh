#!/usr/bin/env bash
# Builds the Exif reader's libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs it for SECONDS (default 60), starting from the
# committed corpus. Inputs the fuzzer finds go to build/fuzz-exif/corpus; a crashing input
# is written to build/fuzz-exif/ and the script fails.
#
#   tools/fuzz-exif.sh [SECONDS] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

seconds=${1:-60}
shift || true

name=fuzz-exif
out="$top/build/fuzz-exif"
# shellcheck source=tools/fuzz-common.sh
. "$top/tools/fuzz-common.sh"
mkdir -p "$out/corpus"

# The reader depends on nothing but the C library, so its two sources are built directly.
"$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top" tests/fuzz/ExifFuzz.cpp image/uEXIFCracker.cpp image/uEXIFValue.cpp \
  -o "$out/exif_fuzz"

cd "$out"
# -close_fd_mask=1: the reader's "not yet implemented" lines would flood the terminal.
./exif_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=5 -close_fd_mask=1 \
  -artifact_prefix="$out/" "$@" "$out/corpus" "$top/tests/fuzz/corpus/exif"
