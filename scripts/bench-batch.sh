#!/usr/bin/env bash
# The batch benchmark: builds the Python package and lorvan_export_rate
# (optimised, without the tests) and times, in one run on a generated archive
# of calls, the single-stream decoder (the exports), the decoder bank in one
# process and lorvan-batch with 1 and 2 workers, the cluster's start included;
# prints Markdown tables of their rates as ratios to the single-stream one, and
# what one worker spends outside decoding.
#   scripts/bench-batch.sh [--files N] [--minutes M] [--captures N] [--workers 1,2] [--repeat R] [--threads 1,2,4]
# CPUS=0,1,2 runs it on those CPUs only (taskset).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/demo
jobs=${JOBS:-$(nproc)}

mkdir -p "$build"
log="$build/bench-build.log"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_BUILD_TESTS=OFF &&
       cmake --build "$build" --target lorvan_python lorvan_export_rate -j"$jobs"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "bench-batch: the build failed; the log is $log" >&2
  exit 1
fi
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
exec "${pin[@]}" /usr/bin/python3 bench/python/bench_batch.py --build "$build" \
  --sample examples/synthetic_speech.bit "$@"
