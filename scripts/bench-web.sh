#!/usr/bin/env bash
# WebAssembly against native decoding, in one run: builds an optimised tree
# with the WebAssembly module (emscripten, node) and the native driver of
# bench/web, then decodes the mixed conversation of bench/decoder with each in
# turn and reports ns/frame and the ratio (bench/web/run.sh).
#
#   scripts/bench-web.sh            5 rounds of 10 passes
#   scripts/bench-web.sh --smoke    1 round of 1 pass
#
# LORVAN_BENCH_WEB_BUILD sets the build folder (default build/bench-web);
# LORVAN_BENCH_ROUNDS and LORVAN_BENCH_PASSES the rounds and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LORVAN_BENCH_WEB_BUILD:-build/bench-web}
rounds=${LORVAN_BENCH_ROUNDS:-5} passes=${LORVAN_BENCH_PASSES:-10}
case "${1:-}" in
  "") ;;
  --smoke) rounds=1 passes=1 ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac
for program in emcc node; do
  command -v "$program" >/dev/null || { echo "$program not found: scripts/install-deps.sh installs it" >&2; exit 1; }
done

# Both halves at the same build type and flags: the module is built with the tree's.
mkdir -p "$build"
log="$build/bench-web-build.log"
{ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_WEB_TESTS=ON -DLORVAN_CROSS_TESTS=OFF \
    -DLORVAN_GUI_TESTS=OFF &&
  cmake --build "$build" -j2 --target lorvan_wasm_build lorvan_web_bench_native; } >"$log" 2>&1 ||
  { tail -30 "$log" >&2; echo "the build failed: $log" >&2; exit 1; }
bench/web/run.sh "$build/bench/web/lorvan_web_bench_native" "$(command -v node)" \
  "$build/tests/web/wasm/web" "$build/bench-web" "$rounds" "$passes"
