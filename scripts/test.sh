#!/usr/bin/env bash
# Builds the project unoptimised (-O0) and optimised (-O2), runs the whole
# test suite on both, and checks that the two builds decode a set of random
# streams to the same bytes: the output must not depend on optimisation.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

declare -A flags=([O0]="-O0 -g" [O2]="-O2")
for name in O0 O2; do
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=Custom \
    -DCMAKE_C_FLAGS_CUSTOM="${flags[$name]}" -DCMAKE_CXX_FLAGS_CUSTOM="${flags[$name]}"
  cmake --build "build/$name" -j"$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j"$jobs"
done

streams=build/cross-streams
rm -rf "$streams" && mkdir -p "$streams"
build/O2/tests/lorvan_make_streams "$streams" 24
for s in "$streams"/*.lvs; do
  build/O0/tests/lorvan_replay "$s" "${s%.lvs}.O0.out"
  build/O2/tests/lorvan_replay "$s" "${s%.lvs}.O2.out"
  cmp "${s%.lvs}.O0.out" "${s%.lvs}.O2.out"
done
echo "-O0 and -O2 decode $(ls "$streams"/*.lvs | wc -l) random streams identically"
