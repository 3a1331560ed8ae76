#!/usr/bin/env bash
# Decodes the mixed conversation natively and as WebAssembly under node, in
# turn, ROUNDS times of PASSES passes each, and reports the medians and their
# ratio. Fails only if the two decode different samples.
#   run.sh NATIVE_DRIVER NODE PAGE_DIR WORK_DIR ROUNDS PASSES
set -euo pipefail
native=$1 node=$2 web=$3 work=$4 rounds=$5 passes=$6
here=$(dirname "$0")
mkdir -p "$work"
stream="$work/mixed.lvs"
"$native" write "$stream"

field() { sed -n "s/.*\"$1\": *\"\{0,1\}\([0-9a-f.]*\)\"\{0,1\}.*/\1/p"; }
native_ns=() wasm_ns=()
for ((r = 0; r < rounds; ++r)); do
  n=$("$native" time "$stream" "$passes")
  w=$("$node" "$here/wasm_bench.mjs" "$web" "$stream" "$passes")
  native_sum=$(field checksum <<<"$n") wasm_sum=$(field checksum <<<"$w")
  if [ "$native_sum" != "$wasm_sum" ]; then
    echo "the two decode different samples: native $native_sum, WebAssembly $wasm_sum" >&2
    exit 1
  fi
  native_ns+=("$(field ns_per_frame <<<"$n")")
  wasm_ns+=("$(field ns_per_frame <<<"$w")")
done

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
nm=$(median "${native_ns[@]}") wm=$(median "${wasm_ns[@]}")
frames=$(field frames <<<"$n")
echo "Mixed conversation, $frames frames (bench/decoder), the same samples (checksum $native_sum);"
echo "fastest of $passes passes a round, median of $rounds rounds taken in turn; node $("$node" --version)"
printf '  %-48s %10s %14s\n' decoder ns/frame "x real time"
printf '  %-48s %10.0f %14.0f\n' "native, liblorvan-decoder" "$nm" "$(awk -v n="$nm" 'BEGIN{print 30e6 / n}')"
printf '  %-48s %10.0f %14.0f\n' "WebAssembly under node, Decoder from JavaScript" "$wm" "$(awk -v n="$wm" 'BEGIN{print 30e6 / n}')"
awk -v w="$wm" -v n="$nm" 'BEGIN{printf "  WebAssembly / native: %.2f\n", w / n}'
