#!/usr/bin/env bash
# Draws docs/sample-spectrogram.png, docs/python.md's picture of the bundled
# sample, with lorvan-spectrogram (built here with the Python package, without
# the tests). Rerun it whenever the sample changes; another frame file or
# capture can be named instead: scripts/sample-spectrogram.sh INPUT [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/demo
input=${1:-examples/speech-5.3-dtx.bit}
output=${2:-docs/sample-spectrogram.png}
jobs=${JOBS:-$(nproc)}

mkdir -p "$build" "$(dirname "$output")"
log="$build/spectrogram-build.log"
echo "building the Python package in $build ..."
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_BUILD_TESTS=OFF &&
       cmake --build "$build" --target lorvan_python -j"$jobs"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "sample-spectrogram: the build failed; the log is $log" >&2
  exit 1
fi
if [ ! -x "$build/python/bin/lorvan-spectrogram" ]; then
  grep "Python package" "$log" >&2 || true
  echo "sample-spectrogram: the Python package was not built: run scripts/install-deps.sh" >&2
  exit 1
fi
"$build/python/bin/lorvan-spectrogram" "$input" "$output"
echo "drew $input into $output"
