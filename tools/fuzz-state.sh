#!/usr/bin/env bash
# Builds the libFuzzer targets of the state file (its reader, and a write/read round trip)
# and of the photo properties' text form with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60), starting from the
# committed corpora. Inputs the fuzzer finds go to build/fuzz-state/corpus-<target>; a
# crashing input is written to build/fuzz-state/ and the script fails.
#
#   tools/fuzz-state.sh [SECONDS] [extra libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

seconds=${1:-60}
shift || true

name=fuzz-state
out="$top/build/fuzz-state"
# shellcheck source=tools/fuzz-common.sh
. "$top/tools/fuzz-common.sh"

flags=(-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -I"$top")
# Both targets need only the string helpers and the properties record besides their own
# sources, so they are built directly.
"$cxx" "${flags[@]}" tests/fuzz/StateFileFuzz.cpp app/uStateFile.cpp util/uPhotoProperties.cpp \
  util/uStringUtil.cpp -o "$out/statefile_fuzz"
"$cxx" "${flags[@]}" tests/fuzz/PropertiesFuzz.cpp util/uPhotoProperties.cpp \
  util/uStringUtil.cpp -o "$out/properties_fuzz"

cd "$out"
for target in statefile properties; do
  mkdir -p "corpus-$target"
  "./${target}_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=5 \
    -artifact_prefix="$out/$target-" "$@" "corpus-$target" "$top/tests/fuzz/corpus/$target"
done
