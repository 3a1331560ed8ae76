#!/usr/bin/env bash
# The batch benchmark: builds the Python package (optimised, without the
# tests) and times lorvan-batch on a generated archive of calls with 1, 2 and
# 4 workers, and decoding in threads of one process. Prints Markdown tables.
#   scripts/bench-batch.sh [--files N] [--minutes M] [--workers 1,2,4] [--repeat R]
# CPUS=0,1 runs it on those CPUs only (taskset), as on a two-core machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/demo
jobs=${JOBS:-$(nproc)}

mkdir -p "$build"
log="$build/bench-build.log"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLORVAN_BUILD_TESTS=OFF &&
       cmake --build "$build" --target lorvan_python -j"$jobs"; } > "$log" 2>&1; then
  cat "$log" >&2
  echo "bench-batch: the build failed; the log is $log" >&2
  exit 1
fi
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
exec "${pin[@]}" /usr/bin/python3 bench/python/bench_batch.py --build "$build" \
  --sample examples/synthetic_speech.bit "$@"
