#!/usr/bin/env bash
# Runs the libFuzzer targets, each for SECONDS, one after the other or N at
# a time (each fuzzer keeps to one core):
#
#   scripts/fuzz.sh [-j N] TARGET... SECONDS    TARGET: decoder, frame_file, capture, gstreamer, or all
#
# Builds them with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# in $LORVAN_FUZZ_BUILD (default build-fuzz), writes the seed corpus (with the
# .lvs streams of $LORVAN_FUZZ_SEED_STREAMS, default the conformance set in
# tests/conformance/streams), and keeps what the
# fuzzer finds worth keeping in $LORVAN_FUZZ_CORPUS/TARGET (default
# build/fuzz-corpus), so that runs add up. Inputs that crash or hang go to
# $LORVAN_FUZZ_CORPUS/findings/TARGET; each run is logged in
# $LORVAN_FUZZ_CORPUS/runs.tsv with its time and executions. Exits 1 on a
# finding. Replay one: build-fuzz/fuzz/lorvan_fuzz_TARGET FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

side_by_side=1
if [[ "${1:-}" =~ ^-j([1-9][0-9]*)$ ]]; then
  side_by_side=${BASH_REMATCH[1]}
  shift
elif [ "${1:-}" = -j ] && [[ "${2:-}" =~ ^[1-9][0-9]*$ ]]; then
  side_by_side=$2
  shift 2
fi
if [ $# -lt 2 ] || ! [[ "${!#}" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 [-j N] TARGET... SECONDS   (TARGET: decoder, frame_file, capture, gstreamer, or all)" >&2
  exit 2
fi
seconds=${!#}
targets=("${@:1:$#-1}")
build=${LORVAN_FUZZ_BUILD:-build-fuzz}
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
# One target's run; its status is 1 on a finding.
fuzz_target() {
  local t=$1
  local corpus="$corpus_root/$t"
  local findings="$corpus_root/findings/$t"
  local out="$corpus_root/$t.last.log"
  local marker="$corpus_root/.start-$t"
  local start elapsed execs files total report result=clean
  mkdir -p "$corpus" "$findings" "$seeds/$t"
  touch "$marker"
  start=$(date +%s)
  "$build/fuzz/lorvan_fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len=4096 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$seeds/$t" >"$out" 2>&1 || result=finding
  elapsed=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out" | tail -1)
  files=$(find "$corpus" -type f | wc -l)
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%FT%TZ)" "$t" "$elapsed" "${execs:-0}" "$files" "$result" >>"$log"
  total=$(awk -F'\t' -v t="$t" '$2 == t { s += $3; e += $4 } END { printf "%.2f h, %d executions", s / 3600, e }' "$log")
  echo "fuzz $t: ${elapsed} s, ${execs:-0} executions, corpus $files, $result (in all: $total)"
  [ "$result" = clean ] && return 0
  # What was found and the input itself, for a log that is all one has (CI);
  # gathered first, so that runs side by side do not mix their lines.
  report=$(
    grep -E 'ERROR|runtime error|decoder fuzz:|SUMMARY|Test unit written' "$out" | head -20 || true
    find "$findings" -type f -newer "$marker" -size -4097c | while read -r f; do
      echo "$f:"
      od -An -tx1 -v "$f"
    done)
  printf '%s\n' "$report" >&2
  return 1
}

status=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$side_by_side" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  fuzz_target "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
