#!/usr/bin/env bash
# Soak, not part of the test run: the figures of each hostile road, then at
# least ten million random and hostile frames across many decoder objects.
#   scripts/soak.sh [--frames N] [--decoders K] [--seed S]
# Reports calls decoded, the largest magnitudes the state reached, the
# frames that made a non-finite value and the time taken; exits 1 if a
# non-finite value ever outlives a frame. Builds -O2 in build/soak.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=Custom -DCMAKE_C_FLAGS_CUSTOM=-O2 -DCMAKE_CXX_FLAGS_CUSTOM=-O2 \
  -DLORVAN_BUILD_BENCH=OFF >/dev/null
cmake --build build/soak -j2 --target lorvan_soak >/dev/null
build/soak/tests/hardening/lorvan_soak --roads
build/soak/tests/hardening/lorvan_soak "$@"
