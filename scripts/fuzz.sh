#!/usr/bin/env bash
# Runs the libFuzzer targets one after the other, each for SECONDS:
#
#   scripts/fuzz.sh TARGET... SECONDS    TARGET: decoder, frame_file, capture, or all
#
# Builds them with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in $LORVAN_FUZZ_BUILD (default build/fuzz), writes the seed corpus (with the
# .lvs streams of $LORVAN_FUZZ_SEED_STREAMS, default the conformance set in
# tests/conformance/streams), and keeps what the
# fuzzer finds worth keeping in $LORVAN_FUZZ_CORPUS/TARGET (default
# build/fuzz-corpus), so that runs add up. Inputs that crash or hang go to
# $LORVAN_FUZZ_CORPUS/findings/TARGET; each run is logged in
# $LORVAN_FUZZ_CORPUS/runs.tsv with its time and executions. Exits 1 on a
# finding. Replay one: build/fuzz/fuzz/lorvan_fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ] || ! [[ "${!#}" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET... SECONDS   (TARGET: decoder, frame_file, capture, or all)" >&2
  exit 2
fi
seconds=${!#}
targets=("${@:1:$#-1}")
build=${LORVAN_FUZZ_BUILD:-build/fuzz}
corpus_root=${LORVAN_FUZZ_CORPUS:-build/fuzz-corpus}
jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Custom -DCMAKE_C_FLAGS_CUSTOM="-O1 -g" -DCMAKE_CXX_FLAGS_CUSTOM="-O1 -g" \
    -DLORVAN_SANITIZE=address,undefined,float-divide-by-zero -DLORVAN_BUILD_FUZZ=ON -DLORVAN_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$jobs" --target lorvan_fuzz_seeds >/dev/null

# Every target the build defines: lorvan_fuzz_NAME, less the seed writer.
mapfile -t known < <(cmake --build "$build" --target help | grep -o 'lorvan_fuzz_[a-z0-9_]*' |
  sed 's/^lorvan_fuzz_//' | grep -vx -e seeds -e core | sort -u)
if [ "${targets[*]}" = all ]; then targets=("${known[@]}"); fi
for t in "${targets[@]}"; do
  if ! printf '%s\n' "${known[@]}" | grep -qx "$t"; then
    echo "$0: no fuzz target '$t' (have: ${known[*]})" >&2
    exit 2
  fi
done
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/lorvan_fuzz_}" >/dev/null

# Seeds of this run alone, so that runs of different targets can go side by side.
seeds=$(mktemp -d "$build/fuzz-seeds.XXXXXX")
trap 'rm -rf "$seeds"' EXIT
streams=("${LORVAN_FUZZ_SEED_STREAMS:-tests/conformance/streams}"/*.lvs)
"$build/fuzz/lorvan_fuzz_seeds" "$seeds" "${streams[@]}" >/dev/null

log="$corpus_root/runs.tsv"
mkdir -p "$corpus_root"
[ -f "$log" ] || printf 'date\ttarget\tseconds\texecutions\tcorpus\tresult\n' >"$log"
status=0
for t in "${targets[@]}"; do
  corpus="$corpus_root/$t"
  findings="$corpus_root/findings/$t"
  mkdir -p "$corpus" "$findings" "$seeds/$t"
  out="$corpus_root/$t.last.log"
  marker="$corpus_root/.start-$t"
  touch "$marker"
  start=$(date +%s)
  result=clean
  "$build/fuzz/lorvan_fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$t" >"$out" 2>&1 || result=finding
  elapsed=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$elapsed" "${execs:-0}" "$files" "$result" >>"$log"
  total=$(awk -F'\t' -v t="$t" '$2 == t { s += $3; e += $4 } END { printf "%.2f h, %d executions", s / 3600, e }' "$log")
  echo "fuzz $t: ${elapsed} s, ${execs:-0} executions, corpus $files, $result (in all: $total)"
  if [ "$result" != clean ]; then
    status=1
    grep -E 'ERROR|runtime error|decoder fuzz:|SUMMARY|Test unit written' "$out" | head -20 >&2 || true
    # The input itself, for a log that is all one has (CI).
    find "$findings" -type f -newer "$marker" -size -4097c | while read -r f; do
      echo "$f:" >&2
      od -An -tx1 -v "$f" >&2
    done
  fi
done
exit $status
