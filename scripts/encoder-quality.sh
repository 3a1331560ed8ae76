#!/usr/bin/env bash
# Encoder quality report: speaks a set of sentences with seven synthetic
# voices (three espeak-ng, four flite), each at three levels (peaks of -1,
# -16 and -31 dBFS, the middle one over pink noise at 15 dB below the speech), encodes and
# decodes every file at both rates with and without silence compression
# through lorvan-encode and lorvan-decode, and prints against the input:
# segmental SNR, log-spectral distance, and the decoded level by the input's
# loudness band (the quiet band -50..-30 dBFS, and each 10 dB band). Then the
# encoder's speed as a ratio to the decoder's: the whole set in one file,
# encoded and decoded by whole processes (each runs on one core), in the same run.
#
#   scripts/encoder-quality.sh              build build/quality (Release) and report
#   scripts/encoder-quality.sh --set-only   only make the set (build/quality/set)
#
# LORVAN_QUALITY_BUILD sets the build folder; LORVAN_ENCODE, LORVAN_DECODE and
# LORVAN_COMPARE name other programs to measure (an older encoder, say), in
# place of the build's lorvan-encode, lorvan-decode and lorvan_encoder_quality.
# Needs espeak-ng, flite and sox (scripts/packages/encoder.txt). The set
# depends on their versions; the README's figures come from Debian 12's.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LORVAN_QUALITY_BUILD:-build/quality}
set_only=0
case "${1:-}" in
  "") ;;
  --set-only) set_only=1 ;;
  *) echo "usage: $0 [--set-only]" >&2; exit 2 ;;
esac
for tool in espeak-ng flite sox soxi; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

set_dir=$build/set
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

texts=(
  "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background."
  "It is easy to tell the depth of a well. These days a chicken leg is a rare dish."
  "Rice is often served in round bowls. The juice of lemons makes fine punch."
  "The box was thrown beside the parked truck. The hogs were fed chopped corn and garbage."
  "Four hours of steady work faced us. A large size in stockings is hard to sell."
  "The boy was there when the sun rose. A rod is used to catch pink salmon."
  "The source of the huge river is the clear spring. Kick the ball straight and follow through."
)
voices=("espeak:en+m3:140" "espeak:en+f2:175" "espeak:en-us+f4:165"
        "flite:kal" "flite:awb" "flite:slt" "flite:rms")
# name peak_dbfs noise_dbfs_rms
conditions=("hi -1 -75" "mid -16 -46" "lo -31 -80")

