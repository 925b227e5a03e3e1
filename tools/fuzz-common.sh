# Shared by the fuzz scripts: finds a clang that can build libFuzzer targets, or fails with
# a clear message. Source it with $name (for messages) and $out (the build folder) set;
# it sets $cxx.
cxx=${CXX_FUZZ:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "$name: $cxx not found (install clang and libfuzzer)" >&2
  exit 1
fi
mkdir -p "$out"
# A probe, so that a clang without libFuzzer gives a clear message.
probe="$out/probe.cpp"
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "$name: $cxx cannot build with -fsanitize=fuzzer (libFuzzer missing)" >&2
  exit 1
fi
