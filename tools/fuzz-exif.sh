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

cxx=${CXX_FUZZ:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz-exif: $cxx not found (install clang and libfuzzer)" >&2
  exit 1
fi

out="$top/build/fuzz-exif"
mkdir -p "$out/corpus"

# A probe, so that a clang without libFuzzer gives a clear message.
probe="$out/probe.cpp"
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "fuzz-exif: $cxx cannot build with -fsanitize=fuzzer (libFuzzer missing)" >&2
  exit 1
fi

# The reader depends on nothing but the C library, so its two sources are built directly.
"$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$top" tests/fuzz/ExifFuzz.cpp image/uEXIFCracker.cpp image/uEXIFValue.cpp \
  -o "$out/exif_fuzz"

cd "$out"
# -close_fd_mask=1: the reader's "not yet implemented" lines would flood the terminal.
./exif_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=5 -close_fd_mask=1 \
  -artifact_prefix="$out/" "$@" "$out/corpus" "$top/tests/fuzz/corpus/exif"
