#!/usr/bin/env bash
# Builds the project unoptimised (-O0) and optimised (-O2), runs the whole
# test suite on both, and checks that the two builds decode a set of random
# streams to the same bytes: the output must not depend on optimisation.
# The three trees share one Wine prefix (build/wineprefix), as their tests
# run one after the other.
# Then builds it with clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the suite again, checks that build decodes the same bytes too, as does
# the build users get (Release: -O3 -DNDEBUG; its replay hosts alone), and runs
# each fuzz target for $LORVAN_CI_FUZZ_SECONDS (40) from its seeds, as many
# side by side as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

declare -A flags=([O0]="-O0 -g" [O2]="-O2")
# The targets built from a tree (qemu, WebAssembly) and the GUI tests (Wireshark's
# player under Xvfb) run in the -O2 tree alone.
declare -A targets=([O0]=OFF [O2]=ON)
for name in O0 O2; do
  cmake -S . -B "build/$name" -DCMAKE_BUILD_TYPE=Custom \
    -DCMAKE_C_FLAGS_CUSTOM="${flags[$name]}" -DCMAKE_CXX_FLAGS_CUSTOM="${flags[$name]}" \
    -DLORVAN_CROSS_TESTS="${targets[$name]}" -DLORVAN_WEB_TESTS="${targets[$name]}" \
    -DLORVAN_GUI_TESTS="${targets[$name]}" -DLORVAN_WINE_PREFIX="$PWD/build/wineprefix"
  cmake --build "build/$name" -j"$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j"$jobs"
done

cmake -S . -B build/asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Custom -DCMAKE_C_FLAGS_CUSTOM="-O1 -g" -DCMAKE_CXX_FLAGS_CUSTOM="-O1 -g" \
  -DLORVAN_SANITIZE=address,undefined,float-divide-by-zero -DLORVAN_BUILD_FUZZ=ON -DLORVAN_BUILD_BENCH=OFF \
  -DLORVAN_CROSS_TESTS=OFF -DLORVAN_WEB_TESTS=OFF -DLORVAN_WINE_PREFIX="$PWD/build/wineprefix"
cmake --build build/asan -j"$jobs"
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir build/asan --output-on-failure -j"$jobs"

# The build users get: only the library and the replay hosts, whose output
# is compared below, not the whole suite.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
  -DLORVAN_CROSS_TESTS=OFF -DLORVAN_WEB_TESTS=OFF -DLORVAN_GUI_TESTS=OFF
cmake --build build/release -j"$jobs" --target lorvan_replay lorvan_replay_api

streams=build/cross-streams
rm -rf "$streams" && mkdir -p "$streams"
build/O2/tests/lorvan_make_streams "$streams" 24
build/O2/tests/hardening/lorvan_soak --write-roads "$streams"
for s in "$streams"/*.lvs; do
  build/O0/tests/lorvan_replay "$s" "${s%.lvs}.O0.out"
  build/O2/tests/lorvan_replay "$s" "${s%.lvs}.O2.out"
  build/asan/tests/lorvan_replay "$s" "${s%.lvs}.asan.out"
  build/release/tests/lorvan_replay "$s" "${s%.lvs}.release.out"
  build/release/tests/lorvan_replay_api "$s" "${s%.lvs}.release-api.out"
  for other in O2 asan release release-api; do
    cmp "${s%.lvs}.O0.out" "${s%.lvs}.$other.out"
  done
done
echo "-O0, -O2, the sanitizer build and Release (-O3, the module and the handle API) decode" \
  "$(ls "$streams"/*.lvs | wc -l) random and hostile streams identically"

# A fresh corpus each time: only the seeds, as on a new machine.
rm -rf build/asan/fuzz-corpus
LORVAN_FUZZ_BUILD=build/asan LORVAN_FUZZ_CORPUS=build/asan/fuzz-corpus \
  scripts/fuzz.sh -j"$jobs" all "${LORVAN_CI_FUZZ_SECONDS:-40}"
