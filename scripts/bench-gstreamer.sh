#!/usr/bin/env bash
# The GStreamer elements' added latency and CPU per stream, in one run
# (bench/gstreamer): a live call over loopback UDP through rtpjitterbuffer at
# 100 and 200 ms, N live pipelines side by side, and a long call as fast as
# it goes against lorvan_decoder alone.
#
#   scripts/bench-gstreamer.sh                 20 s calls, 16 pipelines of 20 s, 30 minutes
#   scripts/bench-gstreamer.sh --smoke         3 s calls, 2 pipelines of 3 s, 1 minute
#
# LORVAN_BENCH_GST_BUILD sets the build folder (default build/bench-gstreamer).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LORVAN_BENCH_GST_BUILD:-build/bench-gstreamer}
args=(20 16 20 30)
case "${1:-}" in
  "") ;;
  --smoke) args=(3 2 3 1) ;;
  *) echo "usage: $0 [--smoke]" >&2; exit 2 ;;
esac
mkdir -p "$build"
log="$build/bench-gstreamer-build.log"
{ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_WEB_TESTS=OFF -DLORVAN_CROSS_TESTS=OFF \
    -DLORVAN_GUI_TESTS=OFF &&
  cmake --build "$build" -j2 --target lorvan_gstreamer_bench; } >"$log" 2>&1 ||
  { tail -30 "$log" >&2; echo "the build failed: $log" >&2; exit 1; }
[ -x "$build/bench/gstreamer/lorvan_gstreamer_bench" ] ||
  { echo "not built: GStreamer's development files or Google Benchmark missing (scripts/install-deps.sh)" >&2; exit 1; }
"$build/bench/gstreamer/lorvan_gstreamer_bench" "${args[@]}"
