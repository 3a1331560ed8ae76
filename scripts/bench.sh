#!/usr/bin/env bash
# Decoder speed report: builds an optimised tree, runs the decoder benchmark
# (each frame kind, the mixed stream, the floor of the two recursive filters
# and the decoder's own filters on the floor's frame, many decoders on many
# threads) and counts the instructions per frame with
# callgrind, which repeats exactly on a busy machine where timings do not.
#
#   scripts/bench.sh                 the whole report
#   scripts/bench.sh --no-threads    without the thread-scaling runs
#   scripts/bench.sh --counts-only   only the instruction counts
#   scripts/bench.sh --smoke         one short pass of every benchmark, nothing counted
#
# The timings are also left in BUILD/decoder_bench.json.
# LORVAN_BENCH_BUILD sets the build folder (default build/bench),
# LORVAN_BENCH_REPETITIONS the timing repetitions (default 5; the median is reported).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LORVAN_BENCH_BUILD:-build/bench}
repetitions=${LORVAN_BENCH_REPETITIONS:-5}
timing=1 counts=1 filter=""
case "${1:-}" in
  "") ;;
  --no-threads) filter="--benchmark_filter=-threads" ;;
  --counts-only) timing=0 ;;
  --smoke) counts=0 repetitions=1 ;;
  *) echo "usage: $0 [--no-threads|--counts-only|--smoke]" >&2; exit 2 ;;
esac

# An optimised build; a new tree leaves the command-line tools out.
tools=()
[ -f "$build/CMakeCache.txt" ] || tools=(-DLORVAN_BUILD_TOOLS=OFF)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${tools[@]}" >/dev/null
cmake --build "$build" -j2 --target lorvan_decoder_bench lorvan_decoder_count >/dev/null
bench="$build/bench/decoder/lorvan_decoder_bench"
count="$build/bench/decoder/lorvan_decoder_count"

if [ "$timing" = 1 ]; then
  flags=(--benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true
         --benchmark_report_aggregates_only=true)
  [ "${1:-}" = --smoke ] && flags=(--benchmark_min_time=0.01)
  [ -n "$filter" ] && flags+=("$filter")
  "$bench" "${flags[@]}" --benchmark_out="$build/decoder_bench.json" --benchmark_out_format=json
  python3 bench/decoder/summary.py "$build/decoder_bench.json"
fi

if [ "$counts" = 1 ]; then
  if ! command -v valgrind >/dev/null; then
    echo "valgrind not found: no instruction counts" >&2
    exit 1
  fi
  # Instructions inside the decoder's frame entry (or the floor kernel) over
  # N frames, less those of the set-up's own warm-up frames.
  collected() {  # KIND FRAMES FUNCTION
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect="$3" \
      "$count" "$1" "$2" >/dev/null 2>"$out"
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out"
    rm -f "$out"
  }
  echo
  echo "Instructions per frame (callgrind):"
  printf '  %-16s %12s %10s\n' frames instructions "x floor"
  floor_ir=""
  for kind in floor filters rate6300 rate5300 sid untransmitted erased lost mixed; do
    frames=1000
    [ "$kind" = mixed ] && frames=3000  # the whole conversation once
    fn='lorvan::DecodeSoundFrame(*'
    [ "$kind" = floor ] && fn='lorvan::bench::FloorKernel(*'
    [ "$kind" = filters ] && fn='lorvan::FilterFrame(*'
    full=$(collected "$kind" "$frames" "$fn")
    setup=$(collected "$kind" 0 "$fn")
    per=$(( (full - setup) / frames ))
    [ "$kind" = floor ] && floor_ir=$per
    printf '  %-16s %12d %10s\n' "$kind" "$per" "$(awk -v a="$per" -v b="$floor_ir" 'BEGIN{printf "%.2f", a/b}')"
  done
fi