make_set() {
  mkdir -p "$set_dir"
  local i=0
  for v in "${voices[@]}"; do
    IFS=: read -r engine voice speed <<< "$v"
    local name=${engine}-${voice//+/-}
    if [ "$engine" = espeak ]; then
      espeak-ng -v "$voice" -s "$speed" -w "$work/raw.wav" "${texts[i]}"
    else
      flite -voice "$voice" -t "${texts[i]}" -o "$work/raw.wav"
    fi
    sox "$work/raw.wav" -r 8000 -c 1 -b 32 -e float "$work/speech.wav" pad 0.6 0.8
    local seconds
    seconds=$(soxi -D "$work/speech.wav")
    for c in "${conditions[@]}"; do
      read -r label peak noise <<< "$c"
      sox "$work/speech.wav" "$work/level.wav" gain -n "$peak"
      # -R: fixed seeds, so reruns make the same set.
      sox -R -n -r 8000 -c 1 -b 32 -e float "$work/noise.wav" synth "$seconds" pinknoise gain -n 0
      local noise_gain
      noise_gain=$(awk -v n="$noise" 'BEGIN { print n + 11 }')  # pink noise at -n 0 peaks ~11 dB over its rms
      sox -R "$work/noise.wav" "$work/noise-level.wav" gain "$noise_gain"
      sox -R -m -v 1 "$work/level.wav" -v 1 "$work/noise-level.wav" -b 16 -e signed "$set_dir/$name-$label.wav"
    done
    i=$((i + 1))
  done
}

if [ ! -f "$set_dir/.complete" ]; then
  rm -rf "$set_dir"
  make_set
  touch "$set_dir/.complete"
fi
[ "$set_only" = 1 ] && { echo "set: $set_dir"; exit 0; }

if [ -z "${LORVAN_ENCODE:-}" ] || [ -z "${LORVAN_DECODE:-}" ] || [ -z "${LORVAN_COMPARE:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j2 --target lorvan-encode lorvan-decode lorvan_encoder_quality >/dev/null
fi
encode=${LORVAN_ENCODE:-$build/tools/encode/lorvan-encode}
decode=${LORVAN_DECODE:-$build/tools/decode/lorvan-decode}
compare=${LORVAN_COMPARE:-$build/tests/encoder/lorvan_encoder_quality}

modes=("6.3:--rate 6.3" "6.3+dtx:--rate 6.3 --dtx" "5.3:--rate 5.3" "5.3+dtx:--rate 5.3 --dtx")
results=$work/results.txt
: > "$results"
for wav in "$set_dir"/*.wav; do
  base=$(basename "$wav" .wav)
  for m in "${modes[@]}"; do
    name=${m%%:*} flags=${m#*:}
    # shellcheck disable=SC2086
    "$encode" -q $flags "$wav" "$work/s.bit"
    "$decode" "$work/s.bit" "$work/d.wav" >/dev/null 2>&1
    bytes=$(stat -c %s "$work/s.bit")
    echo "$base $name bytes=$bytes seconds=$(soxi -D "$wav") $("$compare" --compare "$wav" "$work/d.wav")" >> "$results"
  done
done

awk '
function val(key,   i, kv) {
  for (i = 3; i <= NF; ++i) { split($i, kv, "="); if (kv[1] == key) return kv[2] }
  return ""
}
{
  file = $1; mode = $2; voice = file; sub(/-(hi|mid|lo)$/, "", voice); cond = file; sub(/.*-/, "", cond)
  split(val("level_-50_-30"), q, "/"); split(val("level_-20_-10"), l, "/")
  key = voice SUBSEP mode
  snr[key] += val("seg_snr"); lsd[key] += val("lsd"); n[key]++
  qdb[key] += q[1] * q[2]; qn[key] += q[2]; ldb[key] += l[1] * l[2]; ln[key] += l[2]
  bits[key] += val("bytes") * 8; secs[key] += val("seconds")
  ck = cond SUBSEP mode
  csnr[ck] += val("seg_snr"); clsd[ck] += val("lsd"); cn[ck]++; cq[ck] += q[1] * q[2]; cqn[ck] += q[2]
  cl[ck] += l[1] * l[2]; cln[ck] += l[2]
  msnr[mode] += val("seg_snr"); mlsd[mode] += val("lsd"); mn[mode]++; mq[mode] += q[1] * q[2]; mqn[mode] += q[2]
  ml[mode] += l[1] * l[2]; mln[mode] += l[2]
  for (b = -50; b < 0; b += 10) {
    split(val("level_" b "_" (b + 10)), bl, "/"); bk = b SUBSEP mode
    bdb[bk] += bl[1] * bl[2]; bn[bk] += bl[2]
  }
  if (!(voice in seen)) { seen[voice] = 1; order[++nv] = voice }
}
END {
  split("6.3 6.3+dtx 5.3 5.3+dtx", modes, " ")
  printf "Per voice (mean over its three levels): segSNR dB, LSD dB, level at -50..-30 dBFS / at -20..-10 dBFS in dB, kbit/s\n"
  printf "%-18s", "voice"; for (m = 1; m <= 4; ++m) printf " | %-29s", modes[m]; printf "\n"
  for (v = 1; v <= nv; ++v) {
    printf "%-18s", order[v]
    for (m = 1; m <= 4; ++m) {
      k = order[v] SUBSEP modes[m]
      printf " | %5.2f %5.2f %+5.2f/%+5.2f %4.2f", snr[k] / n[k], lsd[k] / n[k], qn[k] ? qdb[k] / qn[k] : 0, ln[k] ? ldb[k] / ln[k] : 0, bits[k] / secs[k] / 1000
    }
    printf "\n"
  }
  printf "\nPer level (mean over the voices):\n"
  split("hi mid lo", conds, " ")
  for (c = 1; c <= 3; ++c) {
    printf "%-18s", conds[c]
    for (m = 1; m <= 4; ++m) {
      k = conds[c] SUBSEP modes[m]
      printf " | %5.2f %5.2f %+5.2f/%+5.2f     ", csnr[k] / cn[k], clsd[k] / cn[k], cqn[k] ? cq[k] / cqn[k] : 0, cln[k] ? cl[k] / cln[k] : 0
    }
    printf "\n"
  }
  printf "%-18s", "all"
  for (m = 1; m <= 4; ++m) printf " | %5.2f %5.2f %+5.2f/%+5.2f     ", msnr[modes[m]] / mn[modes[m]], mlsd[modes[m]] / mn[modes[m]], mq[modes[m]] / mqn[modes[m]], ml[modes[m]] / mln[modes[m]]
  printf "\n"
  printf "\nLevel by the input'"'"'s loudness band over every file: decoded level in dB (the figures of the files, weighted by their frames in the band), frames\n"
  printf "%-18s", "band dBFS"; for (m = 1; m <= 4; ++m) printf " | %-14s", modes[m]; printf "\n"
  for (b = -50; b < 0; b += 10) {
    printf "%-18s", b ".." (b + 10)
    for (m = 1; m <= 4; ++m) {
      k = b SUBSEP modes[m]
      if (bn[k]) printf " | %+5.2f %8d", bdb[k] / bn[k], bn[k]; else printf " | %14s", "-"
    }
    printf "\n"
  }
}' "$results"

# Speed: the whole set as one file, CPU seconds of whole processes, the
# fastest of three runs each.
sox "$set_dir"/*.wav "$work/all.wav"
cpu() {  # prints the user+system seconds of the command, to the millisecond
  local best="" t TIMEFORMAT="%3U %3S"
  for _ in 1 2 3; do
    { time "$@" >/dev/null 2>&1; } 2>"$work/time"
    t=$(awk '{ print $1 + $2 }' "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  echo "$best"
}
audio=$(soxi -D "$work/all.wav")
printf "\nSpeed on the whole set (%.0f s of speech), CPU seconds, fastest of three:\n" "$audio"
for m in "${modes[@]}"; do
  name=${m%%:*} flags=${m#*:}
  # shellcheck disable=SC2086
  "$encode" -q $flags "$work/all.wav" "$work/all.bit"
  # shellcheck disable=SC2086
  te=$(cpu "$encode" -q $flags "$work/all.wav" "$work/all.bit")
  td=$(cpu "$decode" "$work/all.bit" "$work/all-decoded.wav")
  awk -v n="$name" -v e="$te" -v d="$td" -v a="$audio" 'BEGIN {
    printf "  %-8s encode %6.3f s (%5.1fx real time)  decode %5.3f s  encode/decode %6.1f\n", n, e, a / e, d, e / (d > 0 ? d : 0.001) }'
done
