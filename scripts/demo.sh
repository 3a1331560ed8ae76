#!/usr/bin/env bash
# Builds the command-line decoder (only what it needs, without the tests) and
# decodes the bundled sample into a WAV file, then prints where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/demo
sample=examples/speech-5.3-dtx.bit
jobs=${JOBS:-$(nproc)}

mkdir -p "$build"
log="$build/build.log"
echo "building lorvan-decode in $build ..."
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_BUILD_TESTS=OFF &&
       cmake --build "$build" --target lorvan-decode -j"$jobs"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "demo: the build failed; the log is $log" >&2
  exit 1
fi

decode="$build/tools/decode/lorvan-decode"
wav="$PWD/$build/$(basename "$sample" .bit).wav"
"$decode" --info "$sample"
"$decode" "$sample" "$wav"
echo
echo "decoded $sample into:"
echo "  $wav"
echo "(8 kHz, mono, 16-bit WAV: play it with any audio player, such as aplay on Linux)"
